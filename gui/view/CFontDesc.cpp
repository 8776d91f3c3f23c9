/*
 * Keeps a font's name, size and style and makes the platform font from them when it is first asked
 * for. A change of value drops that font, so the next getPlatformFont call builds one that
 * matches.
 */
#include "gui/view/CFontDesc.h"

#include "gui/view/FontFileSet.h"
#include "gui/view/PlatformFont.h"

namespace VSTGUI {

CFontDesc::CFontDesc(const std::string& name, CCoord size, std::int32_t style) : name_(name), size_(size), style_(style)
{
}

// The platform font is not copied: platformFont_ starts null and the copy makes its own, so the
// two descriptions never release the same reference.
CFontDesc::CFontDesc(const CFontDesc& other)
    : CBaseObject(other), name_(other.name_), size_(other.size_), style_(other.style_)
{
}

CFontDesc& CFontDesc::operator=(const CFontDesc& other)
{
    if (this != &other) {
        freePlatformFont();
        name_ = other.name_;
        size_ = other.size_;
        style_ = other.style_;
    }
    return *this;
}

CFontDesc::~CFontDesc()
{
    freePlatformFont();
}

void CFontDesc::setName(const std::string& name)
{
    if (name != name_) {
        name_ = name;
        freePlatformFont();
    }
}

void CFontDesc::setSize(CCoord size)
{
    if (size != size_) {
        size_ = size;
        freePlatformFont();
    }
}

void CFontDesc::setStyle(std::int32_t style)
{
    if (style != style_) {
        style_ = style;
        freePlatformFont();
    }
}

PlatformFont* CFontDesc::getPlatformFont()
{
    // A failed creation leaves null, so the next call tries again. The name "@Sans" asks the
    // registered files for "Sans".
    if (!platformFont_) {
        if (!name_.empty() && name_[0] == '@')
            platformFont_ = FontFileSet::instance().createFont(name_.substr(1), size_, style_);
        else
            platformFont_ = PlatformFont::createSystemFont(name_, size_, style_);
    }
    return platformFont_;
}

void CFontDesc::freePlatformFont()
{
    if (platformFont_) {
        platformFont_->forget();
        platformFont_ = nullptr;
    }
}

void CFontDesc::setPlatformFont(PlatformFont* font)
{
    freePlatformFont();
    platformFont_ = font;
}

} // namespace VSTGUI

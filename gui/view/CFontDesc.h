#pragma once
// A font description: face name, size in pixels and style bits, with the platform font made
// from it on demand. A name beginning with "@" names a face of the registered font files
// (FontFileSet); any other name is looked up among the system fonts by fontconfig.
#include "gui/view/CBaseObject.h"
#include "gui/view/CPoint.h"
#include "gui/view/ViewTypes.h"

#include <cstdint>
#include <string>

namespace VSTGUI {

class PlatformFont;

class CFontDesc : public CBaseObject {
public:
    explicit CFontDesc(const std::string& name = "", CCoord size = 0, std::int32_t style = kNormalFace);
    CFontDesc(const CFontDesc& other);
    CFontDesc& operator=(const CFontDesc& other);
    ~CFontDesc() override;

    VSTGUI_CLASS_METHODS(CFontDesc, CBaseObject)

    const std::string& getName() const { return name_; }
    CCoord getSize() const { return size_; }
    std::int32_t getStyle() const { return style_; }

    // Each change drops the platform font; the next getPlatformFont makes a new one.
    virtual void setName(const std::string& name);
    virtual void setSize(CCoord size);
    virtual void setStyle(std::int32_t style);

    // The platform font, made once and kept by the description; null when none can be made
    // (an "@" face that no registered file has).
    virtual PlatformFont* getPlatformFont();

    friend bool operator==(const CFontDesc& a, const CFontDesc& b)
    {
        return a.name_ == b.name_ && a.size_ == b.size_ && a.style_ == b.style_;
    }

protected:
    void freePlatformFont();
    // Stores a platform font the description now owns (one reference taken over).
    void setPlatformFont(PlatformFont* font);
    PlatformFont* cachedPlatformFont() const { return platformFont_; }

private:
    std::string name_;
    CCoord size_;
    std::int32_t style_;
    PlatformFont* platformFont_ = nullptr;
};

} // namespace VSTGUI

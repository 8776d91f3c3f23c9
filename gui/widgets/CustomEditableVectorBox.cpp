/*
 * Draws a text box from named styles and lets the user edit it in place, and adds a variant that
 * shows a host parameter's text. Typed text passes through textChanging at each change and through
 * textEdited at the end, and both store it before calling the script, so that the script reads the
 * new text. The parameter displayer remembers the last text it got from the plug-in, which lets
 * refreshText tell a real change from a text set by a script. Hooks may remove the box, so code
 * that goes on after one asks its scope first.
 */
#include "gui/widgets/CustomEditableVectorBox.h"

#include "gui/view/CBitmap.h"
#include "gui/view/ViewFailure.h"
#include "gui/widgets/ItemHooks.h"
#include "plugin/vst/HostText.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace Sunfold {

namespace {

// The number of UTF-8 characters of a text (bytes that start a character).
std::size_t utf8Length(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is the two bytes C3
    // A9 and counts as one.
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The byte length of the first `count` UTF-8 characters.
std::size_t utf8Prefix(const std::string& text, std::size_t count)
{
    // Returns the offset at which character number count starts, counting from 0. For "né!" and a
    // count of 2 that is byte 3, just behind the two bytes of "é". A count at or above the length
    // gives the whole size.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count)
                return i;
            ++seen;
        }
    }
    return text.size();
}

} // namespace

CustomEditableVectorBox::CustomProperties::CustomProperties(const Named& item, std::string_view variant)
{
    using VSTGUI::CColor;
    const StyleLookup::StyleReader r(item.getStyleName(), variant);
    font = r.formB<FontRef>("font");
    backgroundBitmap = r.bitmapA("backgroundBitmap");
    borderWidth = r.formA<std::int32_t>("borderWidth", 1);
    borderColor = r.formB<CColor>("borderColor");
    backgroundColor = r.formB<CColor>("backgroundColor");
    // borderColor has to be read before this line, since it serves as the default text colour.
    foregroundColor = r.formA<CColor>("foregroundColor", borderColor);
    radius = r.formA<std::int32_t>("radius", 0);
    rightTrim = r.formA<std::int32_t>("rightTrim", 0);
    numFrames = r.formA<std::int32_t>("numFrames", 1);
}

CustomEditableVectorBox::CustomTextProperties::CustomTextProperties(const Named& item, std::string_view variant)
{
    const StyleLookup::StyleReader r(item.getStyleName(), variant);
    readTextVectorBoxProperties(*this, r);
    useSelectedVariant = r.formA<bool>("useSelectedVariant", false);
}

CustomEditableVectorBox::CustomEditableVectorBox(const std::string& name, std::int32_t parameter)
    : CustomPanelItemControl(name, parameter)
{
}

VSTGUI::CView* CustomEditableVectorBox::configure(const picojson::value& description, const std::string& folder,
                                                  const std::string& name, CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomPanelItem::configure(description, folder, name, newRoot);
    // Read after the base call, because the rectangle is looked up under the name that call sets.
    const VSTGUI::CRect rect = Named::getRect();
    setViewSize(rect, true);
    setMouseableArea(rect);
    hasHover = Named::getProperty<bool>("hasHover", true);
    setTag(tag);
    return view;
}

// Does not look at editable itself and lets an exception reach the caller, unlike the press
// handler.
void CustomEditableVectorBox::editText()
{
    EditableText::beginEdit(this, getText());
}

// ---- Look ----

const AbstractVectorBox::IProperties* CustomEditableVectorBox::getProperties(const char* variantName) const
{
    return getNamedProperties<CustomProperties>(variantName);
}

const TextVectorBoxPropertiesBase* CustomEditableVectorBox::getTextProperties(const char* variantName) const
{
    return getNamedProperties<CustomTextProperties>(variantName);
}

// Asks the plain set on purpose: getVariant calls this method, so going by the current variant
// would never end.
bool CustomEditableVectorBox::hasSelectedVariants() const
{
    return getNamedProperties<CustomTextProperties>(VARIANT_NONE)->useSelectedVariant;
}

// A variant set by name wins over value and hover. Otherwise the value must be exactly 1 to count
// as selected; 0.99 gives the plain or the hover variant.
const char* CustomEditableVectorBox::getVariant() const
{
    if (!variant.empty())
        return variant.c_str();
    if (hasSelectedVariants() && getValue() == 1.0f)
        return hovered ? VARIANT_SELECTED_HOVER : VARIANT_SELECTED;
    return hovered ? VARIANT_HOVER : VARIANT_NONE;
}

// The strip holds its frames one below the other, each as high as the view, and the value is
// rounded to the nearest frame. With 5 frames, 0.4 gives 0.4 * 4 + 0.5 = 2.1, so frame 2 and an
// offset of two heights; 1 gives 4.5, so frame 4, the last. NaN and infinity count as 0.
VSTGUI::CPoint CustomEditableVectorBox::getBitmapOffset() const
{
    const CustomProperties* plain = plainSet();
    if (plain->numFrames <= 1 || !plain->backgroundBitmap)
        return VSTGUI::CPoint(0, 0);
    const float v = std::isfinite(getValue()) ? getValue() : 0.0f;
    const float frame = std::trunc(v * static_cast<float>(plain->numFrames - 1) + 0.5f);
    return VSTGUI::CPoint(0, getHeight() * frame);
}

void CustomEditableVectorBox::adjustText(std::string& value)
{
    // Counted in characters, so a trim never cuts a character in two.
    const std::int32_t trim = plainSet()->rightTrim;
    const std::size_t length = utf8Length(value);
    // A trim equal to the length empties the text, but a longer one leaves it whole: "abc" becomes
    // empty with 3 and stays "abc" with 4.
    if (trim > 0 && static_cast<std::size_t>(trim) <= length)
        value.resize(utf8Prefix(value, length - static_cast<std::size_t>(trim)));
}

// ---- Editing ----

void CustomEditableVectorBox::textEdited(const std::string& value, bool commit)
{
    // Text that is not committed is dropped, and the box keeps what it had.
    if (!commit)
        return;
    ItemHooks::Scope scope(this);
    setText(value);
    ItemHooks::call(*this, "whenTextEntered");
}

void CustomEditableVectorBox::styleEditor(MyTextEdit* field)
{
    // Uses the plain variant, so hovering or selecting the box does not alter the field's style.
    const StyleLookup::StyleReader reader(getStyleName(), VARIANT_NONE);
    applyEditorStyle(field, readTextEditorProperties(reader, *plainSet()));
}

// Lets the script correct the text while it is typed. For "12a" the hook may set the box to "12";
// the texts then differ, text becomes "12" and true tells the caller to use it. False means the
// typed text stands, or the box is gone.
bool CustomEditableVectorBox::textChanging(std::string& text)
{
    ItemHooks::Scope scope(this);
    setText(text);
    ItemHooks::call(*this, "whenKeyPressed");
    if (scope.removed() || getText() == text)
        return false;
    text = getText();
    return true;
}

// ---- Mouse ----

VSTGUI::CMouseEventResult CustomEditableVectorBox::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // The click hooks come before the editor, so a script may remove the box first; nothing of it
    // is touched after that.
    ItemHooks::Scope scope(this);
    const bool hooked = ItemHooks::click(*this, buttons, where);
    if (scope.removed())
        return VSTGUI::kMouseEventHandled;
    if (editable && buttons.isLeftButton()) {
        // Catches whatever opening the editor throws, so no exception travels up through the mouse
        // handling; the press then counts as not handled.
        try {
            EditableText::beginEdit(this, getText());
        } catch (...) {
            VSTGUI::reportCurrentException();
            return VSTGUI::kMouseEventNotHandled;
        }
        // No moves or release are asked for, so the drag and release hooks do not follow a press
        // that opened the editor.
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return hooked ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotImplemented;
}

VSTGUI::CMouseEventResult CustomEditableVectorBox::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    ItemHooks::drag(*this, buttons, where);
    return VSTGUI::kMouseEventNotImplemented;
}

VSTGUI::CMouseEventResult CustomEditableVectorBox::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    ItemHooks::release(*this, buttons, where);
    return VSTGUI::kMouseEventNotImplemented;
}

bool CustomEditableVectorBox::attached(VSTGUI::CView* parent)
{
    const bool done = TextEditVectorBox::attached(parent);
    // The hook runs only after the base has attached the view, so the script finds the box in the
    // tree.
    if (done)
        ItemHooks::call(*this, "whenAttached");
    return done;
}

bool CustomEditableVectorBox::removed(VSTGUI::CView* parent)
{
    // Called before the base detaches the view, while the script can still use it; a box that is
    // not attached gets no call.
    if (isAttached())
        ItemHooks::call(*this, "whenRemoved");
    return TextEditVectorBox::removed(parent);
}

// ---- Parameter displayer ----

CustomParameterDisplayer::CustomParameterDisplayer(const std::string& name, std::int32_t parameter)
    : CustomEditableVectorBox(name, parameter)
{
}

VSTGUI::CView* CustomParameterDisplayer::configure(const picojson::value& description, const std::string& folder,
                                                   const std::string& name, CustomPluginUI* newRoot)
{
    // The base goes first, since it sets the name under which "showRawValue" is looked up.
    VSTGUI::CView* view = CustomEditableVectorBox::configure(description, folder, name, newRoot);
    showRawValue = Named::getProperty<bool>("showRawValue", false);
    return view;
}

// The text is set before the value is stored, and the hook comes last, so a script in
// "whenChanged" can replace the text. Without a parameter text the old one stays.
void CustomParameterDisplayer::setValue(float value)
{
    if (showRawValue) {
        // The whole percentage; a value beyond what an int holds (or no number) shows as 0.
        const double percent = static_cast<double>(value) * 100.0;
        // The bound lies just under the largest 32-bit int, which keeps the cast defined. The cast
        // drops the fraction: 0.756 shows as 75.
        const bool fits = std::isfinite(percent) && std::fabs(percent) < 2.0e9;
        setText(std::to_string(fits ? static_cast<int>(percent) : 0));
    } else if (std::optional<std::string> text = parameterText()) {
        // Noted here so that refreshText does not take this same text for a change.
        shownParameterText = *text;
        setText(*text);
    }
    ItemHooks::Scope scope(this);
    CustomEditableVectorBox::setValue(value);
    if (!scope.removed() && wantChangesNotifications)
        ItemHooks::call(*this, "whenChanged", value);
}

void CustomParameterDisplayer::refreshText()
{
    if (showRawValue)
        return;
    std::optional<std::string> text = parameterText();
    // Compares with the plug-in's last text, not with the one on show. If a script replaced "-6.0
    // dB" by "Low", "Low" stays until the plug-in reports something else, such as "-5.9 dB".
    if (!text || *text == shownParameterText)
        return;
    shownParameterText = *text;
    setText(*text);
}

std::optional<std::string> CustomParameterDisplayer::parameterText()
{
    if (!getRoot())
        return std::nullopt;
    std::array<char, kHostParamTextSize> display{};
    if (!ItemHooks::parameterDisplay(*this, tag, display.data(), display.size()))
        return std::nullopt;
    // Forces an end within the buffer, so building the string cannot read past it, even if the
    // text filled it completely.
    display.back() = '\0';
    return std::string(display.data());
}

} // namespace Sunfold

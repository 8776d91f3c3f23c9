#pragma once
// The text box a UI script makes ("TextBox"): a text box edited in place, whose look
// (CustomProperties) and text placement (CustomTextProperties) are read under its item name, with
// the hooks "whenKeyPressed" (each typed change) and "whenTextEntered" (Return), and the item mouse
// hooks. The parameter displayer ("ParameterDisplayer") shows the display text of its bound host
// parameter. GUI thread only.
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/TextEditVectorBox.h"

#include <optional>
#include <string>

namespace Sunfold {

class CustomEditableVectorBox : public CustomPanelItemControl<TextEditVectorBox<&CustomClassName>> {
public:
    // The box look, then "rightTrim" (characters cut from the end of the drawn text) and
    // "numFrames" (frames of the background strip). Unset colours are magenta, the text colour
    // is the border colour; a state falls back on the plain key for the font and the border and
    // background colours.
    class CustomProperties : public Named::NamedProperties, public AbstractVectorBoxProperties {
    public:
        CustomProperties(const Named& item, std::string_view variant);
        std::int32_t rightTrim = 0;
        std::int32_t numFrames = 1;
    };
    // Text placement and whether the value 1 selects the "selected" variants.
    class CustomTextProperties : public Named::NamedProperties, public TextVectorBoxPropertiesBase {
    public:
        CustomTextProperties(const Named& item, std::string_view variant);
        bool useSelectedVariant = false;
    };

    explicit CustomEditableVectorBox(const std::string& name = std::string(), std::int32_t parameter = -1);

    VSTGUI_CLASS_METHODS(CustomEditableVectorBox, AbstractVectorBox)

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    // Opens the editor with the current text (a script's "editText").
    void editText();

    // ---- Look ----
    const IProperties* getProperties(const char* variant) const override;
    const PropertiesBase* getTextProperties(const char* variant) const override;
    const char* getVariant() const override;
    bool hasSelectedVariants() const override;
    VSTGUI::CPoint getBitmapOffset() const override;
    void adjustText(std::string& value) override;

    // ---- Editing ----
    void textEdited(const std::string& value, bool commit) override;
    void styleEditor(MyTextEdit* field) override;
    bool textChanging(std::string& text) override;

    // ---- Mouse ----
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    bool attached(VSTGUI::CView* parent) override;
    // Closes an open editor (without committing).
    bool removed(VSTGUI::CView* parent) override;

protected:
    const CustomProperties* plainSet() const { return getNamedProperties<CustomProperties>(VARIANT_NONE); }
};

class CustomParameterDisplayer : public CustomEditableVectorBox {
public:
    explicit CustomParameterDisplayer(const std::string& name = std::string(), std::int32_t parameter = -1);

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    // The text becomes the value as a whole percentage ("showRawValue"), else the plug-in's
    // display text of the bound parameter; then the value is stored and "whenChanged" called.
    void setValue(float value) override;
    // Shows the plug-in's display text of the bound parameter when it is no longer the one the
    // displayer showed last (the value, the hooks and a raw value's text stay as they are). The
    // root UI calls it at the editor's idle: the text follows its parameter whatever changed it, a
    // state read while blocks play included, whose modules take over only after the controls were
    // told. A text a script set stays until the plug-in's text changes.
    void refreshText();

    bool showRawValue = false;

private:
    // The plug-in's display text of the bound parameter; none without a root UI or a plug-in.
    std::optional<std::string> parameterText();

    // The plug-in's text shown last.
    std::string shownParameterText;
};

} // namespace Sunfold

#pragma once
// A text box of a fixed style class C that can be edited in place: while editable, any mouse-down
// opens a text field over it, styled by the class keys "editorBackgroundColor",
// "editorForegroundColor" and "editorFont", and Return sets the typed text. GUI thread only.
#include "gui/style/PanelProperties.h"
#include "gui/widgets/EditableText.h"
#include "gui/widgets/TextVectorBox.h"

namespace Sunfold {

template <const char* const* C>
class TextEditVectorBox : public TextVectorBox<C>, public EditableText {
public:
    using VSTGUI::CControl::beginEdit;
    using EditableText::beginEdit;

    TextEditVectorBox() = default;

    VSTGUI::CRect getEditRect() override { return this->getViewSize(); }
    void textEdited(const std::string& value, bool commit) override
    {
        if (commit)
            this->setText(value);
    }
    void styleEditor(MyTextEdit* field) override
    {
        const AbstractVectorBoxProperties* box = this->getProperties(VARIANT_NONE);
        applyEditorStyle(field, readTextEditorProperties(StyleLookup::StyleReader(*C, VARIANT_NONE),
                                                         box ? *box : AbstractVectorBoxProperties()));
    }
    VSTGUI::CHoriTxtAlign getEditTextAlign() override { return this->getTextAlign(VARIANT_NONE); }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        (void)where;
        (void)buttons;
        if (!editable)
            return VSTGUI::kMouseEventNotImplemented;
        beginEdit(this, this->getText());
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    bool removed(VSTGUI::CView* parent) override
    {
        closeEditor();
        return TextVectorBox<C>::removed(parent);
    }

protected:
    static void applyEditorStyle(MyTextEdit* field, const TextEditorProperties& style)
    {
        field->setBackColor(style.editorBackgroundColor);
        field->setFontColor(style.editorForegroundColor);
        field->setFont(style.editorFont.get());
    }
};

} // namespace Sunfold

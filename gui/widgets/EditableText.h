#pragma once
// Inline text editing for a widget: a temporary text field (MyTextEdit) laid over the widget in
// its frame, styled by the widget, feeding every typed change back to it, and closed by Return
// (which commits), Escape or a click elsewhere (which do not). At most one field per owner; a
// field whose owner goes away closes. GUI thread only.
#include "gui/view/CTextEdit.h"

#include <string>

namespace Sunfold {

class EditableText {
public:
    class MyTextEdit : public VSTGUI::CTextEdit {
    public:
        MyTextEdit(const VSTGUI::CRect& rect, const std::string& text, EditableText* owner);

        EditableText* getOwner() const { return owner; }

        void platformTextChanged() override;
        void looseFocus() override;
        bool attached(VSTGUI::CView* parent) override;
        bool removed(VSTGUI::CView* parent) override;

    private:
        friend class EditableText;
        EditableText* owner;
    };

    EditableText() = default;
    EditableText(const EditableText&) = delete;
    EditableText& operator=(const EditableText&) = delete;
    // Closes an open field (without committing).
    virtual ~EditableText();

    // Opens a field over getEditRect() of the owner view holding the text; an open one closes
    // first without committing. Nothing happens while the owner is in no frame.
    virtual void beginEdit(VSTGUI::CView* ownerView, const std::string& text);
    // The field's rectangle in the owner view's coordinates.
    virtual VSTGUI::CRect getEditRect() = 0;
    // Each change (commit false) and Return's commit (true).
    virtual void textEdited(const std::string& text, bool commit) = 0;
    // The field closed: the owner forgets it and redraws.
    virtual void editClosed();
    virtual void editOpened() {}
    virtual void styleEditor(MyTextEdit* field) = 0;
    virtual VSTGUI::CHoriTxtAlign getEditTextAlign() = 0;
    // A typed text before the field takes it; true when it was rewritten.
    virtual bool textChanging(std::string& text)
    {
        (void)text;
        return false;
    }

    // Closes the open field without committing.
    void closeEditor();
    MyTextEdit* getTextEdit() const { return textEdit; }
    bool isEditorOpen() const { return textEdit != nullptr; }

    // When set, a left click on the owner opens the field.
    bool editable = false;

protected:
    MyTextEdit* textEdit = nullptr;       // held by the frame while open
    VSTGUI::CView* ownerView = nullptr;   // the widget the field lies over
};

} // namespace Sunfold

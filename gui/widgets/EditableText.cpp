#include "gui/widgets/EditableText.h"

#include "gui/view/CFrame.h"

namespace Sunfold {

namespace {

// Set while a field takes itself out of its frame, so that the focus change and the owner's
// reactions it causes do not start a second removal.
bool closing = false;

} // namespace

EditableText::MyTextEdit::MyTextEdit(const VSTGUI::CRect& rect, const std::string& text, EditableText* owner_)
    : CTextEdit(rect, nullptr, 0, text), owner(owner_)
{
}

void EditableText::MyTextEdit::platformTextChanged()
{
    VSTGUI::CBaseObjectGuard keep(this);
    std::string text = getPlatformText();
    bool rewritten = false;
    if (owner)
        rewritten = owner->textChanging(text); // may free the owner (it then unlinks itself)
    setText(text);
    if (rewritten)
        updatePlatformText(text);
    if (owner)
        owner->textEdited(text, false);
}

bool EditableText::MyTextEdit::attached(VSTGUI::CView* parent)
{
    const bool done = CTextEdit::attached(parent);
    if (done && owner)
        owner->editOpened();
    return done;
}

void EditableText::MyTextEdit::looseFocus()
{
    CTextEdit::looseFocus();
    if (closing)
        return;
    VSTGUI::CFrame* frame = getFrame();
    if (!frame)
        return;
    VSTGUI::CBaseObjectGuard keep(this);
    closing = true;
    frame->removeView(this, true);
    closing = false;
}

bool EditableText::MyTextEdit::removed(VSTGUI::CView* parent)
{
    VSTGUI::CBaseObjectGuard keep(this);
    const bool wasClosing = closing;
    closing = true;
    if (owner && wasReturnPressed())
        owner->textEdited(getText(), true); // the commit's hooks may free the owner
    if (owner)
        owner->editClosed();
    owner = nullptr;
    setReturnPressed(false);
    closing = wasClosing;
    return CTextEdit::removed(parent);
}

EditableText::~EditableText()
{
    if (MyTextEdit* field = textEdit) {
        field->owner = nullptr;
        textEdit = nullptr;
        if (!closing) {
            if (VSTGUI::CFrame* frame = field->getFrame()) {
                closing = true;
                frame->removeView(field, true);
                closing = false;
            }
        }
    }
}

void EditableText::editClosed()
{
    textEdit = nullptr;
    if (ownerView)
        ownerView->invalid();
}

void EditableText::closeEditor()
{
    MyTextEdit* field = textEdit;
    if (!field)
        return;
    field->setReturnPressed(false);
    if (VSTGUI::CFrame* frame = field->getFrame()) {
        VSTGUI::CBaseObjectGuard keep(field);
        frame->removeView(field, true);
    } else {
        // Not shown: unlink only.
        field->owner = nullptr;
        textEdit = nullptr;
    }
}

void EditableText::beginEdit(VSTGUI::CView* view, const std::string& text)
{
    if (!view)
        return;
    VSTGUI::CFrame* frame = view->getFrame();
    if (!frame)
        return;
    closeEditor();
    VSTGUI::CRect rect = getEditRect();
    VSTGUI::CPoint topLeft(rect.left, rect.top);
    view->localToFrame(topLeft);
    rect.moveTo(topLeft);
    ownerView = view;
    // Held here until the frame takes it: styling may fail on a style value.
    VSTGUI::SharedPointer<MyTextEdit> field(new MyTextEdit(rect, text, this), true);
    styleEditor(field.get());
    field->setHoriAlign(getEditTextAlign());
    textEdit = field.get();
    field->remember(); // the frame's reference
    if (!frame->addView(field.get())) {
        textEdit = nullptr;
        field->forget();
    }
}

} // namespace Sunfold

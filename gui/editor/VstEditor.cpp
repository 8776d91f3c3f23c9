#include "gui/editor/VstEditor.h"

#include "framework/events/LocalEvents.h"
#include "framework/host/IEditedShell.h"
#include "framework/host/PluginDescription.h"
#include "framework/midi/KeyboardState.h"
#include "framework/thread/UserInput.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/NoticeBox.h"
#include "gui/style/GuiProperties.h"
#include "gui/style/StyleColour.h"
#include "gui/view/X11PopupMenu.h"
#include "gui/widgets/ExternalFileDialog.h"
#include "plugin/vst/AudioEffectX.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace Sunfold {

const char* const VstEditorFrameClassName = "Frame";
const char* const VstEditorNoticeClassName = "Notice";

namespace {

// Editors open in the process (main thread).
int openEditors = 0;

// The open editors that show messages; the message observer walks it on any thread.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<VstEditor*>& registry()
{
    static std::vector<VstEditor*> editors;
    return editors;
}

// Every editor of the process, open or not: a closed one keeps messages for its next opening.
std::vector<VstEditor*>& liveEditors()
{
    static std::vector<VstEditor*> editors;
    return editors;
}

void observeMessage(const MessageBoxRequest& request)
{
    // A message of an instance is kept by that instance's closed editor; one of no instance (given
    // on another thread, or by the process) by every closed editor, as every open one shows it.
    const void* owner = currentMessageOwner();
    std::lock_guard<std::mutex> lock(registryMutex());
    for (VstEditor* editor : registry())
        editor->postMessage(request);
    for (VstEditor* editor : liveEditors()) {
        const bool open = std::find(registry().begin(), registry().end(), editor) != registry().end();
        if (!open && (owner == nullptr || owner == editor->messageOwner()))
            editor->keepMessage(request);
    }
}

// While a file dialog runs, the open editors' windows are only redrawn (exposed areas and views
// already dirty); no user event reaches a view until the dialog is done. GUI thread.
void redrawOpenEditors()
{
    std::vector<VstEditor*> editors;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        editors = registry();
    }
    for (VstEditor* editor : editors) {
        VSTGUI::CFrame* frame = editor->getFrame();
        if (frame == nullptr)
            continue;
        VSTGUI::CBaseObjectGuard guard(frame);
        if (VSTGUI::IPlatformFrame* platform = frame->getPlatformFrame())
            platform->update();
    }
}

// The pop-up menus' look from the style class "Menu": colours of the box, its text, the item under
// the pointer ("hover"), disabled items, separators and the border, and the font; what the sheet
// does not give keeps the menus' own default.
void applyMenuStyle()
{
    GuiProperties* sheet = nullptr;
    try {
        sheet = GuiProperties::instance();
    } catch (const Poco::Exception&) {
        return; // a skin that cannot be read: the default look
    }
    VSTGUI::X11PopupMenu::Style style;
    style.background = sheet->getColor("Menu", "backgroundColor", style.background);
    style.text = sheet->getColor("Menu", "foregroundColor", style.text);
    style.hoverBackground = sheet->getColor("Menu", "backgroundColor.hover", style.hoverBackground);
    style.hoverText = sheet->getColor("Menu", "foregroundColor.hover", style.hoverText);
    style.disabledText = sheet->getColor("Menu", "disabledColor", style.disabledText);
    style.separator = sheet->getColor("Menu", "separatorColor", style.separator);
    style.border = sheet->getColor("Menu", "borderColor", style.border);
    try {
        if (const FontRef font = sheet->getFont("Menu", "font", FontRef())) {
            style.fontName = font->getName();
            style.fontSize = font->getSize();
        }
    } catch (const Poco::Exception&) {
        // A font text that does not parse: the default font.
    }
    VSTGUI::X11PopupMenu::setStyle(style);
}

void registerEditor(VstEditor* editor)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    if (std::find(registry().begin(), registry().end(), editor) != registry().end())
        return;
    registry().push_back(editor);
    if (registry().size() == 1)
        ExternalFileDialog::setWaitFunction(&redrawOpenEditors);
}

void unregisterEditor(VstEditor* editor)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = std::find(registry().begin(), registry().end(), editor);
    if (it == registry().end())
        return;
    registry().erase(it);
    if (registry().empty())
        ExternalFileDialog::setWaitFunction(nullptr);
}

void addLiveEditor(VstEditor* editor)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    liveEditors().push_back(editor);
    if (liveEditors().size() == 1)
        setMessageObserver(&observeMessage);
}

void removeLiveEditor(VstEditor* editor)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    liveEditors().erase(std::remove(liveEditors().begin(), liveEditors().end(), editor), liveEditors().end());
    if (liveEditors().empty())
        setMessageObserver(nullptr);
}

} // namespace

// ---- The frame ----------------------------------------------------------------------------------

VstEditor::VstEditorFrame::VstEditorFrame(const VSTGUI::CRect& rect, IEditedShell* owner)
    : StrategyContainer<ConstraintLayoutStrategy, VSTGUI::CFrame>(rect, nullptr),
      obscurer(new ModalObscurer(rect), true), plugin(owner)
{
    try {
        if (GuiProperties* sheet = GuiProperties::instance())
            setBackground(sheet->getBitmap(className(), "background", nullptr));
    } catch (...) {
        // An unreadable style sheet leaves the frame without a background.
    }
}

VstEditor::VstEditorFrame::~VstEditorFrame()
{
    // The modal views belong to others: they leave without being released.
    modalView_ = nullptr;
    for (auto it = modalStack.rbegin(); it != modalStack.rend(); ++it) {
        removeView(*it, false);
        (*it)->forget();
    }
    modalStack.clear();
}

void VstEditor::VstEditorFrame::centre(VSTGUI::CView* view)
{
    const VSTGUI::CRect& frameSize = getViewSize();
    const VSTGUI::CCoord w = view->getWidth();
    const VSTGUI::CCoord h = view->getHeight();
    const VSTGUI::CCoord left = std::floor((frameSize.getWidth() - w) / 2);
    const VSTGUI::CCoord top = std::floor((frameSize.getHeight() - h) / 2);
    const VSTGUI::CRect placed(left, top, left + w, top + h);
    view->setViewSize(placed);
    view->setMouseableArea(placed);
}

bool VstEditor::VstEditorFrame::setModalView(VSTGUI::CView* view)
{
    if (view != nullptr) {
        if (view->isAttached() || view->getOwningContainer() != nullptr)
            return false;
        modalStack.erase(std::remove(modalStack.begin(), modalStack.end(), view), modalStack.end());
        modalStack.push_back(view);
        modalView_ = view;
        centre(view);
        if (!obscurer->isAttached()) {
            obscurer->setViewSize(VSTGUI::CRect(0, 0, getWidth(), getHeight()));
            obscurer->setMouseableArea(obscurer->getViewSize());
            obscurer->remember(); // the frame's children are released with the frame
            if (!addView(obscurer.get()))
                obscurer->forget();
        }
        if (!addView(view)) {
            modalStack.pop_back();
            modalView_ = modalStack.empty() ? nullptr : modalStack.back();
            return false;
        }
        // Its owner keeps its own reference; this one keeps a view its owner lets go while it is
        // shown alive until it leaves the stack.
        view->remember();
        VSTGUI::CPoint where;
        getCurrentMouseLocation(where);
        clearMouseViews(where, getCurrentMouseButtons(), false);
        if (VSTGUI::CViewContainer* container = view->asViewContainer())
            container->advanceNextFocusView(nullptr);
        else if (view->wantsFocus())
            setFocusView(view);
        return true;
    }

    if (modalView_ == nullptr || modalStack.empty())
        return true;
    VSTGUI::CView* top = modalStack.back();
    modalView_ = nullptr;
    modalStack.pop_back();
    removeView(top, false);
    top->forget();
    if (!modalStack.empty()) {
        modalView_ = modalStack.back();
        centre(modalView_);
        return true;
    }
    if (obscurer->isAttached())
        removeView(obscurer.get(), true);
    VSTGUI::CPoint where;
    getCurrentMouseLocation(where);
    checkMouseViews(where, getCurrentMouseButtons());
    return true;
}

void VstEditor::VstEditorFrame::setViewSize(const VSTGUI::CRect& rect, bool invalid)
{
    VSTGUI::CFrame::setViewSize(rect, invalid);
    // The obscurer covers the whole frame, also after a resize.
    const VSTGUI::CRect all(0, 0, getWidth(), getHeight());
    obscurer->setViewSize(all, invalid);
    obscurer->setMouseableArea(all);
    if (auto* editor = dynamic_cast<VstEditor*>(getEditor())) {
        editor->rect.top = 0;
        editor->rect.left = 0;
        editor->rect.bottom = static_cast<VstInt16>(getHeight());
        editor->rect.right = static_cast<VstInt16>(getWidth());
        editor->resizePending = true;
    }
}

VSTGUI::CMouseEventResult VstEditor::VstEditorFrame::onMouseDown(VSTGUI::CPoint& where,
                                                                 const VSTGUI::CButtonState& buttons)
{
    if (getMouseDownView() != nullptr)
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return VSTGUI::CFrame::onMouseDown(where, buttons);
}

VSTGUI::CMouseEventResult VstEditor::VstEditorFrame::platformOnMouseDown(VSTGUI::CPoint& where,
                                                                         const VSTGUI::CButtonState& buttons)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnMouseDown(where, buttons);
}

VSTGUI::CMouseEventResult VstEditor::VstEditorFrame::platformOnMouseMoved(VSTGUI::CPoint& where,
                                                                          const VSTGUI::CButtonState& buttons)
{
    const UserInput::Turn turn(buttons.getButtonState() != 0 ? plugin : nullptr);
    return VSTGUI::CFrame::platformOnMouseMoved(where, buttons);
}

VSTGUI::CMouseEventResult VstEditor::VstEditorFrame::platformOnMouseUp(VSTGUI::CPoint& where,
                                                                       const VSTGUI::CButtonState& buttons)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnMouseUp(where, buttons);
}

void VstEditor::VstEditorFrame::platformOnMouseCancel()
{
    const UserInput::Turn turn(plugin);
    VSTGUI::CFrame::platformOnMouseCancel();
}

bool VstEditor::VstEditorFrame::platformOnMouseWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis,
                                                     const float& distance, const VSTGUI::CButtonState& buttons)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnMouseWheel(where, axis, distance, buttons);
}

bool VstEditor::VstEditorFrame::platformOnDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnDrop(drag, where);
}

bool VstEditor::VstEditorFrame::platformOnKeyDown(VSTGUI::KeyCode& keyCode)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnKeyDown(keyCode);
}

bool VstEditor::VstEditorFrame::platformOnKeyUp(VSTGUI::KeyCode& keyCode)
{
    const UserInput::Turn turn(plugin);
    return VSTGUI::CFrame::platformOnKeyUp(keyCode);
}

// ---- The editor ---------------------------------------------------------------------------------

VstEditor::VstEditor(AudioEffect* effect)
    : AEffGUIEditor(effect), plugin_(dynamic_cast<IEditedShell*>(effect)), timerDelegate_(this, &VstEditor::onTimer)
{
    std::int32_t width = 100;
    std::int32_t height = 100;
    if (plugin_ != nullptr) {
        // The skin folder counts only when it exists and the style sheet has not been read yet.
        const std::string skin = plugin_->getDataFolderPath("skin");
        try {
            Poco::File folder(skin);
            if (GuiProperties::instance(true) == nullptr && folder.exists() && folder.isDirectory())
                GuiProperties::setResourcesFolder(skin);
        } catch (...) {
        }
        // The mini host's colour-scheme question reads this style sheet.
        IEditedShell::setStyleColourReader(&readStyleColourRgb);
        if (PluginDescription* description = plugin_->getPluginDescription()) {
            if (description->getEditorWidth() > 0)
                width = description->getEditorWidth();
            if (description->getEditorHeight() > 0)
                height = description->getEditorHeight();
        }
        plugin_->getEvents()->patchLoading += Poco::delegate(this, &VstEditor::onPatchBusy);
    }
    rect.top = 0;
    rect.left = 0;
    rect.right = static_cast<VstInt16>(std::min<std::int32_t>(width, 32767));
    rect.bottom = static_cast<VstInt16>(std::min<std::int32_t>(height, 32767));
    addLiveEditor(this);
}

VstEditor::~VstEditor()
{
    removeLiveEditor(this);
    if (plugin_ != nullptr)
        plugin_->getEvents()->patchLoading -= Poco::delegate(this, &VstEditor::onPatchBusy);
    close();
    unregisterEditor(this);
}

int VstEditor::getOpenEditorCount()
{
    return openEditors;
}

VstEditor::VstEditorFrame* VstEditor::getEditorFrame() const
{
    return dynamic_cast<VstEditorFrame*>(frame);
}

bool VstEditor::open(void* ptr)
{
    // A host that opens twice without closing gets one window, the new one.
    if (systemWindow != nullptr)
        close();
    setInactive(false);
    ++openEditors;
    AEffGUIEditor::open(ptr);
    VSTGUI::CFrame* made = createFrame(VSTGUI::CRect(0, 0, rect.right - rect.left, rect.bottom - rect.top), plugin_);
    if (made == nullptr) {
        close();
        return false;
    }
    made->setEditor(this);
    frame = made;
    if (!made->open(ptr)) {
        frame = nullptr;
        made->forget();
        close();
        return false;
    }
    made->setCursor(VSTGUI::kCursorDefault);
    applyMenuStyle();
    closed = false;
    hostIdleSeen_ = false;
    registerEditor(this);
    queueKeptMessages();
    MainTimer::instance()->addEntry(timerDelegate_, kTimerTickMs, "editor tick");
    timerAdded_ = true;
    return true;
}

void VstEditor::close()
{
    if (timerAdded_) {
        if (MainTimer* timer = MainTimer::instance(true))
            timer->removeEntry(timerDelegate_);
        timerAdded_ = false;
    }
    unregisterEditor(this);
    if (systemWindow != nullptr) {
        AEffGUIEditor::close();
        if (VSTGUI::CFrame* current = frame) {
            if (auto* editorFrame = dynamic_cast<VstEditorFrame*>(current)) {
                // Each clear pops one; the views stay with their owners.
                for (std::size_t n = editorFrame->modalStack.size(); n > 0 && editorFrame->getModalView(); --n)
                    editorFrame->setModalView(nullptr);
            }
            frame = nullptr;
            current->close();
        }
        notices_.clear();
        if (openEditors > 0)
            --openEditors;
    }
    // Those an early close left unshown (a host opens an editor to size it) wait for the next
    // opening as they were: before any kept since, with the count of those let go.
    keepUnshownMessages();
    closed = true;
    setInactive(true);
}

void VstEditor::idle()
{
    lastHostIdle_ = MainThread::now();
    hostIdleSeen_ = true;
    flushDeferredHostCalls();
    tick(false);
}

void VstEditor::timerIdle()
{
    tick(true);
}

bool VstEditor::onTimer(void*& /*argument*/)
{
    if (closed)
        return false;
    // While the host sends idle calls, they run the ticks.
    if (hostIdleSeen_ && MainThread::now() - lastHostIdle_ < MainThread::kHostIdleWindow)
        return true;
    timerIdle();
    return true;
}

void VstEditor::tick(bool deferHostCalls)
{
    // A pop-up menu's loop inside this tick's event pump runs the main timer, and so this tick
    // again: everything but the pump, which is still busy with the click that opened the menu.
    const bool nested = pumping_;
    if (closed || frame == nullptr || (inIdleStuff && !nested))
        return;
    VSTGUI::CFrame* current = frame;
    VSTGUI::CBaseObjectGuard guard(current);
    const bool wasDeferring = deferring_;
    deferring_ = wasDeferring || deferHostCalls;
    ++ticks_;
    if (!nested) {
        pumping_ = true;
        inIdleStuff = true;
        if (VSTGUI::IPlatformFrame* platform = current->getPlatformFrame())
            platform->pumpEvents();
        pumping_ = false;
    }
    inIdleStuff = false;
    if (frame == current) {
        showQueuedMessages();
        AEffGUIEditor::idle();
    }
    if (frame == current && resizePending) {
        resizePending = false;
        const std::int32_t width = rect.right - rect.left;
        const std::int32_t height = rect.bottom - rect.top;
        current->setSize(width, height);
        current->invalid();
        sizeWindow(width, height);
    }
    if (frame == current)
        pollEngine();
    if (frame == current)
        if (VSTGUI::IPlatformFrame* platform = current->getPlatformFrame())
            platform->update();
    deferring_ = wasDeferring;
    inIdleStuff = nested;
}

void VstEditor::pollEngine()
{
    if (plugin_ == nullptr)
        return;
    LocalEvents* hub = plugin_->getEvents();
    pollMidiActivity(hub);
    KeyboardState* keys = plugin_->getKeyboardState();
    if (keys == nullptr)
        return;
    if (keys->isChanged()) {
        // Cleared before the event: a key the audio thread changes meanwhile raises it again.
        keys->clearChanged();
        const KeyboardState* state = keys;
        hub->keyboardStateChanged.notify(this, state);
    }
    const float modWheel = plugin_->getModWheel();
    if (!(modWheel == lastModWheel)) { // a NaN always differs
        lastModWheel = modWheel;
        hub->modWheelChanged.notify(this, modWheel);
    }
    const float pitchBend = plugin_->getPitchBend();
    if (!(pitchBend == lastPitchBend)) {
        lastPitchBend = pitchBend;
        hub->pitchWheelChanged.notify(this, pitchBend);
    }
}

void VstEditor::pollMidiActivity(LocalEvents* hub)
{
    const MainThread::TimePoint now = MainThread::now();
    if (plugin_->takeMidiReceived()) {
        lastMidi_ = now;
        if (!midiActive) {
            midiActive = true;
            const bool active = true;
            hub->midiActivity.notify(this, active);
        }
    } else if (midiActive && now - lastMidi_ >= kMidiActivityHold) {
        midiActive = false;
        const bool active = false;
        hub->midiActivity.notify(this, active);
    }
}

void VstEditor::onPatchBusy(const void* /*sender*/, const bool& busy)
{
    if (closed || frame == nullptr)
        return;
    frame->setCursor(VSTGUI::kCursorDefault);
    if (busy)
        frame->setCursor(VSTGUI::kCursorWait);
}

// ---- JSON events --------------------------------------------------------------------------------

void VstEditor::raiseJsonEvent(picojson::value value)
{
    if (plugin_ != nullptr)
        plugin_->getEvents()->jsonMessage.notify(this, value);
}

void VstEditor::raiseStoredJsonEvent()
{
    raiseJsonEvent(message);
}

void VstEditor::raiseConstJsonEvent(const picojson::value& value)
{
    if (plugin_ != nullptr)
        plugin_->getEvents()->constJsonMessage.notify(this, value);
}

void VstEditor::raiseStoredConstJsonEvent()
{
    raiseConstJsonEvent(message);
}

VSTGUI::CFrame* VstEditor::createFrame(const VSTGUI::CRect& frameRect, IEditedShell* plugin)
{
    return new VstEditorFrame(frameRect, plugin);
}

// ---- Host calls ---------------------------------------------------------------------------------

void VstEditor::hostCall(const HostCall& call)
{
    if (deferring_) {
        // Bounded: a tick cannot make more calls than the user can gesture, but a runaway view
        // must not grow this without end.
        if (deferred_.size() < 4096)
            deferred_.push_back(call);
        return;
    }
    switch (call.kind) {
    case HostCall::kBeginEdit:
        AEffGUIEditor::beginEdit(call.a);
        break;
    case HostCall::kEndEdit:
        AEffGUIEditor::endEdit(call.a);
        break;
    case HostCall::kAutomate:
        if (effect != nullptr)
            getEffectX()->forwardToHost(audioMasterAutomate, call.a, 0, nullptr, call.value);
        break;
    case HostCall::kSizeWindow:
        AEffGUIEditor::sizeWindow(call.a, call.b);
        break;
    }
}

void VstEditor::beginEdit(std::int32_t index)
{
    if (index >= 0)
        hostCall({HostCall::kBeginEdit, index, 0, 0.0f});
}

void VstEditor::endEdit(std::int32_t index)
{
    if (index >= 0)
        hostCall({HostCall::kEndEdit, index, 0, 0.0f});
}

void VstEditor::deferAutomate(std::int32_t index, float value)
{
    hostCall({HostCall::kAutomate, index, 0, value});
}

bool VstEditor::beforeSizeChange(const VSTGUI::CRect& /*newSize*/, const VSTGUI::CRect& /*oldSize*/)
{
    // The frame's resize marks the editor; the next tick tells the host once.
    return true;
}

bool VstEditor::sizeWindow(std::int32_t width, std::int32_t height)
{
    if (deferring_) {
        hostCall({HostCall::kSizeWindow, width, height, 0.0f});
        return true;
    }
    return AEffGUIEditor::sizeWindow(width, height);
}

void VstEditor::flushDeferredHostCalls()
{
    if (deferring_ || deferred_.empty())
        return;
    std::vector<HostCall> calls;
    calls.swap(deferred_);
    for (const HostCall& call : calls)
        hostCall(call);
}

// ---- Messages -----------------------------------------------------------------------------------

void VstEditor::postMessage(const MessageBoxRequest& request)
{
    try {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        if (messages_.size() < kMaxQueuedMessages)
            messages_.push_back(request);
    } catch (...) {
        // Out of memory: the sink has the message.
    }
}

void VstEditor::postMessageOnce(const MessageBoxRequest& request)
{
    try {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        const auto same = [&](const MessageBoxRequest& m) {
            return m.caption == request.caption && m.text == request.text;
        };
        if (messages_.size() < kMaxQueuedMessages && std::none_of(messages_.begin(), messages_.end(), same))
            messages_.push_back(request);
    } catch (...) {
        // Out of memory: the sink had the message when it was given.
    }
}

void VstEditor::keepMessage(const MessageBoxRequest& request)
{
    try {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        const auto same = [&](const MessageBoxRequest& k) {
            return k.caption == request.caption && k.text == request.text;
        };
        if (std::any_of(kept_.begin(), kept_.end(), same))
            return;
        if (kept_.size() >= kMaxKeptMessages) {
            kept_.erase(kept_.begin());
            ++keptDropped_;
        }
        kept_.push_back(request);
    } catch (...) {
        // Out of memory: the sink has the message.
    }
}

void VstEditor::withdrawMessage(const std::string& caption, const std::string& text)
{
    std::lock_guard<std::mutex> lock(messagesMutex_);
    const auto same = [&](const MessageBoxRequest& m) { return m.caption == caption && m.text == text; };
    messages_.erase(std::remove_if(messages_.begin(), messages_.end(), same), messages_.end());
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), same), kept_.end());
}

void VstEditor::queueKeptMessages()
{
    try {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        for (MessageBoxRequest& request : kept_)
            if (messages_.size() < kMaxQueuedMessages)
                messages_.push_back(std::move(request));
        // Counted in the notice the first tick shows before them.
        droppedToShow_ += keptDropped_;
        kept_.clear();
        keptDropped_ = 0;
    } catch (...) {
        kept_.clear();
        keptDropped_ = 0;
    }
}

void VstEditor::keepUnshownMessages()
{
    try {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        std::vector<MessageBoxRequest> unshown;
        unshown.swap(messages_);
        keptDropped_ += std::exchange(droppedToShow_, 0);
        const auto same = [](const MessageBoxRequest& a, const MessageBoxRequest& b) {
            return a.caption == b.caption && a.text == b.text;
        };
        for (MessageBoxRequest& request : kept_)
            if (std::none_of(unshown.begin(), unshown.end(), [&](const auto& u) { return same(u, request); }))
                unshown.push_back(std::move(request));
        kept_.clear();
        const std::size_t over = unshown.size() > kMaxKeptMessages ? unshown.size() - kMaxKeptMessages : 0;
        keptDropped_ += over;
        kept_.assign(std::make_move_iterator(unshown.begin() + static_cast<std::ptrdiff_t>(over)),
                     std::make_move_iterator(unshown.end()));
    } catch (...) {
        // Out of memory: the sink has the messages.
    }
}

std::string VstEditor::droppedMessagesText(std::size_t dropped)
{
    return std::to_string(dropped) + (dropped == 1 ? " earlier message" : " earlier messages") +
           " given while the editor was closed " + (dropped == 1 ? "is" : "are") +
           " not shown here; the newest follow.";
}

void VstEditor::showQueuedMessages()
{
    std::vector<MessageBoxRequest> pending;
    {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        if (const std::size_t dropped = std::exchange(droppedToShow_, 0); dropped > 0) {
            MessageBoxRequest count;
            count.text = droppedMessagesText(dropped);
            pending.push_back(std::move(count));
        }
        for (MessageBoxRequest& request : messages_)
            pending.push_back(std::move(request));
        messages_.clear();
    }
    if (pending.empty())
        return;
    auto* editorFrame = getEditorFrame();
    if (editorFrame == nullptr)
        return;
    // As wide as a line reads well; as high as the message needs, within the frame.
    const VSTGUI::CCoord width = std::clamp<VSTGUI::CCoord>(editorFrame->getWidth() - 20, 1, 480);
    const VSTGUI::CCoord height = std::max<VSTGUI::CCoord>(editorFrame->getHeight() - 10, 1);
    for (const MessageBoxRequest& request : pending) {
        const std::string text = request.caption.empty() ? request.text : request.caption + ": " + request.text;
        VSTGUI::SharedPointer<VSTGUI::CView> notice(new NoticeBox(this, width, height, text), true);
        if (editorFrame->setModalView(notice.get()))
            notices_.push_back(notice);
    }
}

void VstEditor::dismissNotice(VSTGUI::CView* notice)
{
    auto it = std::find_if(notices_.begin(), notices_.end(), [&](const auto& p) { return p.get() == notice; });
    if (it == notices_.end())
        return;
    if (auto* editorFrame = getEditorFrame()) {
        if (!editorFrame->modalStack.empty() && editorFrame->modalStack.back() == notice)
            editorFrame->setModalView(nullptr);
    }
    // The frame's dispatch keeps the view alive until the click is done.
    notices_.erase(it);
}

} // namespace Sunfold

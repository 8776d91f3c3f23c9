#pragma once
// The framework's editor: the VST 2 editor glue bound to the plug-in shell it edits, which it sees
// through Sunfold::IEditedShell (framework/host). It opens its frame (VstEditorFrame) as a child
// window of the host's window (an image with the headless switch on), runs the editor tick at each
// host idle call and, while the host sends none, every 16 ms from a main-timer entry, resizes the
// host window after the frame changed size, turns the engine's polled keyboard state and wheels
// into hub events, shows the wait cursor while a patch is read, and shows the process's messages as
// notices over the UI.
//
// The shell sees it through two hooks (after the host's effEditOpen, before its effEditClose)
// and an inactive flag it sets while it is suspended.
//
// Threads. Everything runs on the main thread (the thread holding the main lock), except
// postMessage (any thread but the audio thread) and isInactive/setInactive (atomic). A tick run
// by a main-timer entry may be on the pump thread, which must not call the host (a host thread
// waiting for the main lock may hold a lock of its own that the host call needs): the host calls
// such a tick causes (begin and end of an edit, automation, window size) are queued and made by
// the next host call into the plug-in (flushDeferredHostCalls).
#include "framework/events/Delegate.h"
#include "framework/json/Json.h"
#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "framework/ui/CControlListener.h"
#include "gui/style/NamedObject.h"
#include "gui/editor/AEffGUIEditor.h"
#include "gui/view/CBaseObject.h"
#include "gui/view/CFrame.h"
#include "gui/widgets/ConstraintLayoutStrategy.h"
#include "gui/widgets/ModalObscurer.h"
#include "gui/widgets/StrategyContainer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Sunfold {

class IEditedShell;
class LocalEvents;

// The editor frame's style class: "Frame" (its "background" is the frame's bitmap).
extern const char* const VstEditorFrameClassName;
// The style class of the notices that show messages: "Notice".
extern const char* const VstEditorNoticeClassName;

class VstEditor : public VSTGUI::CBaseObject, public AEffGUIEditor, public VSTGUI::CControlListener {
public:
    // The interval of the tick while the host sends no idle calls.
    static constexpr std::uint32_t kTimerTickMs = 16;
    // The MIDI-input lamp goes dark this long after the host's last MIDI.
    static constexpr std::chrono::milliseconds kMidiActivityHold{100};
    // Messages waiting for the next tick, per editor; more are dropped (the sink has them).
    static constexpr std::size_t kMaxQueuedMessages = 16;
    // Messages kept while the editor is closed (its instance's, and those of no instance), each
    // once, shown as notices when it next opens; beyond this many the oldest go, and a notice
    // counts them.
    static constexpr std::size_t kMaxKeptMessages = 8;

    // The editor's frame: a frame placed by the constraint layout, with the style's background
    // and a stack of modal views over one obscurer.
    class VstEditorFrame : public StrategyContainer<ConstraintLayoutStrategy, VSTGUI::CFrame>,
                           public NamedObject<&VstEditorFrameClassName> {
    public:
        VstEditorFrame(const VSTGUI::CRect& rect, IEditedShell* plugin);
        ~VstEditorFrame() override;

        // With a view: refused when the view is attached; otherwise it goes on top of the stack,
        // centred, over the obscurer. With null: the top leaves (not released) and the one below,
        // if any, is the modal view again; the obscurer goes with the last.
        bool setModalView(VSTGUI::CView* view) override;
        // The frame's size and the editor rectangle follow; the host window follows at the next
        // tick.
        void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
        // While a child tracks the mouse, a further press is swallowed.
        VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

        // The user's input: the views handle it during the plug-in's turn (UserInput), so that
        // the plug-in tells what the user changed from what the host or a timer changed. A move
        // with no button held (the pointer passing over) is no turn.
        VSTGUI::CMouseEventResult platformOnMouseDown(VSTGUI::CPoint& where,
                                                      const VSTGUI::CButtonState& buttons) override;
        VSTGUI::CMouseEventResult platformOnMouseMoved(VSTGUI::CPoint& where,
                                                       const VSTGUI::CButtonState& buttons) override;
        VSTGUI::CMouseEventResult platformOnMouseUp(VSTGUI::CPoint& where,
                                                    const VSTGUI::CButtonState& buttons) override;
        void platformOnMouseCancel() override;
        bool platformOnMouseWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis,
                                  const float& distance, const VSTGUI::CButtonState& buttons) override;
        bool platformOnDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
        bool platformOnKeyDown(VSTGUI::KeyCode& keyCode) override;
        bool platformOnKeyUp(VSTGUI::KeyCode& keyCode) override;

        // Last on top. Their owners keep them; the stack holds one reference of its own while a
        // view is on it.
        std::vector<VSTGUI::CView*> modalStack;
        VSTGUI::SharedPointer<ModalObscurer> obscurer;
        IEditedShell* plugin;

    private:
        void centre(VSTGUI::CView* view);
    };

    // Registers with the effect (which then has an editor); the rectangle is the plug-in
    // description's editor size.
    explicit VstEditor(AudioEffect* effect);
    ~VstEditor() override;

    // ---- The shell's hooks ----
    // After the host's effEditOpen, whether the editor opened or not.
    virtual void opened() {}
    // Before the host's effEditClose closes the editor.
    virtual void closing() {}
    void setInactive(bool inactive) { inactive_.store(inactive, std::memory_order_relaxed); }
    bool isInactive() const { return inactive_.load(std::memory_order_relaxed); }

    // ---- AEffEditor ----
    bool open(void* ptr) override;
    void close() override;
    // The host's editor idle: the queued host calls, then a tick.
    void idle() override;

    // ---- The editor's own operations, in order ----
    virtual void raiseJsonEvent(picojson::value value);
    virtual void raiseStoredJsonEvent();
    virtual void raiseConstJsonEvent(const picojson::value& value);
    virtual void raiseStoredConstJsonEvent();
    // A new VstEditorFrame of that rectangle; a derived editor may make another frame, or none.
    virtual VSTGUI::CFrame* createFrame(const VSTGUI::CRect& rect, IEditedShell* plugin);

    // ---- CControlListener: the editor listens to nothing ----
    void valueChanged(VSTGUI::CControl* /*control*/) override {}

    // ---- The glue's host calls (deferred while a timer tick runs) ----
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;
    // The frame's new size reaches the host at the next tick (once).
    bool beforeSizeChange(const VSTGUI::CRect& newSize, const VSTGUI::CRect& oldSize) override;
    bool sizeWindow(std::int32_t width, std::int32_t height) override;

    // ---- The tick ----
    // A tick run by a main-timer entry: its host calls wait for the next host call.
    void timerIdle();
    // True while a timer tick runs: host calls go through deferHostCall.
    bool isDeferringHostCalls() const { return deferring_; }
    // Queues an automation of the host (audioMasterAutomate) for the next host call.
    void deferAutomate(std::int32_t index, float value);
    // Makes the queued host calls, in order; called by the shell at each host call.
    void flushDeferredHostCalls();
    std::size_t getDeferredHostCallCount() const { return deferred_.size(); }
    // Ticks run since construction.
    std::uint64_t getTickCount() const { return ticks_; }

    // ---- Messages ----
    // Queues a message to show as a notice at the next tick; never waits. Any thread.
    void postMessage(const MessageBoxRequest& request);
    // The same, unless the same message already waits there (kept while the editor was closed).
    void postMessageOnce(const MessageBoxRequest& request);
    // Keeps a message given while the editor is closed, to show when it next opens (the same text
    // once; kMaxKeptMessages at most). Any thread but the audio thread.
    void keepMessage(const MessageBoxRequest& request);
    // Takes a message that waits unshown (queued, or kept for the next opening) back: one that no
    // longer holds. Any thread but the audio thread.
    void withdrawMessage(const std::string& caption, const std::string& text);
    // The instance whose messages this editor keeps: its effect (ScopedMessageOwner).
    const void* messageOwner() const { return static_cast<const void*>(effect); }
    // Removes a notice (a click on it): off the modal stack, released.
    void dismissNotice(VSTGUI::CView* notice);

    // Open editors of the process (never below 0).
    static int getOpenEditorCount();

    IEditedShell* getPlugin() const { return plugin_; }
    VstEditorFrame* getEditorFrame() const;

    // ---- Main thread ----
    float lastModWheel = 0.0f;
    float lastPitchBend = 0.0f;
    bool midiActive = false; // the last MIDI-input activity raised
    bool closed = true;
    bool resizePending = false;
    picojson::value message{picojson::object()};

protected:
    // One tick: platform events, notices, the frame's idle, a pending resize, keyboard state and
    // wheels, then the invalidated areas are drawn.
    void tick(bool deferHostCalls);

private:
    struct HostCall {
        enum Kind { kBeginEdit, kEndEdit, kAutomate, kSizeWindow } kind;
        std::int32_t a;
        std::int32_t b;
        float value;
    };

    void onPatchBusy(const void* sender, const bool& busy);
    bool onTimer(void*& argument);
    void showQueuedMessages();
    // At open: the kept messages join the queue, and the count of those dropped waits for the
    // tick that shows them.
    void queueKeptMessages();
    // At close: what the queue still holds, and the count not yet shown, are kept again.
    void keepUnshownMessages();
    static std::string droppedMessagesText(std::size_t dropped);
    void pollEngine();
    void pollMidiActivity(LocalEvents* hub);
    void hostCall(const HostCall& call);

    IEditedShell* plugin_;
    std::atomic<bool> inactive_{false};
    // ---- Main thread ----
    bool deferring_ = false;
    // The tick is handing the window's events over (a pop-up's loop may tick again from inside).
    bool pumping_ = false;
    bool timerAdded_ = false;
    std::uint64_t ticks_ = 0;
    MainThread::TimePoint lastHostIdle_{};
    MainThread::TimePoint lastMidi_{};
    bool hostIdleSeen_ = false;
    std::vector<HostCall> deferred_;
    std::vector<VSTGUI::SharedPointer<VSTGUI::CView>> notices_;
    Delegate<VstEditor> timerDelegate_;
    // ---- Any thread, under messagesMutex_ ----
    std::mutex messagesMutex_;
    std::vector<MessageBoxRequest> messages_;
    std::vector<MessageBoxRequest> kept_;
    // Kept messages let go: counted while the editor is closed, then to show at the next tick.
    std::size_t keptDropped_ = 0;
    std::size_t droppedToShow_ = 0;
};

} // namespace Sunfold

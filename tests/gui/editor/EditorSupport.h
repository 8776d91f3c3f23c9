#pragma once
// What the editor tests share: a shell whose polls the test sets, an editor that counts its
// frames, and views that record what reaches them.
#include "framework/midi/KeyboardState.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/CView.h"
#include "gui/view/IDataPackage.h"
#include "tests/plugin/shell/TestShell.h"

#include <atomic>
#include <string>
#include <vector>

namespace EditorTest {

// A shell with an editor; the keyboard and wheels it answers are the test's.
class EditorShell : public ShellTest::TestShell {
public:
    using TestShell::TestShell;

    Sunfold::KeyboardState* getKeyboardState() override { return hasInstrument ? &keys : nullptr; }
    float getModWheel() override { return modWheel.load(); }
    float getPitchBend() override { return pitchBend.load(); }

    bool hasInstrument = true;
    Sunfold::KeyboardState keys;
    std::atomic<float> modWheel{0.0f};
    std::atomic<float> pitchBend{0.5f};
};

// The framework editor, counting the frames it made.
class CountingEditor : public Sunfold::VstEditor {
public:
    using VstEditor::VstEditor;

    VSTGUI::CFrame* createFrame(const VSTGUI::CRect& rect, Sunfold::IEditedShell* plugin) override
    {
        ++framesMade;
        return VstEditor::createFrame(rect, plugin);
    }
    int framesMade = 0;
};

// A view that records the presses, releases and drops that reach it.
class RecordingView : public VSTGUI::CView {
public:
    explicit RecordingView(const VSTGUI::CRect& rect) : CView(rect) { setWantsFocus(true); }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& /*where*/, const VSTGUI::CButtonState& buttons) override
    {
        presses.push_back(buttons);
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& /*where*/, const VSTGUI::CButtonState& buttons) override
    {
        releases.push_back(buttons);
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& /*where*/, const VSTGUI::CButtonState& /*b*/) override
    {
        ++entered;
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& /*where*/, const VSTGUI::CButtonState& /*b*/) override
    {
        ++exited;
        return VSTGUI::kMouseEventHandled;
    }
    std::int32_t onKeyDown(VSTGUI::KeyCode& key) override
    {
        keys.push_back(key);
        return 1;
    }
    bool onWheel(const VSTGUI::CPoint& /*where*/, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override
    {
        wheels.push_back({axis, distance, buttons});
        return true;
    }
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& /*where*/) override
    {
        for (std::uint32_t i = 0; i < drag->getCount(); ++i) {
            const void* bytes = nullptr;
            VSTGUI::IDataPackage::Type type;
            const std::uint32_t size = drag->getData(i, bytes, type);
            if (type == VSTGUI::IDataPackage::kFilePath)
                droppedPaths.emplace_back(static_cast<const char*>(bytes), size);
        }
        ++drops;
        return true;
    }

    std::vector<std::int32_t> presses;
    std::vector<std::int32_t> releases;
    std::vector<VSTGUI::KeyCode> keys;
    struct Wheel {
        VSTGUI::CMouseWheelAxis axis;
        float distance;
        std::int32_t buttons;
    };
    std::vector<Wheel> wheels;
    std::vector<std::string> droppedPaths;
    int entered = 0;
    int exited = 0;
    int drops = 0;
};

} // namespace EditorTest

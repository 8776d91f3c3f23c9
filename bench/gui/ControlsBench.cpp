// Redraw and gesture cost of the editor's controls: a full redraw of an 800 x 600 sheet holding
// 64 knobs, 32 faders, 32 buttons and 16 text boxes on a cairo image (goal: under 8 ms), and one
// knob drag step with the redraw it causes (goal: under 0.2 ms).
#include "gui/style/GuiProperties.h"
#include "gui/view/CBitmap.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "gui/widgets/CustomEditableVectorBox.h"
#include "gui/widgets/CustomFader.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/GenericCustomButton.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace VSTGUI;
using namespace Sunfold;

namespace {

// A skin folder with the sheet's style and a two-frame button strip.
class Sheet {
public:
    // Both files are on disk before the folder is handed to GuiProperties, so a style read from
    // then on finds them. The benchmarks declare a Sheet ahead of their ControlsSheet: the
    // controls read these styles while they are built, and the reverse order of destruction closes
    // the frame before the folder is removed.
    Sheet()
    {
        // The process id keeps two runs at the same time from writing to, or deleting, each
        // other's folder.
        root_ = std::filesystem::temp_directory_path() / ("krv-controls-bench-" + std::to_string(::getpid()));
        const std::filesystem::path skin = root_ / "skin";
        std::filesystem::create_directories(skin);
        // Two 24 x 24 frames, one above the other: rows 0 to 23 are grey and rows 24 to 47 orange.
        // The frame size matches the button rectangles that ControlsSheet sets.
        CBitmap strip(24, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 24; ++x)
                strip.setPixel(x, y, y < 24 ? CColor(60, 60, 60, 255) : CColor(220, 120, 40, 255));
        strip.writePng((skin / "button.png").string());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the folder is set below. The key prefixes knob, fader, button and text
        // must match the names passed to each control's constructor and configure().
        std::ofstream(skin / "controls.properties")
            << "knob.size = 44x44\nknob.discBackgroundColor = #303030\nknob.discFrameColor = #A0A0A0\n"
               "knob.discLineWidth = 1\nknob.arcColor = #FF8800\nknob.arcLineWidth = 3\nknob.arcInsetX = 3\n"
               "knob.arcInsetY = 3\nknob.markColor = #FFFFFF\nknob.markWidth = 2\nknob.markLength = 16\n"
               "knob.markLengthCoeff = 0.5\nknob.secondaryArcColor = #00AAFF\nknob.secondaryArcLineWidth = 2\n"
               "knob.secondaryArcInsetX = 8\nknob.secondaryArcInsetY = 8\n"
               "fader.size = 90x20\nfader.handleSize = 10x18\nfader.backgroundColor = #202020\n"
               "fader.borderColor = #808080\nfader.fillColor = #3080FF\nfader.handleBackgroundColor = #E0E0E0\n"
               "fader.handleBorderColor = #000000\n"
               "button.backgroundBitmap = button.png\n"
               "text.size = 90x20\ntext.backgroundColor = #101010\ntext.borderColor = #606060\n"
               "text.foregroundColor = #F0F0F0\ntext.radius = 4\ntext.font = arial-12\n";
        GuiProperties::setResourcesFolder(skin.string());
    }
    ~Sheet()
    {
        GuiProperties::setResourcesFolder("");
        // With an error code, a failed removal does not throw out of the destructor, which would
        // end the process.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

// An 800 x 600 frame: 64 knobs (8 rows of 8), 32 faders, 32 buttons and 16 text boxes.
struct ControlsSheet {
    // The four groups do not overlap, so each control shows in full: knobs end at x = 394, the
    // rest start at x = 410, with faders down to y = 195, buttons from 210 to 324 and text boxes
    // from 340 to 435.
    ControlsSheet()
    {
        frame = new CFrame(CRect(0, 0, 800, 600), &editor);
        frame->setBackgroundColor(CColor(20, 20, 20, 255));
        // The static_cast on the next line is unchecked and relies on kOffscreen being asked for
        // here.
        frame->open(nullptr, PlatformType::kOffscreen);
        platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
        const picojson::value none{picojson::object()};
        for (int i = 0; i < 64; ++i) {
            auto* k = new CustomKnob("knob");
            k->configure(none, "", "knob", nullptr);
            // Integer division gives the row and the remainder the column, at a 50 pixel pitch:
            // knob 10 lands at column 2, row 1, so at (100, 50).
            k->setViewSize(CRect(0, 0, 44, 44).offset((i % 8) * 50.0, (i / 8) * 50.0), false);
            // Taken from the view size, so it has to follow setViewSize(); the drag benchmark's
            // press depends on it.
            k->setMouseableArea(k->getViewSize());
            // Values run evenly from 0 for the first knob to 1 for the last, so the arcs differ in
            // length.
            k->setValue(static_cast<float>(i) / 63.0f);
            k->setSecondaryArcEnd(0.5f);
            frame->addView(k);
            knobs.push_back(k);
        }
        for (int i = 0; i < 32; ++i) {
            auto* f = new CustomFader("fader");
            f->configure(none, "", "fader", nullptr);
            f->setViewSize(CRect(0, 0, 90, 20).offset(410 + (i % 4) * 95.0, (i / 4) * 25.0), false);
            f->setMouseableArea(f->getViewSize());
            f->setValue(static_cast<float>(i) / 31.0f);
            frame->addView(f);
        }
        for (int i = 0; i < 32; ++i) {
            auto* b = new CustomButton("button");
            b->configure(none, "", "button", nullptr);
            b->setViewSize(CRect(0, 0, 24, 24).offset(410 + (i % 8) * 30.0, 210 + (i / 8) * 30.0), false);
            b->setMouseableArea(b->getViewSize());
            // Neighbouring buttons alternate between states 0 and 1, as the strip has two frames.
            b->setState(i % 2);
            frame->addView(b);
        }
        for (int i = 0; i < 16; ++i) {
            auto* t = new CustomEditableVectorBox("text");
            t->configure(none, "", "text", nullptr);
            t->setViewSize(CRect(0, 0, 90, 20).offset(410 + (i % 4) * 95.0, 340 + (i / 4) * 25.0), false);
            t->setMouseableArea(t->getViewSize());
            t->setText("Cutoff " + std::to_string(i * 100) + " Hz");
            frame->addView(t);
        }
        platform->render(true); // style sets, fonts and caches made once
    }
    // Members outlive the destructor's body, so the editor given to the frame is still there
    // during close().
    ~ControlsSheet() { frame->close(); }

    VSTGUIEditorInterface editor;
    CFrame* frame = nullptr;
    OffscreenPlatformFrame* platform = nullptr;
    std::vector<CustomKnob*> knobs;
};

void BM_FullRedrawOfTheControlsSheet(benchmark::State& state)
{
    Sheet sheet;
    ControlsSheet controls;
    for (auto _ : state) {
        controls.platform->render(true);
        benchmark::DoNotOptimize(controls.platform->getImage()->getPlatformBitmap());
    }
}
BENCHMARK(BM_FullRedrawOfTheControlsSheet)->Unit(benchmark::kMillisecond);

void BM_KnobDragStepWithRedraw(benchmark::State& state)
{
    Sheet sheet;
    ControlsSheet controls;
    // A drag on the first knob going up and down by one pixel per step.
    controls.platform->mouseDown(CPoint(22, 22), kLButton);
    // Without a started edit the loop would time moves that turn nothing. An error set before the
    // loop makes it run no iterations.
    if (!controls.knobs[0]->isEditing())
        state.SkipWithError("the press did not reach the knob");
    int y = 22;
    int direction = -1;
    for (auto _ : state) {
        // y starts at 22 and falls to -151, where the direction flips; it then rises to 23 and
        // flips again. Each turn is one step past the limit and the next step is back inside, so
        // the direction never flips twice in a row.
        y += direction;
        if (y < -150 || y > 22)
            direction = -direction;
        controls.platform->mouseMoved(CPoint(22, y), kLButton);
        controls.platform->render();
    }
    // Ends the drag before the controls are destroyed.
    controls.platform->mouseUp(CPoint(22, y), kLButton);
}
BENCHMARK(BM_KnobDragStepWithRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

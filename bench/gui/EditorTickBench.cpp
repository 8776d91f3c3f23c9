// The editor's tick, which runs on the host's thread at each idle call (goal: under 50 us with
// nothing to redraw), and a mouse move dispatched over the same 200 views.
#include "framework/thread/MainThread.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/CView.h"
#include "gui/view/OffscreenPlatformFrame.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

constexpr int kColumns = 20;
constexpr int kRows = 10;
constexpr int kCell = 30;

// An open editor whose frame holds 200 views in a grid, everything drawn once: on an image, or in
// a child window of the given X11 window.
struct OpenEditor {
    explicit OpenEditor(unsigned long window = 0)
    {
        VSTGUI::IPlatformFrame::setHeadless(window == 0);
        editor = new Sunfold::VstEditor(nullptr);
        static int image = 0;
        void* parent = window == 0 ? static_cast<void*>(&image) : reinterpret_cast<void*>(window);
        if (!editor->open(parent))
            throw std::runtime_error("the editor did not open");
        VSTGUI::CFrame* frame = editor->getFrame();
        frame->setSize(kColumns * kCell, kRows * kCell);
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
                frame->addView(new VSTGUI::CView(VSTGUI::CRect(column * kCell, row * kCell, (column + 1) * kCell - 2,
                                                               (row + 1) * kCell - 2)));
        editor->idle();
        editor->idle();
        platform = dynamic_cast<VSTGUI::OffscreenPlatformFrame*>(frame->getPlatformFrame());
    }
    ~OpenEditor()
    {
        editor->close();
        editor->forget();
    }
    Sunfold::VstEditor* editor;
    VSTGUI::OffscreenPlatformFrame* platform = nullptr;
};

void BM_EditorTickNothingDirty(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    OpenEditor open;
    const auto before = open.editor->getTickCount();
    for (auto _ : state)
        open.editor->idle();
    if (open.editor->getTickCount() - before != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a tick did not run");
    state.counters["views"] = static_cast<double>(open.editor->getFrame()->getNbViews());
}
BENCHMARK(BM_EditorTickNothingDirty)->Unit(benchmark::kMicrosecond);

// The benchmark's own connection to the X server, opened at the first call and kept until the
// process ends. An X server started without -noreset (as xvfb-run starts Xvfb) resets when its
// last client leaves and refuses connections while it does: closed after each call (the benchmark
// is called several times), the next call's XOpenDisplay would now and then find no display.
Display* keptDisplay()
{
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// The same tick in an X11 window (it also asks the connection for events): needs $DISPLAY.
void BM_EditorTickNothingDirtyX11(benchmark::State& state)
{
    Display* display = keptDisplay();
    if (display == nullptr) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kColumns * kCell,
                                              kRows * kCell, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    {
        Sunfold::MainThread::Lock lock;
        OpenEditor open(window);
        for (auto _ : state)
            open.editor->idle();
    }
    XDestroyWindow(display, window);
    XSync(display, False);
}
BENCHMARK(BM_EditorTickNothingDirtyX11)->Unit(benchmark::kMicrosecond);

void BM_EditorMouseMoveOverViews(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    OpenEditor open;
    int step = 0;
    for (auto _ : state) {
        const int cell = step++ % (kColumns * kRows);
        const VSTGUI::CPoint where((cell % kColumns) * kCell + 5, (cell / kColumns) * kCell + 5);
        benchmark::DoNotOptimize(open.platform->mouseMoved(where, 0));
    }
}
BENCHMARK(BM_EditorMouseMoveOverViews)->Unit(benchmark::kMicrosecond);

} // namespace

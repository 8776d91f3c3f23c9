// Redraw cost of the view layer: a full 800 × 600 frame of 200 views, each a filled and stroked
// box with one line of text and one film-strip frame, the mix the editor's panels draw. The goal
// is under 4 ms per full redraw on one core.
#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/CGraphicsPath.h"
#include "gui/view/OffscreenPlatformFrame.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace VSTGUI;

namespace {

// Holds the font and strip as raw pointers, so whoever creates the views must keep both alive
// until the frame is closed.
class BoxView : public CView {
public:
    // The index alone decides the look, so every run draws the same mix: index 7 gives strip frame
    // 7 % 5 = 2 and, as 7 % 3 is 1, a plain rectangle; every third box is rounded.
    BoxView(const CRect& r, CFontDesc* font, CBitmap* strip, int index)
        : CView(r), font_(font), strip_(strip), text_("Item " + std::to_string(index)), frame_(index % 5),
          rounded_(index % 3 == 0) {}

    void draw(CDrawContext* context) override
    {
        const CRect& r = getViewSize();
        context->setFillColor(CColor(40, 44, 52, 255));
        context->setFrameColor(CColor(200, 200, 200, 255));
        context->setLineWidth(1);
        if (rounded_) {
            context->setDrawMode(kAntiAliasing);
            SharedPointer<CGraphicsPath> path(context->createRoundRectGraphicsPath(r, 4), true);
            context->drawGraphicsPath(path.get(), CDrawContext::kPathFilled);
            context->drawGraphicsPath(path.get(), CDrawContext::kPathStroked);
        } else {
            context->setDrawMode(kAliasing);
            context->drawRect(r, kDrawFilledAndStroked);
        }
        const CRect icon(r.left + 2, r.top + 2, r.left + 18, r.top + 18);
        // Frames are stacked 16 pixels apart, so frame 2 starts at y = 32 and the last, 4, at 64,
        // which still fits the 80-pixel strip.
        context->drawBitmap(strip_, icon, CPoint(0, 16.0 * frame_));
        context->setFont(font_);
        context->setFontColor(kWhiteCColor);
        context->drawString(text_, CRect(r.left + 20, r.top, r.right, r.bottom), kLeftText);
        setDirty(false);
    }

private:
    CFontDesc* font_;
    CBitmap* strip_;
    std::string text_;
    int frame_;
    bool rounded_;
};

void BM_FullRedraw800x600With200Views(benchmark::State& state)
{
    SharedPointer<CFontDesc> font(new CFontDesc("arial", 12), true);
    SharedPointer<CBitmap> strip(new CBitmap(16, 80), true);
    // Red rises with the row and peaks at 79 * 3 = 237, so the cast to eight bits never wraps.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 16; ++x)
            strip->setPixel(x, y, CColor(static_cast<std::uint8_t>(y * 3), 120, 200, 255));

    auto* frame = new CFrame(CRect(0, 0, 800, 600), nullptr);
    frame->setBackgroundColor(CColor(20, 20, 20, 255));
    frame->open(nullptr, PlatformType::kOffscreen);
    // The downcast holds only because the frame was opened as kOffscreen just before.
    auto* platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    // 10 columns × 20 rows of 80 × 30 cells.
    for (int i = 0; i < 200; ++i) {
        // View 37 lands in column 7, row 3, at (560, 90); the integer division must come before
        // the multiplication to give whole rows.
        const double x = (i % 10) * 80.0;
        const double y = (i / 10) * 30.0;
        frame->addView(new BoxView(CRect(x + 2, y + 2, x + 78, y + 28), font.get(), strip.get(), i));
    }
    platform->render(true); // fonts and caches made once

    for (auto _ : state) {
        platform->render(true);
        benchmark::DoNotOptimize(platform->getImage()->getPlatformBitmap());
    }
    // Closed while font and strip are still in scope, since the views point to them.
    frame->close();
}
BENCHMARK(BM_FullRedraw800x600With200Views)->Unit(benchmark::kMillisecond);

// Times one changed view per iteration: a single box is invalidated, then render runs without the
// argument that the full redraw passes.
void BM_SmallInvalidationRedraw(benchmark::State& state)
{
    auto* frame = new CFrame(CRect(0, 0, 800, 600), nullptr);
    frame->open(nullptr, PlatformType::kOffscreen);
    auto* platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    SharedPointer<CFontDesc> font(new CFontDesc("arial", 12), true);
    SharedPointer<CBitmap> strip(new CBitmap(16, 80), true);
    std::vector<CView*> views;
    for (int i = 0; i < 200; ++i) {
        const double x = (i % 10) * 80.0;
        const double y = (i / 10) * 30.0;
        auto* view = new BoxView(CRect(x + 2, y + 2, x + 78, y + 28), font.get(), strip.get(), i);
        frame->addView(view);
        views.push_back(view);
    }
    // Draws everything once untimed, so the first iteration doesn't pay for the initial paint.
    platform->render(true);
    std::size_t next = 0;
    for (auto _ : state) {
        views[next]->invalid();
        // 37 shares no factor with 200, so the walk 0, 37, 74, 111, 148, 185, 22 reaches all 200
        // views before repeating.
        next = (next + 37) % views.size();
        platform->render();
    }
    frame->close();
}
BENCHMARK(BM_SmallInvalidationRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

// Style costs: a class read through a template across many layers, a per-name set fetch (goal
// under 0.2 µs), and a full 800 × 600 redraw of 200 boxes drawn from style sets: fill, frame and
// text font from the box set, a film-strip frame from the bitmap-box set (goal under 4 ms).
#include "framework/core/Executionner.h"
#include "gui/style/BitmapBoxProperties.h"
#include "gui/style/GenericCustomButtonProperties.h"
#include "gui/style/VectorBoxProperties.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace VSTGUI;
using namespace Sunfold;

namespace {

// The address of this pointer is a template argument of NamedObject, so it must be an object with
// static storage, not a literal. Its text must match the Bench prefix of the template key that
// BenchSkin writes.
const char* const BenchClassName = "Bench";

// A skin folder of `layers` style files: the template in the first, the template's value in
// the last, so that a class read walks every layer.
class BenchSkin {
public:
    // Needs at least one layer; with exactly one, the template and its value share a file. The
    // zero-padded names sort as text in index order, 000 to 099 for 100 layers, with zz-look after
    // them.
    explicit BenchSkin(int layers)
    {
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-stylebench-XXXXXX";
        // mkdtemp writes the unique suffix over the X characters in place, hence the mutable
        // string.
        if (!mkdtemp(base.data()))
            std::abort();
        root_ = base;
        const std::string skin = root_ + "/skin/";
        std::filesystem::create_directories(skin);
        for (int i = 0; i < layers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%03d.properties", i);
            std::ofstream out(skin + name);
            for (int k = 0; k < 20; ++k)
                out << "Filler" << i << ".key" << k << " = " << k << "\n";
            if (i == 0)
                out << "Bench.template = Base\n";
            // The value sits under Base, not Bench, so it is reached only through the template.
            // With 10 layers it goes into 009.properties.
            if (i == layers - 1)
                out << "Base.borderColor = #102030\n";
        }
        {
            // The enclosing block closes this file before the resources folder is set.
            std::ofstream out(skin + "zz-look.properties");
            out << "CustomClass.backgroundColor = #283040\nCustomClass.borderColor = #C8C8C8\n"
                   "CustomClass.foregroundColor = #FFFFFF\nCustomClass.font = arial-12\n"
                   "CustomClass.backgroundBitmap = strip.png\nknob1.backgroundBitmap.hover = strip.png\n";
        }
        // Five 16 x 16 frames stacked vertically, the tiles that StyledBox picks from. The red
        // ramp y * 3 peaks at 237 on row 79, so it fits in eight bits.
        CBitmap strip(16, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 16; ++x)
                strip.setPixel(x, y, CColor(static_cast<std::uint8_t>(y * 3), 120, 200, 255));
        strip.writePng(skin + "strip.png");
        destroyExecutionners();
        GuiProperties::setResourcesFolder(skin);
    }
    ~BenchSkin()
    {
        destroyExecutionners();
        GuiProperties::setResourcesFolder("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

// The argument is the number of layers. Magenta is the fallback colour: a broken lookup would
// still be timed and would not report an error.
void BM_ClassReadThroughTemplate(benchmark::State& state)
{
    BenchSkin skin(static_cast<int>(state.range(0)));
    using Bench = NamedObject<&BenchClassName>;
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::getProperty<CColor>("borderColor", kMagentaCColor));
}
BENCHMARK(BM_ClassReadThroughTemplate)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// Declared but not defined: it serves just as a type argument that gives this benchmark its own
// set type.
struct BenchButton;

void BM_PerNameSetFetch(benchmark::State& state)
{
    BenchSkin skin(10);
    const Named knob("knob1");
    using Set = GenericCustomButtonProperties<BenchButton>;
    // A first fetch outside the loop, so that the timed ones repeat a request already made for the
    // same name and variant.
    knob.getNamedProperties<Set>(VARIANT_HOVER);
    for (auto _ : state)
        benchmark::DoNotOptimize(knob.getNamedProperties<Set>(VARIANT_HOVER));
}
BENCHMARK(BM_PerNameSetFetch)->Unit(benchmark::kNanosecond);

// A box that draws the way a styled vector box does: everything from its class's sets.
class StyledBox : public CView {
public:
    StyledBox(const CRect& r, int index) : CView(r), text_("Item " + std::to_string(index)), frame_(index % 5) {}

    // Both sets are fetched on each draw, so the lookups are part of the redraw's measured cost.
    // The pointers are used unchecked, so a BenchSkin must be in place to supply the CustomClass
    // styles.
    void draw(CDrawContext* context) override
    {
        const AbstractVectorBoxProperties* box = selectVectorBoxProperties<&CustomClassName>(VARIANT_NONE);
        CBitmap* strip = selectBitmapBoxBitmap<&CustomClassName>(VARIANT_NONE);
        const CRect& r = getViewSize();
        context->setDrawMode(kAliasing);
        context->setFillColor(box->backgroundColor);
        context->setFrameColor(box->borderColor);
        context->setLineWidth(box->borderWidth);
        context->drawRect(r, kDrawFilledAndStroked);
        // The offset selects the film-strip frame: box 13 has frame 3, so its tile starts at y =
        // 48. The tile ends 18 pixels from the left edge and the text starts at 20.
        context->drawBitmap(strip, CRect(r.left + 2, r.top + 2, r.left + 18, r.top + 18), CPoint(0, 16.0 * frame_));
        context->setFont(box->font.get());
        context->setFontColor(box->foregroundColor);
        context->drawString(text_, CRect(r.left + 20, r.top, r.right, r.bottom), kLeftText);
        // Cleared once drawn, or the view would stay marked for redraw.
        setDirty(false);
    }

private:
    std::string text_;
    int frame_;
};

void BM_StyledFullRedraw800x600With200Boxes(benchmark::State& state)
{
    BenchSkin skin(10);
    auto* frame = new CFrame(CRect(0, 0, 800, 600), nullptr);
    frame->setBackgroundColor(CColor(20, 20, 20, 255));
    frame->open(nullptr, PlatformType::kOffscreen);
    auto* platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    for (int i = 0; i < 200; ++i) {
        // Ten columns of 80 by twenty rows of 30 fill the 800 x 600 frame exactly. Box 13 is in
        // column 3, row 1, so x = 240, y = 30 and its rectangle runs from (242, 32) to (318, 58),
        // leaving 4 pixels between neighbours.
        const double x = (i % 10) * 80.0;
        const double y = (i / 10) * 30.0;
        frame->addView(new StyledBox(CRect(x + 2, y + 2, x + 78, y + 28), i));
    }
    platform->render(true); // sets, fonts and bitmaps made once
    for (auto _ : state) {
        platform->render(true);
        benchmark::DoNotOptimize(platform->getImage()->getPlatformBitmap());
    }
    // Closed by hand while the skin, declared first, still exists.
    frame->close();
}
BENCHMARK(BM_StyledFullRedraw800x600With200Boxes)->Unit(benchmark::kMillisecond);

} // namespace

// Golden renders: one sheet per control family drawn headless from the fixture style and
// compared with the images in tests/gui/golden/. With one unreadable key per family (in the
// variant "broken" given to one item each) those items draw nothing and the rest still matches.
// Text is drawn in the DejaVu Sans file as an "@" face. KRV_UPDATE_GOLDEN=1 in the environment
// writes the images instead of comparing.
#include "ControlTestSupport.h"
#include "GoldenSupport.h"

#include "gui/view/FontFileSet.h"
#include "gui/widgets/AbstractPanel.h"
#include "gui/widgets/CustomDropDownMenu.h"
#include "gui/widgets/CustomFader.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/GenericCustomButton.h"
#include "gui/widgets/ScrollingContainer.h"

#include <cstdlib>
#include <cmath>

using namespace Sunfold;
using namespace VSTGUI;
using KrvTest::blank;
using KrvTest::expectGolden;

namespace {

// Draws sheets of controls and checks each one twice, once with the good style alone and once with
// a bad style file beside it. SetUp fills the skin folder with style files and generated images
// before a test builds its root and adds controls. A test may pass an item through breakItem,
// which records its rectangle as a mask, and ends in check, which renders, requires the masks to
// be blank and compares the rest. Both runs use the same image names, so a broken item that
// disturbs its neighbours shows as a difference.
const char* const kGoldenPanelClass = "panel";

class GoldenTest : public KrvTest::ControlTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // The text face is the DejaVu Sans file itself, whatever the system's font setup.
        ASSERT_TRUE(FontFileSet::instance().addFile(KrvTest::kDejaVuSansFile));
        const std::string fixtures = std::string(KRV_FIXTURES_DIR) + "/controls/";
        std::filesystem::create_directories(skinFolder());
        std::filesystem::copy_file(fixtures + "good.properties", skinFolder() + "controls.properties",
                                   std::filesystem::copy_options::overwrite_existing);
        // The bad file joins the good one instead of replacing it, so items without the variant
        // keep their good keys.
        if (broken())
            std::filesystem::copy_file(fixtures + "bad.properties", skinFolder() + "zz-bad.properties",
                                       std::filesystem::copy_options::overwrite_existing);
        makeStrips();
    }
    bool broken() const { return GetParam(); }

    // Strips and bitmaps drawn at test time.
    void makeStrips()
    {
        using KrvTest::writeStrip;
        writeStrip(skinFolder() + "two.png", 24, 24, {CColor(60, 60, 60), CColor(240, 160, 40)});
        writeStrip(skinFolder() + "twoHover.png", 24, 24, {CColor(90, 90, 120), CColor(255, 200, 90)});
        writeStrip(skinFolder() + "three.png", 24, 24, {CColor(60, 60, 60), CColor(40, 160, 240), CColor(240, 40, 80)});
        writeStrip(skinFolder() + "handle.png", 10, 20, {CColor(250, 250, 250)});
        CBitmap fill(100, 20);
        // Across the 100 columns red runs from 0 to 198 and blue from 200 down to 101, so both fit
        // a byte; a wider image would wrap red from x = 128 on.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                fill.setPixel(x, y, CColor(static_cast<std::uint8_t>(x * 2), 80, static_cast<std::uint8_t>(200 - x), 255));
        ASSERT_TRUE(fill.writePng(skinFolder() + "fill.png"));
        CBitmap texture(44, 44), lighting(44, 44);
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x) {
                // Squares of 4 pixels: (0, 0) gives 0 and is dark, (4, 0) gives 1 and is light,
                // (4, 4) gives 2 and is dark again.
                texture.setPixel(x, y, (x / 4 + y / 4) % 2 ? CColor(200, 200, 200, 255) : CColor(40, 40, 40, 255));
                const double d = std::hypot(x - 15.0, y - 15.0);
                // Alpha falls by 8 per pixel from 200 at (15, 15): 120 at distance 10, 0 from
                // distance 25 on. Without the max the far corner would be negative, which has no
                // defined conversion to an unsigned byte.
                lighting.setPixel(x, y, CColor(255, 255, 255, static_cast<std::uint8_t>(std::max(0.0, 200 - d * 8))));
            }
        ASSERT_TRUE(texture.writePng(skinFolder() + "texture.png"));
        ASSERT_TRUE(lighting.writePng(skinFolder() + "lighting.png"));
    }

    // The item breaks in the bad run: it reads its "broken" variant from then on.
    void breakItem(CustomPanelItem* item, std::vector<CRect>& masks)
    {
        // In the good run the masks stay empty, so check compares the whole sheet.
        if (!broken())
            return;
        item->variant = "broken";
        // The mask is the item's full view, so no neighbour may overlap an item that breaks: its
        // pixels would count as the broken item's.
        masks.push_back(item->getItemView()->getViewSize());
        item->refresh();
    }
    void check(const std::string& name, const std::vector<CRect>& masks)
    {
        const CBitmap& image = render();
        for (const CRect& r : masks)
            EXPECT_TRUE(blank(image, r)) << name << ": a broken item drew";
        // Masked pixels are skipped, yet the allowance is still taken from the full image: a 248 x
        // 60 sheet may differ in 29 pixels (0.002 * 14880 = 29.76, cut to an integer).
        expectGolden(image, name, masks);
    }
};

TEST_P(GoldenTest, Knobs)
{
    makeRoot("", 248, 60);
    std::vector<CRect> masks;
    const float values[] = {0.3f, 0.3f, 0.7f, 0.6f, 0.45f};
    const char* names[] = {"knobUni", "knobBi", "knobPointer", "knobSecondary", "knobTextured"};
    for (int i = 0; i < 5; ++i) {
        auto* k = add(new CustomKnob(names[i]), names[i]);
        if (i == 2)
            k->setKnobMode(2);
        k->setSecondaryArcStart(0.2f);
        k->setSecondaryArcEnd(0.8f);
        k->setValue(values[i]);
        if (i == 3)
            breakItem(k, masks);
    }
    check("knobs", masks);
}

TEST_P(GoldenTest, Faders)
{
    makeRoot("", 170, 110);
    std::vector<CRect> masks;
    add(new CustomFader("faderH"), "faderH")->setValue(0.4f);
    add(new CustomFader("faderV"), "faderV")->setValue(0.7f);
    auto* bi = add(new CustomFader("faderBi"), "faderBi");
    bi->setValue(0.25f);
    breakItem(bi, masks);
    add(new CustomFader("faderBitmap"), "faderBitmap")->setValue(0.6f);
    check("faders", masks);
}

TEST_P(GoldenTest, Buttons)
{
    makeRoot("", 100, 70);
    add(new CustomButton("b2off"), "b2off");
    add(new CustomButton("b2on"), "b2on")->setState(1);
    add(new CustomButton("b2hover"), "b2hover");
    // The move has to follow the adding of the third button, since a hover needs a view under the
    // pointer.
    move(70, 10, 0); // hovers the third
    add(new CustomButton("b3a"), "b3a");
    add(new CustomButton("b3b"), "b3b")->setState(1);
    add(new CustomButton("b3c"), "b3c")->setState(2);
    check("buttons", {});
}

TEST_P(GoldenTest, TextBoxes)
{
    makeRoot("", 200, 90);
    std::vector<CRect> masks;
    add(new CustomEditableVectorBox("textRect"), "textRect")->setText("Cutoff");
    auto* round = add(new CustomEditableVectorBox("textRound"), "textRound");
    round->setText("Resonance");
    breakItem(round, masks);
    add(new CustomEditableVectorBox("textEllipse"), "textEllipse")->setText("Drive");
    auto* selected = add(new CustomEditableVectorBox("textSelected"), "textSelected");
    selected->setText("On");
    selected->setValue(1.0f);
    add(new CustomEditableVectorBox("textTrim"), "textTrim")->setText("100 Hz");
    check("textboxes", masks);
}

TEST_P(GoldenTest, DropDownPanelAndScrollbars)
{
    makeRoot("", 200, 100);
    std::vector<CRect> masks;
    auto* drop = add(new CustomDropDownMenu("drop"), "drop", nullptr,
                     R"({"labels": ["Sine", "Saw", "Square"], "values": [0, 0.5, 1]})");
    drop->setValue(0.5f);
    breakItem(drop, masks);
    // The class name is passed as the address of a namespace-scope pointer because a string
    // literal cannot be a template argument.
    root_->addView(new Panel<&kGoldenPanelClass>());
    auto* scroll = add(new CustomScrollingContainer("scroll"), "scroll");
    scroll->setContainerSize(CRect(0, 0, 160, 120));
    scroll->setScroll(ScrollbarDirection::kVertical, 0.5f);
    check("misc", masks);
}

// The bool is what broken() returns; the name function makes the runs appear as Knobs/Good and
// Knobs/Broken.
INSTANTIATE_TEST_SUITE_P(Sheets, GoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Broken" : "Good"; });

} // namespace

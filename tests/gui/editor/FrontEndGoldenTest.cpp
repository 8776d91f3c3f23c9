// The product's front end as drawn offscreen: its golden image, knobs that draw nothing beside
// their disc, and texts that keep clear of their panel's edges and of each other.
#include "tests/gui/editor/ProductFrontEndSupport.h"
#include "tests/gui/widgets/GoldenSupport.h"

#include "gui/widgets/CustomEditableVectorBox.h"

#include <cmath>
#include <string>
#include <vector>

namespace FrontEndTest {
namespace {

using VSTGUI::CRect;

class ProductDrawing : public ProductFrontEnd {
protected:
    // A full render, copied.
    VSTGUI::SharedPointer<VSTGUI::CBitmap> snapshot()
    {
        platform()->render(true);
        const VSTGUI::CBitmap& image = *platform()->getImage();
        VSTGUI::SharedPointer<VSTGUI::CBitmap> copy(new VSTGUI::CBitmap(image.getWidth(), image.getHeight()), true);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                copy->setPixel(x, y, image.getPixel(x, y));
        return copy;
    }
    // What the view draws: the bounding box of the pixels that change when it is hidden (empty
    // when none do).
    CRect ink(VSTGUI::CView* view)
    {
        const VSTGUI::SharedPointer<VSTGUI::CBitmap> shown = snapshot();
        view->setVisible(false);
        const VSTGUI::SharedPointer<VSTGUI::CBitmap> hidden = snapshot();
        view->setVisible(true);
        CRect box;
        bool any = false;
        for (int y = 0; y < shown->getHeight(); ++y)
            for (int x = 0; x < shown->getWidth(); ++x) {
                if (shown->getPixel(x, y) == hidden->getPixel(x, y))
                    continue;
                const CRect pixel(x, y, x + 1, y + 1);
                if (any)
                    box.unite(pixel);
                else
                    box = pixel;
                any = true;
            }
        return box;
    }
    // The text items of a panel, in the order it holds them.
    std::vector<Sunfold::CustomEditableVectorBox*> textsOf(VSTGUI::CViewContainer& panel) const
    {
        std::vector<Sunfold::CustomEditableVectorBox*> texts;
        for (std::size_t i = 0; i < panel.getNbViews(); ++i)
            if (auto* text = dynamic_cast<Sunfold::CustomEditableVectorBox*>(panel.getView(i)))
                texts.push_back(text);
        return texts;
    }
};

TEST_F(ProductDrawing, TheFrontEndMatchesItsGoldenImage)
{
    for (int i = 0; i < 3; ++i)
        hostIdle();
    platform()->render(true);
    KrvTest::expectGolden(*platform()->getImage(), "frontend");
}

TEST_F(ProductDrawing, AKnobDrawsNothingBesideItsDisc)
{
    for (const char* name : {"knob.level", "knob.click", "knob.wahmanual"}) {
        SCOPED_TRACE(name);
        VSTGUI::CView* knob = item(name);
        ASSERT_NE(knob, nullptr);
        const CRect r = inFrame(knob);
        ASSERT_TRUE(r.rectInside(ink(knob))) << "it draws, inside its square";
        // Every pixel it changes lies on the disc inscribed in its square.
        const VSTGUI::SharedPointer<VSTGUI::CBitmap> shown = snapshot();
        knob->setVisible(false);
        const VSTGUI::SharedPointer<VSTGUI::CBitmap> hidden = snapshot();
        knob->setVisible(true);
        const double radius = r.getWidth() / 2;
        for (int y = static_cast<int>(r.top); y < static_cast<int>(r.bottom); ++y)
            for (int x = static_cast<int>(r.left); x < static_cast<int>(r.right); ++x) {
                const double dx = x + 0.5 - (r.left + radius), dy = y + 0.5 - (r.top + radius);
                if (std::hypot(dx, dy) > radius + 0.5) {
                    EXPECT_EQ(shown->getPixel(x, y), hidden->getPixel(x, y)) << "at (" << x << ", " << y << ")";
                }
            }
    }
}

TEST_F(ProductDrawing, EveryTextKeepsClearOfItsPanelsEdgesAndOfTheOtherTexts)
{
    constexpr double kMargin = 6; // pixels between a text's ink and its panel's edge
    constexpr double kGap = 2;    // pixels between the inks of two texts
    for (const char* name : {"knobPanel", "switchPanel", "keyboardPanel"}) {
        SCOPED_TRACE(name);
        auto* panel = dynamic_cast<VSTGUI::CViewContainer*>(item(name));
        ASSERT_NE(panel, nullptr);
        CRect inside = inFrame(panel);
        inside.inset(kMargin, kMargin);
        std::vector<std::pair<std::string, CRect>> inks;
        for (Sunfold::CustomEditableVectorBox* text : textsOf(*panel)) {
            SCOPED_TRACE(text->getStyleName());
            const CRect drawn = ink(text);
            ASSERT_FALSE(drawn.isEmpty()) << "it shows something";
            EXPECT_TRUE(inside.rectInside(drawn)) << "ink from (" << drawn.left << ", " << drawn.top << ") to ("
                                                  << drawn.right << ", " << drawn.bottom << ")";
            for (const auto& [other, box] : inks) {
                CRect apart = box;
                apart.inset(-kGap, -kGap);
                EXPECT_FALSE(apart.rectOverlap(drawn)) << "touches " << other;
            }
            inks.emplace_back(text->getStyleName(), drawn);
        }
        EXPECT_GE(inks.size(), 2u);
    }
}

} // namespace
} // namespace FrontEndTest

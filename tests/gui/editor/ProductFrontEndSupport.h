#pragma once
// The product's own front end, open over the packed product content: handles on its items by
// name, their rectangles in the editor, which frame of its strip a knob shows (found by comparing
// the rendered knob with each frame of the strip), and the parameters' display texts.
#include "tests/gui/editor/FrontEndSupport.h"

#include "gui/style/GuiProperties.h"
#include "gui/view/CBitmap.h"

#include <string>

namespace FrontEndTest {

class ProductFrontEnd : public FrontEndFixture {
protected:
    static constexpr int kKnobFrames = 101;

    void SetUp() override
    {
        FrontEndFixture::SetUp();
        makeProduct(PRODUCT_ARCHIVE);
        ASSERT_TRUE(openEditor());
        ASSERT_NE(ui(), nullptr);
    }

    // The index of a host parameter by its id (the engine's global of that name).
    std::int32_t indexOf(const std::string& id) { return std::stoi(eval(id)); }
    // The only item of that name, or none.
    Sunfold::CustomPanelItem* panelItem(const std::string& name) const
    {
        const auto items = ui()->getControls(name);
        return items.size() == 1 ? items.front() : nullptr;
    }
    VSTGUI::CView* item(const std::string& name) const
    {
        Sunfold::CustomPanelItem* found = panelItem(name);
        return found ? found->getItemView() : nullptr;
    }
    // A view's rectangle in the editor's coordinates.
    static VSTGUI::CRect inFrame(VSTGUI::CView* view)
    {
        VSTGUI::CRect r = view->getViewSize();
        VSTGUI::CPoint topLeft(r.left, r.top);
        view->getParentView()->localToFrame(topLeft);
        return VSTGUI::CRect(topLeft.x, topLeft.y, topLeft.x + r.getWidth(), topLeft.y + r.getHeight());
    }
    static VSTGUI::CPoint centreInFrame(VSTGUI::CView* view)
    {
        const VSTGUI::CRect r = inFrame(view);
        return VSTGUI::CPoint(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
    }

    // The frame of the knob strip that the rendered knob shows: the one whose opaque pixels all
    // appear unchanged in the image; -1 when none or several do.
    static int shownFrame(const VSTGUI::CBitmap& image, VSTGUI::CView* knob)
    {
        const VSTGUI::CBitmap* strip = Sunfold::GuiProperties::instance()->loadBitmap("knob.png");
        if (strip == nullptr)
            return -1;
        const VSTGUI::CRect r = inFrame(knob);
        const int w = strip->getWidth();
        const int h = strip->getHeight() / kKnobFrames;
        int found = -1;
        for (int frame = 0; frame < kKnobFrames; ++frame) {
            bool same = true;
            for (int y = 0; y < h && same; ++y)
                for (int x = 0; x < w && same; ++x) {
                    const VSTGUI::CColor art = strip->getPixel(x, frame * h + y);
                    if (art.alpha == 255)
                        same = image.getPixel(static_cast<int>(r.left) + x, static_cast<int>(r.top) + y) == art;
                }
            if (same) {
                if (found >= 0)
                    return -1;
                found = frame;
            }
        }
        return found;
    }
    // The strip frame a value shows (101 frames).
    static int frameOf(float value) { return static_cast<int>(100.0f * value + 0.5f); }

    // The parameter's display text for a value, as the host asks it after a block has run.
    std::string textAt(std::int32_t index, float value)
    {
        effect()->setParameter(effect(), index, value);
        process(effect(), 32);
        char text[64] = {};
        dispatch(effect(), effGetParamDisplay, index, 0, text);
        return text;
    }
};

} // namespace FrontEndTest

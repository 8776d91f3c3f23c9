// A style text that cannot be read, met while a view draws: the view draws nothing that frame,
// its siblings draw, and the user sees the error once as a "Style Error", however often the view
// is drawn.
#include "StyleTestSupport.h"

#include "gui/style/VectorBoxProperties.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/ViewFailure.h"
#include "support/MessageCapture.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Fills itself with its class's plain box set, as a vector box does.
class StyledView : public CView {
public:
    using CView::CView;
    void draw(CDrawContext* context) override
    {
        const AbstractVectorBoxProperties* box = selectVectorBoxProperties<&CustomClassName>(VARIANT_NONE);
        context->setFillColor(box->backgroundColor);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
};

class PlainView : public CView {
public:
    using CView::CView;
    void draw(CDrawContext* context) override
    {
        context->setFillColor(kBlueCColor);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
};

class StyleErrorReportTest : public KrvTest::StyleTest {};

TEST_F(StyleErrorReportTest, UnreadableStyleIsReportedOncePerText)
{
    skinFile("bad.properties", "CustomClass.backgroundColor = #FF0000\nCustomClass.radius = abc\n");
    resetStyleErrorReports();
    KrvTest::MessageCapture capture;
    auto* frame = new CFrame(CRect(0, 0, 20, 10), nullptr);
    frame->open(nullptr, PlatformType::kOffscreen);
    auto* platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    frame->addView(new StyledView(CRect(0, 0, 10, 10)));
    frame->addView(new PlainView(CRect(10, 0, 20, 10)));
    platform->render(true);
    platform->render(true);
    EXPECT_EQ(platform->getImage()->getPixel(15, 5), kBlueCColor);
    EXPECT_NE(platform->getImage()->getPixel(5, 5), kRedCColor);
    frame->close();

    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Style Error");
    EXPECT_NE(messages[0].text.find("CustomClass.radius"), std::string::npos);
}

} // namespace

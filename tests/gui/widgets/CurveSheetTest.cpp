// A sheet of waveform views rendered and compared with a stored picture (small differences of
// antialiasing allowed): fill with gradient, axes, active area, name, play head, stereo bands
// with both envelopes, and a view whose curve style cannot be read, which draws nothing.
// KRV_UPDATE_GOLDEN=1 writes the picture instead of comparing.
#include "WidgetTestSupport.h"

#include "framework/thread/MainThread.h"
#include "gui/widgets/CustomWaveformDisplayer.h"
#include "support/DisplayFixtures.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Sunfold;
using namespace VSTGUI;

namespace {

const std::string kFixtures = KRV_CURVE_FIXTURES;

// The view as its own source of a stereo pair: a slow sine left, a faster one right.
class StereoWaveform : public Krv::CustomWaveformDisplayer {
public:
    using CustomWaveformDisplayer::CustomWaveformDisplayer;
    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int) override { return "Stereo"; }
    SampleProvider* getWaveformProvider(int, int points, int) override
    {
        std::vector<float> values;
        for (int i = 0; i < points; ++i) {
            const double t = static_cast<double>(i) / points;
            values.push_back(static_cast<float>(0.8 * std::sin(2.0 * M_PI * t)));
            values.push_back(static_cast<float>(0.6 * std::sin(6.0 * M_PI * t)));
        }
        return new KrvTest::VectorSampleProvider(std::move(values), 2);
    }
};

class CurveSheetTest : public KrvTest::WidgetTest {
protected:
    MainThread::Lock mainThread_;

    // Configures a view (its place comes from the sheet) and adds it.
    void place(Krv::CustomWaveformDisplayer* view, const std::string& name)
    {
        view->configure(picojson::value(), "", name, nullptr);
        ASSERT_TRUE(frame_->addView(view));
    }

    CBitmap& renderSheet()
    {
        destroyExecutionners();
        skinFile("sheet.properties", KrvTest::readBytes(kFixtures + "/sheet.properties"));
        openFrame(400, 200);
        auto* demo = new Krv::CustomWaveformDisplayer("demo");
        place(demo, "demo");
        demo->setActiveAreaStartSample(48);
        demo->setActiveAreaEndSample(95);
        demo->setPlayHead(150);
        place(new StereoWaveform("stereo"), "stereo");
        place(new Krv::CustomWaveformDisplayer("broken"), "broken");
        return render();
    }
};

TEST_F(CurveSheetTest, MatchesTheStoredPicture)
{
    CBitmap& image = renderSheet();
    const std::string golden = kFixtures + "/sheet.png";
    if (std::getenv("KRV_UPDATE_GOLDEN")) {
        ASSERT_TRUE(image.writePng(golden));
        GTEST_SKIP() << "written " << golden;
    }
    CBitmap expected(golden);
    ASSERT_EQ(expected.getWidth(), image.getWidth()) << golden;
    ASSERT_EQ(expected.getHeight(), image.getHeight());
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            const CColor a = image.getPixel(x, y);
            const CColor b = expected.getPixel(x, y);
            const int d = std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue),
                                    std::abs(a.alpha - b.alpha)});
            differing += d > 24 ? 1 : 0;
        }
    }
    EXPECT_LE(differing, image.getWidth() * image.getHeight() / 200) << "more than 0.5 % of the pixels differ";

    // The broken view draws nothing at all; the others are drawn.
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(image.getPixel(x, y).alpha, 0) << x << "," << y;
    EXPECT_EQ(image.getPixel(150, 50).alpha, 255);
    EXPECT_EQ(image.getPixel(300, 50).alpha, 255);
}

} // namespace

// The worked example package's panel under real X input (XTest on an Xvfb of the test's own), the
// package made whole and installed as its docs tell (ExamplePackage.h), the product library loaded
// by the render host's plug-in loader: a click on the panel's button reaches the package's script,
// which loads its preset (the package's hook then builds the Bell), the label its timer updates
// follows, a drag on the knob turns the Bell's filter, and a second click brings the Clavinet
// back; the product's front end is there beside the panel. Items are found where the example's
// look and the product's put them.
#include "tests/gui/editor/XTestSupport.h"

#include "ExamplePackage.h"
#include "framework/json/Json.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

// The product's editor draws text through fontconfig and cairo, whose caches live as long as the
// process, not the product library; LeakSanitizer counts them once the library is unloaded.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

namespace XTestInput {
namespace {

class BellPanel : public ProductEditor {
protected:
    void SetUp() override
    {
        ProductEditor::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(PluginTest::packExamplePackage(dataRoot_->path() + "/Wrenfield/Plinkette 2/Bell.krvz"));
        const auto look = readLook(PluginTest::examplePackageFolder() + "/ui/bell.properties");
        const auto panel = pairOf(look.at("bell.panel.position"));
        const auto at = [&](const std::string& item) {
            const auto p = pairOf(look.at(item + ".position"));
            return std::pair<int, int>{panel.first + p.first, panel.second + p.second};
        };
        button_ = at("bell.on");
        knob_ = at("bell.tone");
        knobSize_ = pairOf(look.at("bell.tone.size"));
        label_ = at("bell.status");
        labelSize_ = pairOf(look.at("bell.status.size"));
        const auto productLook = readLook(PluginTest::examplePackageFolder() + "/../../product/ui/look.properties");
        title_ = pairOf(productLook.at("title.position"));
        titleSize_ = pairOf(productLook.at("title.size"));
    }

    // The instrument's state, parsed.
    picojson::value state()
    {
        const std::vector<char> bytes = plugin_->getState();
        picojson::value v;
        picojson::parse(v, std::string(bytes.begin(), bytes.end()));
        return v;
    }
    // The uids of the state's layers' modules, and the instrument's effects.
    std::vector<std::string> uids()
    {
        std::vector<std::string> found;
        const picojson::value s = state();
        const auto add = [&](const picojson::value& list) {
            if (list.is<picojson::array>())
                for (const picojson::value& m : list.get<picojson::array>())
                    if (m.get("uid").is<std::string>())
                        found.push_back(m.get("uid").get<std::string>());
        };
        add(s.get("fxs").get("a"));
        if (s.get("layers").is<picojson::array>())
            for (const picojson::value& layer : s.get("layers").get<picojson::array>()) {
                add(layer.get("oscs"));
                add(layer.get("fxs").get("a"));
            }
        return found;
    }
    bool holds(const std::string& uid)
    {
        const std::vector<std::string> all = uids();
        return std::find(all.begin(), all.end(), uid) != all.end();
    }
    // The Bell filter's "Cutoff" (its parameter 5) in the state; -1 without the filter.
    double cutoff()
    {
        const picojson::value s = state();
        if (!s.get("layers").is<picojson::array>())
            return -1.0;
        for (const picojson::value& layer : s.get("layers").get<picojson::array>()) {
            const picojson::value& fxs = layer.get("fxs").get("a");
            if (!fxs.is<picojson::array>())
                continue;
            for (const picojson::value& fx : fxs.get<picojson::array>())
                if (fx.get("uid").is<std::string>() && fx.get("uid").get<std::string>() == "Bell.tone")
                    return fx.get("parameters").get(5).to_double(-1.0);
        }
        return -1.0;
    }
    // A part of the host's window (0xRRGGBB pixels).
    std::vector<unsigned long> pixels(std::pair<int, int> at, std::pair<int, int> size)
    {
        std::vector<unsigned long> result;
        XImage* image = XGetImage(host_,
                                  parent_,
                                  at.first,
                                  at.second,
                                  static_cast<unsigned>(size.first),
                                  static_cast<unsigned>(size.second),
                                  AllPlanes,
                                  ZPixmap);
        if (image == nullptr)
            return result;
        for (int y = 0; y < size.second; ++y)
            for (int x = 0; x < size.first; ++x)
                result.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return result;
    }
    std::vector<unsigned long> label() { return pixels(label_, labelSize_); }
    void clickButton()
    {
        const Box box = rootBox(host_, parent_);
        clickAt(host_,
                box.x + button_.first + PluginTest::kBellButtonWidth / 2,
                box.y + button_.second + PluginTest::kBellButtonHeight / 2);
    }

    std::pair<int, int> button_, knob_, knobSize_, label_, labelSize_, title_, titleSize_;
};

TEST_F(BellPanel, AClickOnItsButtonLoadsTheBellWhoseLabelAndKnobFollow)
{
    openEditor();
    ASSERT_TRUE(holds("clav")) << "the product's Clavinet plays first";
    const std::vector<unsigned long> clavinetLabel = settledPicture([&] { return label(); });
    // The package wraps the product's "main": the product's front end is there, its title drawn
    // (the row through the title's middle crosses its letters; the background changes by rows).
    const std::vector<unsigned long> title =
        pixels({title_.first, title_.second + titleSize_.second / 2}, {titleSize_.first, 1});
    EXPECT_TRUE(std::any_of(title.begin(), title.end(), [&](unsigned long p) { return p != title.front(); }))
        << "the product's title is not drawn";

    clickButton();
    EXPECT_TRUE(idleUntil([&] { return holds("Bell.sampler"); })) << "the click did not load the Bell";
    EXPECT_FALSE(holds("clav"));
    EXPECT_TRUE(idleUntil([&] { return label() != clavinetLabel; })) << "the label still shows the Clavinet";
    const double before = cutoff();
    EXPECT_GE(before, 0.0);

    // Up from the knob's middle: a larger cutoff.
    const Box box = rootBox(host_, parent_);
    const int x = box.x + knob_.first + knobSize_.first / 2;
    const int y = box.y + knob_.second + knobSize_.second / 2;
    moveTo(host_, x, y);
    button(host_, 1, true);
    for (int step = 1; step <= 10; ++step) {
        moveTo(host_, x, y - 4 * step);
        idle();
    }
    button(host_, 1, false);
    EXPECT_TRUE(idleUntil([&] { return cutoff() > before; })) << "the knob left the filter at " << before;

    clickButton();
    EXPECT_TRUE(idleUntil([&] { return holds("clav") && !holds("Bell.sampler"); }))
        << "the second click did not bring the Clavinet back";
    EXPECT_TRUE(idleUntil([&] { return label() == clavinetLabel; })) << "the label did not follow";
}

} // namespace
} // namespace XTestInput

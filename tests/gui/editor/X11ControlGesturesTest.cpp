// The product's controls under a real hand (XTest on an Xvfb of each test's own, the product
// library loaded by the render host's plug-in loader): a click seldom ends where it began, and a
// control moves only under its own press. A Ctrl-click that slips a pixel or five resets its knob
// alone; a click on a switch or on the editor's notice slid over knobs turns none of them; a knob
// dragged onto other controls moves itself only. The host hears each change once, inside one begin
// and end edit where the gesture has one. Items are found where the product's look puts them.
#include "tests/gui/editor/XTestSupport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace XTestInput {
namespace {

// The host parameters of the product's controls used here (content/product/parameters.json).
constexpr int kLevel = 1, kBrightness = 4, kDamping = 5, kPickupAB = 8, kClick = 10, kWahRange = 14;
// The sizes of the product's knob and switch art (tools/uistrips).
constexpr int kKnobSize = 48;
constexpr int kSwitchWidth = 40, kSwitchHeight = 20;

using Calls = std::vector<std::string>;

class ControlGestures : public ProductEditor {
protected:
    void SetUp() override
    {
        ProductEditor::SetUp();
        look_ = readLook(PRODUCT_UI "/look.properties");
    }

    // The product playing its initial preset (the resume loads it), its editor open; what
    // `prepare` does comes before the resume.
    void openProduct(const std::function<void(Minihost::PluginInstance&)>& prepare = {})
    {
        openEditor({}, [&](Minihost::PluginInstance& plugin) {
            if (prepare)
                prepare(plugin);
            plugin.resume();
        });
        settle();
        window_ = rootBox(host_, parent_);
    }

    // The middle of an item of a panel, on the screen.
    std::pair<int, int> middle(const std::string& item, const std::string& panel, int width, int height) const
    {
        const auto at = pairOf(look_.at(item + ".position"));
        const auto origin = pairOf(look_.at(panel + ".position"));
        return {window_.x + origin.first + at.first + width / 2, window_.y + origin.second + at.second + height / 2};
    }
    std::pair<int, int> knob(const std::string& id) const
    {
        return middle("knob." + id, "knobPanel", kKnobSize, kKnobSize);
    }

    // The pointer moved to the point in steps of `step` pixels along each axis.
    void slideTo(std::pair<int, int>& at, std::pair<int, int> to, int step = 2)
    {
        while (at != to) {
            const auto toward = [step](int from, int target) {
                return from < target ? std::min(from + step, target) : std::max(from - step, target);
            };
            at = {toward(at.first, to.first), toward(at.second, to.second)};
            moveTo(host_, at.first, at.second);
        }
    }

    // The editor's pixels around a point of the screen, once its drawing has settled.
    std::vector<unsigned long> around(std::pair<int, int> at)
    {
        return settledPicture([&] {
            std::vector<unsigned long> result;
            XImage* image = XGetImage(
                host_, parent_, at.first - window_.x - 20, at.second - window_.y - 10, 40, 20, AllPlanes, ZPixmap);
            if (image == nullptr)
                return result;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 40; ++x)
                    result.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
            return result;
        });
    }

    float value(int index) { return plugin_->effect()->getParameter(plugin_->effect(), index); }
    void hostSets(int index, float v)
    {
        plugin_->setParameter(index, v);
        settle();
    }

    // The host's edit calls since the count given, as text: "Begin(1)", "Automate(1, 0.5)", "End(1)".
    Calls callsSince(std::size_t before) const
    {
        Calls out;
        const auto all = plugin_->host().parameterCalls();
        for (std::size_t i = before; i < all.size(); ++i) {
            const auto& c = all[i];
            const std::string index = std::to_string(c.index);
            if (c.opcode == audioMasterBeginEdit)
                out.push_back("Begin(" + index + ")");
            else if (c.opcode == audioMasterEndEdit)
                out.push_back("End(" + index + ")");
            else
                out.push_back("Automate(" + index + ", " + number(c.value) + ")");
        }
        return out;
    }
    std::size_t callCount() const { return plugin_->host().parameterCalls().size(); }
    static std::string number(float v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return text;
    }

    // The release and what follows it reach the plug-in: the host idles until the calls the
    // gesture makes stop coming.
    void settleCalls()
    {
        std::size_t count = callCount();
        for (int quiet = 0; quiet < 5;) {
            idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            quiet = callCount() == count ? quiet + 1 : 0;
            count = callCount();
        }
        settle();
    }

    std::map<std::string, std::string> look_;
    Box window_;
};

// A Ctrl-click on Level whose pointer slips 1 to 5 pixels (one pixel at a time, each way) before
// the release: Level holds its default, and the host hears one begin edit, the default, one end
// edit, as for a Ctrl-click that does not slip.
TEST_F(ControlGestures, ACtrlClickThatSlipsResetsItsKnobInOneEdit)
{
    openProduct();
    const std::pair<int, int> level = knob("level");
    const auto ctrlClick = [&](int dx, int dy, int pixels) {
        std::pair<int, int> at = level;
        moveTo(host_, at.first, at.second);
        idle();
        keyEvent(host_, XK_Control_L, true);
        button(host_, 1, true);
        for (int i = 1; i <= pixels; ++i)
            moveTo(host_, level.first + dx * i, level.second + dy * i);
        button(host_, 1, false);
        keyEvent(host_, XK_Control_L, false);
        settleCalls();
    };

    hostSets(kLevel, 0.3f);
    std::size_t before = callCount();
    ctrlClick(0, 0, 0);
    const float byDefault = value(kLevel);
    ASSERT_NE(byDefault, 0.3f) << "the Ctrl-click reset nothing";
    const Calls reset = {"Begin(1)", "Automate(1, " + number(byDefault) + ")", "End(1)"};
    ASSERT_EQ(callsSince(before), reset);

    struct Slip {
        int dx, dy;
    };
    for (const Slip slip : {Slip{0, -1}, Slip{1, 0}, Slip{-1, 1}, Slip{1, 1}, Slip{-1, -1}}) {
        for (int pixels = 1; pixels <= 5; ++pixels) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels by (" + std::to_string(slip.dx) + ", " +
                         std::to_string(slip.dy) + ")");
            hostSets(kLevel, 0.3f);
            before = callCount();
            ctrlClick(slip.dx, slip.dy, pixels);
            EXPECT_EQ(value(kLevel), byDefault);
            EXPECT_EQ(callsSince(before), reset);
        }
    }
}

// A press that turns no knob, then the button held across two knobs and released on the second:
// neither knob moves and the host hears of neither. The press is on Pickup Mode AB's switch (which
// switches as it is pressed) or on the notice over the editor (which closes as it is pressed).
TEST_F(ControlGestures, AClickOnASwitchOrTheNoticeSlidOverTwoKnobsTurnsNeither)
{
    struct Case {
        const char* what;
        bool notice;
        const char* first;
        const char* second;
    };
    for (const Case& c :
         {Case{"the switch", false, "click", "damping"}, Case{"the notice", true, "wahrange", "damping"}}) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, int> index = {{"click", kClick}, {"damping", kDamping}, {"wahrange", kWahRange}};
        // A project whose preset this machine lacks: the editor opens on the message that says so.
        const std::string refused = R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})";
        openProduct([&](Minihost::PluginInstance& plugin) {
            if (c.notice)
                plugin.setState(std::vector<char>(refused.begin(), refused.end()));
        });
        hostSets(index.at(c.first), 0.75f);
        hostSets(index.at(c.second), 0.4f);
        const float pickup = value(kPickupAB);

        std::pair<int, int> at = c.notice ? std::pair<int, int>{window_.x + width_ / 2, window_.y + height_ / 2}
                                          : middle("switch.pickupab", "switchPanel", kSwitchWidth, kSwitchHeight);
        moveTo(host_, at.first, at.second);
        idle();
        const std::vector<unsigned long> pressed = around(at);
        const std::size_t before = callCount();
        button(host_, 1, true);
        idle();
        EXPECT_NE(around(at), pressed) << "the press neither switched the switch nor closed the notice";
        slideTo(at, knob(c.first));
        idle();
        slideTo(at, knob(c.second));
        button(host_, 1, false);
        settleCalls();

        EXPECT_EQ(value(index.at(c.first)), 0.75f) << c.first;
        EXPECT_EQ(value(index.at(c.second)), 0.4f) << c.second;
        if (c.notice) {
            EXPECT_EQ(callsSince(before), Calls{});
            EXPECT_EQ(value(kPickupAB), pickup);
        } else {
            const float switched = pickup < 0.5f ? 1.0f : 0.0f;
            EXPECT_EQ(value(kPickupAB), switched);
            EXPECT_EQ(callsSince(before), (Calls{"Begin(8)", "Automate(8, " + number(switched) + ")", "End(8)"}));
        }
        dispatch(effEditClose);
        editorOpen_ = false;
        plugin_.reset();
        XDestroyWindow(host_, parent_);
        parent_ = 0;
    }
}

// Brightness pressed and dragged right onto Damping, then down onto Wah Range, released there:
// Brightness moves by the drag's distance (86 pixels right, 96 down: 10 pixels' worth down, 0.005
// a pixel) inside one edit; the knobs it crossed keep their values and the host hears nothing of
// them.
TEST_F(ControlGestures, AKnobDraggedOntoOtherControlsMovesItselfOnly)
{
    openProduct();
    hostSets(kBrightness, 0.4f);
    hostSets(kDamping, 0.6f);
    hostSets(kWahRange, 0.2f);
    std::pair<int, int> at = knob("brightness");
    ASSERT_EQ(knob("damping").first - at.first, 86);
    ASSERT_EQ(knob("wahrange").second - knob("damping").second, 96);
    moveTo(host_, at.first, at.second);
    idle();
    const std::size_t before = callCount();
    button(host_, 1, true);
    idle();
    slideTo(at, knob("damping"));
    idle();
    slideTo(at, knob("wahrange"));
    button(host_, 1, false);
    settleCalls();

    EXPECT_NEAR(value(kBrightness), 0.35f, 1e-6f);
    EXPECT_EQ(value(kDamping), 0.6f);
    EXPECT_EQ(value(kWahRange), 0.2f);
    const Calls calls = callsSince(before);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "Begin(4)");
    EXPECT_EQ(calls.back(), "End(4)");
    for (std::size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].rfind("Automate(4, ", 0), 0u) << calls[i];
    EXPECT_EQ(calls[calls.size() - 2], "Automate(4, " + number(value(kBrightness)) + ")");
}

// A package's box that shows the mouse over it (red under the pointer, black else), right of the
// product's title.
const char* const kHoverScript = R"(
var productMain = main;
main = function () {
    productMain();
    window.addView(new TextBox("hover.probe", -1));
};
)";
const char* const kHoverLook = R"(
hover.probe.position = 300x6
hover.probe.size = 60x20
hover.probe.hasHover = true
hover.probe.backgroundColor = #000000
hover.probe.backgroundColor.hover = #FF0000
hover.probe.borderColor = #000000
)";

// Wah Mode chosen as a hand chooses: pressed, its menu opens under the held button, which is let
// go over the menu (the menu takes the release), then the entry clicked. Afterwards the pointer,
// no button held, moves over two knobs and turns neither, and the editor knows the button is up:
// a box under the pointer shows it, and a knob then dragged moves by the drag in one edit.
TEST_F(ControlGestures, AfterAChoiceFromADropDownTheButtonIsUpAndTheMovesTurnNothing)
{
    KrvTest::TempDir package("hover-package");
    std::filesystem::create_directories(package.path() + "/ui/scripts");
    std::ofstream(package.file("contentDescription.json"))
        << R"({"name": "Hover", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "HovX"})";
    std::ofstream(package.file("ui/hover.properties")) << kHoverLook;
    std::ofstream(package.file("ui/scripts/hover.js")) << kHoverScript;
    ASSERT_TRUE(packBesideProduct(package.path(), "Hover"));
    openProduct();
    hostSets(kDamping, 0.4f);
    hostSets(kWahRange, 0.3f);
    const auto dropSize = pairOf(look_.at("dropDown.wahmode.size"));
    std::pair<int, int> at = middle("dropDown.wahmode", "switchPanel", dropSize.first, dropSize.second);
    const std::pair<int, int> probe = {window_.x + 330, window_.y + 16};
    const auto probeColour = [&] {
        XImage* image = XGetImage(host_, parent_, 330, 16, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image != nullptr)
            XDestroyImage(image);
        return p;
    };
    moveTo(host_, probe.first, probe.second);
    ASSERT_TRUE(idleUntil([&] { return probeColour() == 0xFF0000; })) << "no package box under the pointer";
    moveTo(host_, at.first, at.second);
    ASSERT_TRUE(idleUntil([&] { return probeColour() == 0x000000; }));

    const std::size_t before = callCount();
    bool closed = false;
    Driver driver([&](Display* d) {
        const Box popup = waitForPopup(d);
        if (popup.width == 0)
            return;
        button(d, 1, false);
        clickAt(d, popup.centerX(), itemCenterY(popup, 2));
        closed = closedByChoice(d);
    });
    button(host_, 1, true);
    idleUntil([&] { return driver.done(); });
    driver.join();
    ASSERT_TRUE(closed) << "FOLLOW was not chosen";
    settleCalls();
    const Calls chose = callsSince(before);
    ASSERT_EQ(chose.size(), 1u);
    EXPECT_EQ(chose.front().rfind("Automate(11, ", 0), 0u) << chose.front();

    moveTo(host_, at.first, at.second);
    idle();
    slideTo(at, knob("damping"));
    idle();
    slideTo(at, knob("wahrange"));
    settleCalls();
    EXPECT_EQ(value(kDamping), 0.4f);
    EXPECT_EQ(value(kWahRange), 0.3f);
    EXPECT_EQ(callsSince(before), chose);

    moveTo(host_, probe.first, probe.second);
    EXPECT_TRUE(idleUntil([&] { return probeColour() == 0xFF0000; })) << "the box did not see the pointer come";
    at = knob("wahrange");
    moveTo(host_, at.first, at.second);
    idle();

    // Wah Range dragged up 20 pixels: 0.1 more, in one edit.
    button(host_, 1, true);
    idle();
    slideTo(at, {at.first, at.second - 20});
    button(host_, 1, false);
    settleCalls();
    EXPECT_NEAR(value(kWahRange), 0.4f, 1e-6f);
    const Calls dragged = callsSince(before + chose.size());
    ASSERT_GE(dragged.size(), 3u);
    EXPECT_EQ(dragged.front(), "Begin(14)");
    EXPECT_EQ(dragged.back(), "End(14)");
}

} // namespace
} // namespace XTestInput

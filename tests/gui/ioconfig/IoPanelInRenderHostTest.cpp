// The product in the render host, in-process: the product effect is made with the render host's
// callback, the I/O popup button is added to a front end on a headless frame, and clicks, menu
// choices and keys are injected as a user would make them.
#include "gui/ioconfig/IoAudioBufferSizeSlider.h"
#include "gui/ioconfig/IoAudioDevicesList.h"
#include "gui/ioconfig/IoAudioSampleRateSelector.h"
#include "gui/ioconfig/IoConfigExchange.h"
#include "gui/ioconfig/IoConfigPanel.h"
#include "gui/ioconfig/IoMidiInDevicesList.h"
#include "gui/ioconfig/IoPopupButton.h"
#include "gui/ioconfig/IoTempoEditor.h"
#include "gui/view/COptionMenu.h"
#include "hosts/minihost/VstHost.h"
#include "plugin/engine/EngineVst.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "tests/gui/ioconfig/IoFrameFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

// Runs the real product effect against the render host, with the mouse and keys of a headless
// frame standing in for the user. The fixture writes the product's data folder and describes a
// render, and a test then makes the product, opens the editor, adds the button and opens the
// panel, in that order. Results are read on two sides: the texts the widgets show, and the host's
// request log and stored configuration. One test puts a different host behind the effect, and the
// last one skips the fixture and reads the packed archive directly.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);

namespace {

using namespace MiniHost;
using Minihost::VstHost;
using VSTGUI::CPoint;

// Picojson returns its error text, which is empty on success. The check is EXPECT because gtest's
// ASSERT macros return without a value and so cannot be used in a function that returns one. A
// broken text fails the test, but the caller still gets a value.
picojson::value parsed(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

// The 'KRV?' traffic and canDo answers of a host that is not the mini host.
std::vector<VstIntPtr> otherHostRequests;
// A VST callback carries no user data, so the requests are recorded in a variable at file scope.
// Apart from the version, each opcode is answered with 0, canDo questions included.
VstIntPtr otherHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float)
{
    if (opcode == audioMasterVersion)
        return 2400;
    // The query code travels in the index and the request itself in the value, so the value is
    // what gets recorded.
    if (opcode == audioMasterVendorSpecific && index == kQuery)
        otherHostRequests.push_back(value);
    return 0;
}

class IoPanelInRenderHost : public IoConfigTest::IoFrameFixture {
protected:
    // These settings are what the panel must show later: rate "48000" and buffer size "256".
    IoPanelInRenderHost() : host({48000.0, 256}) {}

    void SetUp() override
    {
        IoFrameFixture::SetUp();
        // The product's data folder with the built archive, and its skin.
        const std::string product = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(product);
        // The temporary stream creates an empty file and closes it at the end of the statement.
        std::ofstream(product + "config.properties");
        std::filesystem::copy_file(PRODUCT_ARCHIVE, product + "Plinkette 2.krvz");
        makeSkin(product + "skin");

        // Eight channels make the four stereo pairs of the device menu, 1/2 to 7/8. The widgets
        // show only the last part of each path.
        host.describeRender("/work/phrase.txt", "/tmp/take one.wav", 8);
        // Adds a key that none of the panel's widgets edits. It has to survive each round trip,
        // which the full comparison after the choices checks.
        picojson::value config = host.configuration();
        config.get<picojson::object>()["deviceBackend"] = picojson::value("alsa");
        host.setConfiguration(config);
    }
    // The host is detached last, so whatever the effects call during the base tear-down still
    // finds it attached.
    void TearDown() override
    {
        IoFrameFixture::TearDown();
        host.detach();
    }

    // The product as the plug-in factory makes it, its calls reaching `callback`.
    Krv::EngineVst* makeProduct(audioMasterCallback callback = &VstHost::callback)
    {
        Sunfold::MainThread::Lock lock;
        // The effect can call its host while it is being constructed, before there is an AEffect
        // to attach, so the loading scope has to open before the factory call.
        VstHost::Loading loading(host);
        auto* effect = static_cast<Krv::EngineVst*>(createEffectInstance(callback));
        open_.push_back(effect->getAeffect());
        // Only an effect that calls this host is attached to it. With another callback the host
        // must stay out of the picture.
        if (callback == &VstHost::callback)
            host.attach(effect->getAeffect());
        return effect;
    }
    // Takes a count noted earlier rather than an iterator, since the log grows in between and may
    // move its storage. The count must not exceed the present size.
    std::vector<VstIntPtr> requestsSince(std::size_t before) const
    {
        const auto& all = host.miniHostRequests();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    VstHost host;
};

TEST_F(IoPanelInRenderHost, ButtonOpensThePanelShowingTheHostsConfiguration)
{
    Krv::EngineVst* product = makeProduct();
    openEditor();
    // This view covers the whole area and is added first, so the button is reachable only if it is
    // placed above it.
    frontEnd_->addView(new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, kWidth, kHeight))); // the scripted UI
    Krv::IoPopupButton* button = Krv::addIoPopupButton(*frontEnd_, *product);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(frontEnd_->getView(frontEnd_->getNbViews() - 1), button) << "above the scripted UI";
    // From (4,4) to (36,24) is 32 by 20, half the height of the strip, which stacks two frames.
    EXPECT_EQ(button->getViewSize(), VSTGUI::CRect(4, 4, 36, 24)) << "one frame of the strip";

    const std::size_t before = host.miniHostRequests().size();
    Krv::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The configuration is asked for twice, once by the button before it opens anything and once
    // by the panel. The two lists then ask for their names. An apply request here would mean that
    // opening changed something.
    EXPECT_EQ(requestsSince(before), (std::vector<VstIntPtr>{kGetConfig, kGetConfig, kMidiInputs, kAudioDevices}));
    EXPECT_EQ(button->getFrameIndex(), 0);
    EXPECT_EQ(panel->getViewSize(), VSTGUI::CRect(kPanelLeft, kPanelTop, kPanelLeft + 320, kPanelTop + 236));

    EXPECT_EQ(child<Krv::IoMidiInDevicesList>(panel)->getText(), "phrase.txt");
    EXPECT_EQ(child<Krv::IoAudioDevicesList>(panel)->getText(), "take one.wav");
    EXPECT_EQ(child<Krv::IoAudioSampleRateSelector>(panel)->getText(), "48000");
    EXPECT_EQ(child<Krv::IoAudioSampleRateSelector>(panel)->getSupportedRates().size(), 6u);
    EXPECT_EQ(child<Krv::ioAudioBufferSizeSlider>(panel)->getCaption(), "256");
    EXPECT_EQ(child<Krv::ioTempoEditor>(panel)->getText(), "120.00");
    EXPECT_FALSE(host.takeResetRequest()) << "showing the panel sends nothing";

    // The close button's release takes the panel away; nothing is sent.
    const std::size_t shown = host.miniHostRequests().size();
    click(kClose);
    EXPECT_EQ(frame_->getModalView(), nullptr);
    EXPECT_EQ(host.miniHostRequests().size(), shown);
}

TEST_F(IoPanelInRenderHost, ChoicesReachTheHostAndThePluginsTempoFollows)
{
    Krv::EngineVst* product = makeProduct();
    openEditor();
    Krv::addIoPopupButton(*frontEnd_, *product);
    Krv::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    KrvTest::ScriptedChooser chooser;

    // The answer must be set before the click, because the menu opens and is answered within it.
    chooser.answer = {"take one.wav (5/6)"};
    click(kDevices);
    ASSERT_EQ(chooser.shown.size(), 1u);
    // The asterisk marks the checked entry. The closed list shows the first pair as the bare name,
    // while the menu spells out its channels.
    EXPECT_EQ(chooser.shown.back(), "*take one.wav (1/2),take one.wav (3/4),take one.wav (5/6),take one.wav (7/8)");
    EXPECT_EQ(child<Krv::IoAudioDevicesList>(panel)->getText(), "take one.wav (5/6)");
    EXPECT_TRUE(host.takeResetRequest());

    chooser.answer = {"96000"};
    click(kRates);
    EXPECT_EQ(chooser.shown.back(), "44100,*48000,88200,96000,176400,192000");
    EXPECT_EQ(child<Krv::IoAudioSampleRateSelector>(panel)->getText(), "96000");

    // The slider's six steps: a drag from its middle to its second step gives 128.
    auto* slider = child<Krv::ioAudioBufferSizeSlider>(panel);
    // The slider gives its range in panel coordinates and the mouse works in frame coordinates,
    // hence the offset by the panel's corner.
    VSTGUI::CRect range = slider->getRangeRect(); // in the panel
    range.offset(kPanelLeft, kPanelTop);
    const double y = range.getCenter().y;
    // Maps 0 to 1 onto the range less two pixels at either end, so 0 falls on left + 2 and 1 on
    // right - 2.
    const auto at = [&](double p) { return range.left + 2 + p * (range.getWidth() - 4); };
    const std::size_t dragging = host.miniHostRequests().size();
    platform_->mouseDown(CPoint(at(0.5), y), VSTGUI::kLButton);
    // Six steps have five gaps, so the second step lies at 1/5 = 0.2. The pointer at 0.21 is
    // slightly past it and must still give exactly 128.
    platform_->mouseMoved(CPoint(at(0.21), y), VSTGUI::kLButton);
    EXPECT_EQ(slider->getCaption(), "128") << "the caption follows the drag";
    EXPECT_EQ(requestsSince(dragging), std::vector<VstIntPtr>{}) << "nothing is sent while dragging";
    platform_->mouseUp(CPoint(at(0.21), y), VSTGUI::kLButton);
    // The count was noted before the press, so the whole drag accounts for exactly one request.
    ASSERT_EQ(requestsSince(dragging), (std::vector<VstIntPtr>{kApplyConfig}));

    click(kTempo);
    typeAndReturn("90");
    EXPECT_EQ(child<Krv::ioTempoEditor>(panel)->getText(), "90.00");
    EXPECT_FLOAT_EQ(product->getTempo(), 90.0f);

    // Comparing the whole object also catches keys lost or added on the way. The pair 5/6 is
    // stored as its zero-based first channel, 5 - 1 = 4.
    const picojson::value expected = parsed(R"({"sampleRate":96000, "bufferSize":128, "tempo":90.0, "audioOut":0,
        "firstChannel":4, "internalMidiIn":0, "deviceBackend":"alsa"})");
    EXPECT_EQ(host.configuration(), expected);
    EXPECT_EQ(Krv::IoConfigExchange::queryConfig(*product), expected) << "its next 'krv4'";
    EXPECT_TRUE(host.takeResetRequest());

    // Clicking elsewhere after typing sends nothing.
    const std::size_t typed = host.miniHostRequests().size();
    click(kTempo);
    // 45 is a tempo the field would accept, so only the way of leaving it can keep it from being
    // sent.
    type("45");
    click(kPanelBlank);
    EXPECT_EQ(host.miniHostRequests().size(), typed);
    EXPECT_EQ(child<Krv::ioTempoEditor>(panel)->getText(), "90.00");
}

TEST_F(IoPanelInRenderHost, ResetAudioEngineResendsTheSameConfiguration)
{
    Krv::EngineVst* product = makeProduct();
    openEditor();
    Krv::IoPopupButton* button = Krv::addIoPopupButton(*frontEnd_, *product);
    ASSERT_NE(button, nullptr);
    const picojson::value before = host.configuration();
    KrvTest::ScriptedChooser chooser;

    // Runs before any answer is set, so a menu opened by mistake would show up in the chooser's
    // list.
    click(kButton, VSTGUI::kMButton);
    EXPECT_TRUE(chooser.shown.empty()) << "a middle click does nothing";
    EXPECT_EQ(frame_->getModalView(), nullptr);

    chooser.answer = {Krv::IoPopupButton::kResetAudioEngine};
    const std::size_t start = host.miniHostRequests().size();
    click(kButton, VSTGUI::kRButton);
    EXPECT_EQ(chooser.shown, (std::vector<std::string>{"Reset Audio Engine"}));
    // The reset reads the host's configuration and sends the same one back. The apply request
    // alone makes the host restart its audio.
    EXPECT_EQ(requestsSince(start), (std::vector<VstIntPtr>{kGetConfig, kApplyConfig}));
    EXPECT_EQ(host.configuration(), before);
    EXPECT_TRUE(host.takeResetRequest()) << "suspended and resumed before the next block";
    EXPECT_EQ(button->getFrameIndex(), 0);
    EXPECT_EQ(frame_->getModalView(), nullptr) << "no panel";
}

TEST_F(IoPanelInRenderHost, AnotherHostGetsNoButtonAndNoRequests)
{
    // The list outlives a single test, so it is emptied before the effect is made.
    otherHostRequests.clear();
    Krv::EngineVst* product = makeProduct(&otherHost);
    openEditor();
    EXPECT_EQ(Krv::addIoPopupButton(*frontEnd_, *product), nullptr);
    EXPECT_EQ(frontEnd_->getNbViews(), 0u);
    // The button is refused without a single query reaching the host.
    EXPECT_TRUE(otherHostRequests.empty());
}

TEST_F(IoPanelInRenderHost, ConfigurationThatIsNoObjectGivesTheWidgetsTheirDefaults)
{
    Krv::EngineVst* product = makeProduct();
    openEditor();
    Krv::addIoPopupButton(*frontEnd_, *product);
    // The host's configuration is not an object: the first question gets an empty one, the
    // panel's own a text that is no configuration (answered, parsed: the widgets read defaults).
    host.setConfiguration(picojson::value());
    Krv::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // Five widgets and the close button. The widgets are built because an answer did arrive and
    // could be parsed, though it holds no settings.
    EXPECT_EQ(panel->getNbViews(), 6u);
    EXPECT_EQ(child<Krv::ioTempoEditor>(panel)->getText(), "120.00");
}

TEST_F(IoPanelInRenderHost, ColourSchemeComesFromTheProductsSkin)
{
    AEffect* effect = makeProduct()->getAeffect();
    std::int32_t colours[3] = {};
    // The call goes straight to the effect's dispatcher and needs no editor. It returns 1 and
    // fills the caller's three colours.
    EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, kMiniHost, kColorScheme, colours, 0.0f), 1);
    EXPECT_EQ(colours[0], 0xF2E6D0);
    EXPECT_EQ(colours[1], 0x9C8E7A);
    EXPECT_EQ(colours[2], 0x1A1614);
}

// The packed product carries its I/O style entries and the two strips drawn at build time: two
// frames each, released and pressed, that differ.
TEST(ProductSkin, ArchiveHoldsTheIoStylesAndDrawnStrips)
{
    Krv::VirtualFileSystem archive(PRODUCT_ARCHIVE);
    const std::string styles = archive.load("ui/ioconfig.properties");
    EXPECT_NE(styles.find("ioConfigPanel.bufferSize.numSteps = 6"), std::string::npos);
    struct Strip {
        const char* name;
        int width, frameHeight;
    };
    for (const Strip& strip : {Strip{"ui/ioPopupButton.png", 32, 20}, Strip{"ui/ioCloseButton.png", 20, 20}}) {
        const std::string bytes = archive.load(strip.name);
        ASSERT_FALSE(bytes.empty()) << strip.name;
        // Decodes the picture from the archive's bytes in memory, without unpacking it to disk.
        VSTGUI::CBitmap image(bytes.data(), bytes.size());
        ASSERT_EQ(image.getWidth(), strip.width) << strip.name;
        ASSERT_EQ(image.getHeight(), 2 * strip.frameHeight) << strip.name;
        int differing = 0;
        // Compares each pixel with the one a frame height below, so in the 32 by 40 strip row 0 is
        // held against row 20. The size checks alone would accept two identical frames.
        for (int y = 0; y < strip.frameHeight; ++y)
            for (int x = 0; x < strip.width; ++x)
                differing += image.getPixel(x, y) == image.getPixel(x, y + strip.frameHeight) ? 0 : 1;
        EXPECT_GT(differing, 0) << strip.name;
    }
}

} // namespace

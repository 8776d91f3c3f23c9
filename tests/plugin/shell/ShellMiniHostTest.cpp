// The shell's answers to its maker's mini host: the 'M1n1' sub-codes, the wheel, and the colour
// scheme from the style sheet.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/core/Executionner.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/style/GuiProperties.h"
#include "gui/style/StyleColour.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace ShellTest {
namespace {

using namespace MiniHost;

// The style sheet and the colour reader outlive a single test, so both ends of each test put them
// back. Otherwise a skin loaded by one test would colour the answers of the next.
class ShellMiniHost : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        resetSheet("");
    }
    void TearDown() override
    {
        // The base closes the effects first, so the sheet is dropped only after the shells this
        // test made are closed.
        ShellFixture::TearDown();
        resetSheet("");
        Sunfold::VstPlugin::setStyleColourReader(nullptr);
    }
    // Drops the style sheet so that the next request reads the given skin folder.
    static void resetSheet(const std::string& skin)
    {
        destroyExecutionners(Sunfold::GuiProperties::instance(true));
        Sunfold::GuiProperties::setResourcesFolder(skin);
    }
    // The host's two-level code: index picks the family, value the sub-code, and the wheel
    // distance travels in opt. The result is the effect's raw answer.
    VstIntPtr vendor(AEffect* effect, VstInt32 index, VstIntPtr value, void* ptr, float opt = 0.0f)
    {
        return dispatch(effect, effVendorSpecific, index, value, ptr, opt);
    }
};

// An editor that records the wheel and answers as told.
class WheelEditor : public Sunfold::VstEditor {
public:
    using VstEditor::VstEditor;
    bool onWheel(float distance) override
    {
        // Recorded before answering, so a wheel step the editor refuses is listed as well.
        distances.push_back(distance);
        return answer;
    }
    bool answer = true;
    std::vector<float> distances;
};

TEST_F(ShellMiniHost, SubCodesAnswerAndWriteAsTheHostExpects)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    // Only the addresses of these count: the shell has to hand back the same pointers, and the
    // numbers behind them are not looked at.
    int handle = 0, configuration = 0, tempo = 0;

    EXPECT_EQ(vendor(effect, kMiniHost, kSetHandle, &handle), 1);
    EXPECT_EQ(vendor(effect, kMiniHost, kSetConfiguration, &configuration), 1);
    // The peer's quirk: 'sTMP' is stored but answers 0.
    EXPECT_EQ(vendor(effect, kMiniHost, kSetTempo, &tempo), 0);
    EXPECT_EQ(shell->getMiniHostHandle(), &handle);
    EXPECT_EQ(shell->getMiniHostConfiguration(), &configuration);
    EXPECT_EQ(shell->getMiniHostTempo(), &tempo);

    // 7 is neither answer, so a flag that was not written shows up. It is set again before the
    // second query, or the 1 from the first would pass for a new one.
    std::int32_t flag = 7;
    EXPECT_EQ(vendor(effect, kMiniHost, kKeyboardQuery, &flag), 1);
    EXPECT_EQ(flag, 1);
    flag = 7;
    // The size query answers false, and the host reads the written flag inverted.
    EXPECT_EQ(vendor(effect, kMiniHost, kSizeQuery, &flag), 1);
    EXPECT_EQ(flag, 1);
    std::int32_t size[2] = {640, 480};
    EXPECT_EQ(vendor(effect, kMiniHost, kResize, size), 1);
}

TEST_F(ShellMiniHost, UnknownCodesAndNullPointersAnswerZeroAndTouchNothing)
{
    AEffect* effect = make();
    std::int32_t numbers[3] = {11, 12, 13};
    // The table mixes an unknown sub-code under a known index with a known sub-code under an
    // unknown index, so the shell has to match both parts.
    const struct {
        VstInt32 index;
        VstIntPtr value;
    } unknown[] = {
        {kMiniHost, fourCharCode("xxxx")},
        {kQuery, kDataFolder},   // the engine plug-in's, not the shell's
        {kQuery, kMidiInputs},
        {kWheelIndex, fourCharCode("xxxx")},
        {fourCharCode("abcd"), kSetHandle},
    };
    for (const auto& call : unknown) {
        EXPECT_EQ(vendor(effect, call.index, call.value, numbers), 0) << call.index << ' ' << call.value;
        EXPECT_EQ(numbers[0], 11);
        EXPECT_EQ(numbers[1], 12);
        EXPECT_EQ(numbers[2], 13);
    }
    // These sub-codes work through the pointer, so without one they have to answer 0 instead of 1.
    for (const VstIntPtr value : {kKeyboardQuery, kSizeQuery, kResize, kColorScheme})
        EXPECT_EQ(vendor(effect, kMiniHost, value, nullptr), 0) << value;
}

TEST_F(ShellMiniHost, WheelReachesOnlyAnOpenEditor)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(vendor(effect, kWheelIndex, kWheel, nullptr, 1.5f), 0); // no editor

    auto* editor = new WheelEditor(shell);
    shell->setEditor(editor);
    EXPECT_EQ(vendor(effect, kWheelIndex, kWheel, nullptr, 1.5f), 0); // not open
    EXPECT_TRUE(editor->distances.empty());

    // Its address serves as the parent window, which is enough because the frame is made headless
    // before the editor opens.
    int window = 0;
    VSTGUI::IPlatformFrame::setHeadless(true); // the frame opens on an image
    editor->open(&window);
    ASSERT_TRUE(editor->isOpen());
    EXPECT_EQ(vendor(effect, kWheelIndex, kWheel, nullptr, 1.5f), 1);
    editor->answer = false;
    // An open editor's own answer becomes the result: true gave 1, false gives 0. The list below
    // holds two distances, which also shows that the calls before opening never arrived.
    EXPECT_EQ(vendor(effect, kWheelIndex, kWheel, nullptr, -2.0f), 0);
    EXPECT_EQ(editor->distances, (std::vector<float>{1.5f, -2.0f}));
    editor->close();
}

TEST_F(ShellMiniHost, ColourSchemeOfAnEmptySheetIsItsDefaults)
{
    AEffect* effect = make();
    // No reader at all and a reader over an empty sheet have to give the same three colours.
    for (const bool withSheet : {false, true}) {
        Sunfold::VstPlugin::setStyleColourReader(withSheet ? &Sunfold::readStyleColourRgb : nullptr);
        std::int32_t colours[3] = {};
        EXPECT_EQ(vendor(effect, kMiniHost, kColorScheme, colours), 1);
        EXPECT_EQ(colours[0], 0xFFFFFF) << withSheet;
        EXPECT_EQ(colours[1], 0x7F7F7F) << withSheet;
        EXPECT_EQ(colours[2], 0x000000) << withSheet;
    }
}

TEST_F(ShellMiniHost, ColourSchemeComesFromTheSkin)
{
    KrvTest::TempDir data("shell-skin");
    std::filesystem::create_directories(data.path() + "/skin");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the sheet is dropped and read again.
    std::ofstream(data.path() + "/skin/scheme.properties")
        << "ColorScheme.Background = #102030\nColorScheme.Foreground1 = #A0B0C0CC\n"
           "ColorScheme.Foreground2 =\n";
    resetSheet(data.path() + "/skin");
    Sunfold::VstPlugin::setStyleColourReader(&Sunfold::readStyleColourRgb);
    AEffect* effect = make();
    std::int32_t colours[3] = {};
    EXPECT_EQ(vendor(effect, kMiniHost, kColorScheme, colours), 1);
    // The answer's order is Foreground1, Foreground2, Background, not the order in the file.
    // #A0B0C0CC loses its last two digits and becomes 0xA0B0C0.
    EXPECT_EQ(colours[0], 0xA0B0C0); // alpha dropped
    EXPECT_EQ(colours[1], 0x7F7F7F); // an empty value keeps the default
    EXPECT_EQ(colours[2], 0x102030);
}

} // namespace
} // namespace ShellTest

// The product's front end under real X input (XTest on an Xvfb of each test's own): in `minihost
// editor --until-closed`, what the user drags the editor shows with no audio block in between; in
// the render host's loader, Wah Mode's drop-down reaches its values and reads the mode the
// instrument plays for any host value. Items are found where the product's look puts them.
#include "tests/gui/editor/XTestSupport.h"

#include "support/RunCommand.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace XTestInput {
namespace {

// An item's position in the editor: its own, within its panel when the look has that panel.
std::pair<int, int> inPanel(const std::map<std::string, std::string>& look, const std::string& item,
                            const std::string& panel)
{
    std::pair<int, int> at = pairOf(look.at(item + ".position"));
    const auto origin = look.find(panel + ".position");
    if (origin != look.end()) {
        const auto offset = pairOf(origin->second);
        at.first += offset.first;
        at.second += offset.second;
    }
    return at;
}

// The top-level window of that name and its editor child, once both are shown.
bool findEditor(Display* d, const std::string& name, Window& top, Window& editor)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &list, &count) == 0)
        return false;
    for (unsigned int i = 0; i < count && editor == 0; ++i) {
        char* title = nullptr;
        if (XFetchName(d, list[i], &title) == 0 || title == nullptr)
            continue;
        const bool match = name == title;
        XFree(title);
        if (!match)
            continue;
        Window* children = nullptr;
        unsigned int n = 0;
        XQueryTree(d, list[i], &root, &parent, &children, &n);
        XWindowAttributes a{};
        if (n > 0 && XGetWindowAttributes(d, children[n - 1], &a) != 0 && a.map_state == IsViewable) {
            top = list[i];
            editor = children[n - 1];
        }
        if (children != nullptr)
            XFree(children);
    }
    if (list != nullptr)
        XFree(list);
    return editor != 0;
}

std::vector<unsigned long> pixels(Display* d, Window w, int x, int y, int width, int height)
{
    std::vector<unsigned long> result;
    XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            result.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
    XDestroyImage(image);
    return result;
}

class MinihostEditor : public ProductEditor {};

TEST_F(MinihostEditor, TheValueDisplayFollowsADragOnBrightnessWithNoBlockInBetween)
{
    const auto look = readLook(PRODUCT_UI "/look.properties");
    const auto knob = inPanel(look, "knob.brightness", "knobPanel");
    const auto display = inPanel(look, "display.brightness", "knobPanel");
    const auto displaySize = pairOf(look.count("display.brightness.size") ? look.at("display.brightness.size")
                                                                            : look.at("display.size"));
    ASSERT_GE(knob.first, 0);
    ASSERT_GT(displaySize.first, 0);

    std::string output;
    int status = -1;
    const std::string png = dataRoot_->path() + "/editor.png";
    std::thread minihost([&] {
        status = KrvTest::runCommand("KRV_DATA_ROOT='" + dataRoot_->path() + "' KRV_HEADLESS=0 timeout 120 " MINIHOST_EXE
                                     " editor '" PRODUCT_LIBRARY_SO "' '" + png + "' --until-closed 2>&1",
                                     output);
    });
    Window top = 0, editor = 0;
    const bool shown = waitFor([&] { return findEditor(host_, "Plinkette 2", top, editor); }, std::chrono::seconds(30));
    const auto value = [&] { return pixels(host_, editor, display.first, display.second, displaySize.first, displaySize.second); };
    const auto knobFace = [&] { return pixels(host_, editor, knob.first, knob.second, 32, 32); };
    std::vector<unsigned long> valueBefore, knobBefore;
    bool followed = false;
    if (shown) {
        // The first frames drawn, then the drag: up from the knob's middle.
        waitFor([&] {
            valueBefore = value();
            return std::any_of(valueBefore.begin(), valueBefore.end(), [&](unsigned long p) { return p != valueBefore[0]; });
        });
        knobBefore = knobFace();
        const Box box = rootBox(host_, editor);
        const int x = box.x + knob.first + 16, y = box.y + knob.second + 16;
        moveTo(host_, x, y);
        button(host_, 1, true);
        for (int step = 1; step <= 10; ++step)
            moveTo(host_, x, y - 6 * step);
        button(host_, 1, false);
        followed = waitFor([&] { return value() != valueBefore; }, std::chrono::seconds(5));
    }
    const bool knobMoved = shown && knobFace() != knobBefore;
    if (top != 0) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = top;
        close.xclient.message_type = XInternAtom(host_, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(host_, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(host_, top, False, NoEventMask, &close);
        XFlush(host_);
    }
    minihost.join();
    ASSERT_TRUE(shown) << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(knobMoved) << "the drag did not reach the knob";
    EXPECT_TRUE(followed) << "the value display kept the old value";
}

// A project refused at its load (its preset is a package's this machine lacks) keeps its text
// through what the host sets; the editor opens on the message, which a click closes, and the user
// turns the attack knob with the pointer: the host's next save is what plays, and a new instance
// reads the knob's value back from it.
TEST_F(MinihostEditor, AfterARefusedProjectAKnobTurnedInTheEditorIsWhatTheSaveKeeps)
{
    constexpr int kAttack = 2;
    const std::string given = R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})";
    const auto bytes = [](const std::string& text) { return std::vector<char>(text.begin(), text.end()); };
    const auto text = [](const std::vector<char>& state) { return std::string(state.begin(), state.end()); };
    openEditor({}, [&](Minihost::PluginInstance& plugin) {
        plugin.setState(bytes(given));
        plugin.resume();
        plugin.setParameter(kAttack, 0.125f);
    });
    ASSERT_EQ(text(plugin_->getState()), given) << "the host's value is not the user's";
    const float before = plugin_->effect()->getParameter(plugin_->effect(), kAttack);

    // The notice of the refusal is centred over the editor: a click closes it.
    const Box box = rootBox(host_, parent_);
    clickAt(host_, box.x + width_ / 2, box.y + height_ / 2);
    settle();
    ASSERT_EQ(text(plugin_->getState()), given) << "closing the notice is no change of the sound";

    const auto look = readLook(PRODUCT_UI "/look.properties");
    const auto knob = inPanel(look, "knob.attack", "knobPanel");
    const int x = box.x + knob.first + 16, y = box.y + knob.second + 16;
    moveTo(host_, x, y);
    button(host_, 1, true);
    for (int step = 1; step <= 5; ++step)
        moveTo(host_, x, y - 6 * step);
    button(host_, 1, false);
    ASSERT_TRUE(idleUntil([&] { return plugin_->effect()->getParameter(plugin_->effect(), kAttack) != before; }))
        << "the drag did not turn the knob";
    settle();
    const float turned = plugin_->effect()->getParameter(plugin_->effect(), kAttack);
    const std::string saved = text(plugin_->getState());
    EXPECT_NE(saved, given) << "the knob turned in the editor is the user's change";

    Minihost::PluginInstance reopened(PRODUCT_LIBRARY_SO, Minihost::VstHost::Settings());
    reopened.setState(bytes(saved));
    reopened.resume();
    EXPECT_EQ(reopened.effect()->getParameter(reopened.effect(), kAttack), turned) << "the save is what plays";
}

// The library copied alone into a plug-in folder, with no archive anywhere: the host sees the
// product's editor flag and size, and the editor opens plain, on the message that says why it is
// silent (its text drawn in a notice over the middle), which a click closes.
TEST_F(MinihostEditor, WithoutItsFilesTheEditorOpensOnTheMessage)
{
    ERect productRect{};
    {
        Minihost::PluginInstance product(PRODUCT_LIBRARY_SO, Minihost::VstHost::Settings());
        ERect* rect = nullptr;
        AEffect* effect = product.effect();
        ASSERT_EQ(effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0.0f), 1);
        productRect = *rect;
    }
    std::filesystem::remove(dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz");
    const std::string folder = dataRoot_->path() + "/vst/";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PRODUCT_LIBRARY_SO, folder + "Plinkette2.so");
    library_ = folder + "Plinkette2.so";
    openEditor();
    EXPECT_NE(plugin_->effect()->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(width_, productRect.right - productRect.left);
    EXPECT_EQ(height_, productRect.bottom - productRect.top);

    const auto middle = [&] { return pixels(host_, parent_, width_ / 2 - 120, height_ / 2 - 12, 240, 24); };
    const std::vector<unsigned long> shown = settledPicture(middle);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](unsigned long p) { return p != shown.front(); }))
        << "no text in the middle: no notice";
    const Box box = rootBox(host_, parent_);
    clickAt(host_, box.x + width_ / 2, box.y + height_ / 2);
    EXPECT_TRUE(idleUntil([&] { return middle() != shown; })) << "a click closes the notice";
}

// The library copied alone, its instance living while the archive beside it is replaced: by a
// damaged one, a good one, none again. Each opening of the editor shows the notice of what is there
// at that opening: its picture changes with what is there, and is the earlier one's when the same
// is there again (the notice of the instance's open, which said the archive was missing, is not
// shown over a damaged one's).
TEST_F(MinihostEditor, EachOpeningWithoutItsFilesSaysWhatIsThereThen)
{
    std::filesystem::remove(dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz");
    const std::string folder = dataRoot_->path() + "/vst/";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PRODUCT_LIBRARY_SO, folder + "Plinkette2.so");
    library_ = folder + "Plinkette2.so";
    const std::string archive = folder + "Plinkette 2.krvz";
    openEditor();
    const auto window = [&] { return pixels(host_, parent_, 0, 0, width_, height_); };
    const std::vector<unsigned long> missing = settledPicture(window);
    // Closes the editor, changes what is there, opens the editor again: what it shows.
    const auto reopen = [&](const std::function<void()>& change) {
        dispatch(effEditClose);
        editorOpen_ = false;
        change();
        EXPECT_EQ(dispatch(effEditOpen, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_))), 1);
        editorOpen_ = true;
        idle(3);
        return settledPicture(window);
    };
    const auto damage = [&] { std::ofstream(archive, std::ios::binary) << "half an archive, cut short by a download"; };
    const auto mend = [&] {
        std::filesystem::copy_file(PRODUCT_ARCHIVE, archive, std::filesystem::copy_options::overwrite_existing);
    };
    const auto remove = [&] { std::filesystem::remove(archive); };
    const auto nothing = [] {};

    // Compared whole, without printing the pictures.
    const std::vector<unsigned long> damaged = reopen(damage);
    EXPECT_TRUE(damaged != missing) << "a damaged archive is said as the missing one was";
    EXPECT_TRUE(reopen(nothing) == damaged) << "the same archive is said otherwise at the next opening";
    const std::vector<unsigned long> good = reopen(mend);
    EXPECT_TRUE(good != damaged) << "a good archive is said as the damaged one was";
    EXPECT_TRUE(good != missing) << "a good archive is said as the missing one was";
    EXPECT_TRUE(reopen(remove) == missing) << "a missing archive is said otherwise than at the first opening";
    EXPECT_TRUE(reopen(damage) == damaged) << "a damaged archive is said otherwise than before";
}

class WahMode : public ProductEditor {
protected:
    static constexpr int kWahMode = 11;

    void SetUp() override
    {
        ProductEditor::SetUp();
        if (IsSkipped())
            return;
        const auto look = readLook(PRODUCT_UI "/look.properties");
        if (look.count("dropDown.wahmode.position") == 0)
            GTEST_SKIP() << "the front end has no Wah Mode drop-down";
        at = inPanel(look, "dropDown.wahmode", "switchPanel");
        size = pairOf(look.at("dropDown.wahmode.size"));
    }
    // The drop-down as the host's window shows it.
    std::vector<unsigned long> shown() { return pixels(host_, parent_, at.first, at.second, size.first, size.second); }

    std::pair<int, int> at, size;
};

TEST_F(WahMode, ChoosingAutoFromItsDropDownSetsTheParameterToTheValueWhoseTextIsAuto)
{
    openEditor();
    ASSERT_NE(parameterDisplay(kWahMode), "AUTO");
    // OFF, AUTO, FOLLOW, MANUAL.
    const Chosen chosen = chooseFromPopup(at.first + size.first / 2, at.second + size.second / 2, 1, 1);
    ASSERT_GT(chosen.popup.width, 0) << "the drop-down opened no pop-up";
    EXPECT_EQ(chosen.popup.height, popupHeight(4));
    EXPECT_TRUE(chosen.closed);
    EXPECT_TRUE(idleUntil([&] { return parameterDisplay(kWahMode) == "AUTO"; })) << parameterDisplay(kWahMode);
}

TEST_F(WahMode, ForEachHostValueItsDropDownReadsTheModeTheInstrumentPlays)
{
    openEditor();
    // How the drop-down reads each mode: chosen from its menu (the instrument's text then names
    // it, so the value chosen lies in its mode's range).
    const char* const modes[] = {"OFF", "AUTO", "FOLLOW", "MANUAL"};
    std::map<std::string, std::vector<unsigned long>> reads;
    for (const int entry : {1, 2, 3, 0}) {
        SCOPED_TRACE(modes[entry]);
        ASSERT_TRUE(chooseFromPopup(at.first + size.first / 2, at.second + size.second / 2, 1, entry).closed);
        EXPECT_TRUE(idleUntil([&] { return parameterDisplay(kWahMode) == modes[entry]; }))
            << parameterDisplay(kWahMode);
        moveTo(host_, 1, height_ - 2);
        settle();
        reads[modes[entry]] = settledPicture([&] { return shown(); });
    }
    for (const auto& [mode, picture] : reads)
        for (const auto& [other, otherPicture] : reads)
            ASSERT_TRUE(mode == other || picture != otherPicture) << mode << " reads as " << other;

    for (const float value : {0.0f, 0.2f, 0.25f, 0.3f, 0.5f, 0.74f, 0.75f, 0.76f, 0.8f, 1.0f}) {
        plugin_->setParameter(kWahMode, value);
        const std::string plays = parameterDisplay(kWahMode);
        ASSERT_EQ(reads.count(plays), 1u) << plays;
        EXPECT_TRUE(idleUntil([&] { return shown() == reads[plays]; })) << "host value " << value << " plays " << plays;
    }
}

} // namespace
} // namespace XTestInput

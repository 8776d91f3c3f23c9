// A user preset named in a package's text box under real X input (XTest on an Xvfb of the test's
// own), in the product's editor: a click opens the box's field, the name is typed, spaces and
// capitals included, and Return saves the user preset of that name, which the package's menu of
// user presets then lists and opens.
#include "tests/gui/editor/XTestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace XTestInput {
namespace {

// The box at (300, 60, 160, 24) and the menu at (300, 100, 160, 24), in the editor's coordinates.
// The menu lists the user presets by name, without ".krvp"; its labels go into the stash, which
// the test reads back from the state, and choosing one loads it.
const char* const kNamingScript = R"(
function place(item, x, y, width, height) {
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
}
var productMain = main;
main = function () {
    productMain();
    var menu = new DropDown("naming.menu", -1);
    window.addView(menu);
    place(menu, 300, 100, 160, 24);
    function fill() {
        menu.clearEntries();
        for (var i = 0; i < plugin.numUserInstruments; i++)
            menu.addEntry(plugin.getUserInstrument(i).replace(/\.krvp$/, ""), i);
        var labels = [];
        for (var j = 0; j < menu.numEntries; j++)
            labels.push(menu.getEntry(j));
        plugin.stash = labels.join("|");
    }
    menu.whenChanged = function (value) {
        plugin.loadUserPreset(plugin.getUserInstrument(value));
    };
    fill();

    var name = new TextBox("naming.name", -1);
    window.addView(name);
    place(name, 300, 60, 160, 24);
    name.whenClick = function () { this.editText(); };
    name.whenTextEntered = function () {
        plugin.saveUserPreset(this.text);
        fill();
    };
};
)";

class UserPresetName : public ProductEditor {
protected:
    void SetUp() override
    {
        ProductEditor::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        KrvTest::TempDir package("naming-package");
        std::filesystem::create_directories(package.path() + "/ui/scripts");
        std::ofstream(package.file("contentDescription.json"))
            << R"({"name": "Naming", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "NamX"})";
        std::ofstream(package.file("ui/scripts/naming.js")) << kNamingScript;
        ASSERT_TRUE(packBesideProduct(package.path(), "Naming"));
    }

    std::string stash()
    {
        const std::vector<char> bytes = plugin_->getState();
        picojson::value parsed;
        const std::string error = picojson::parse(parsed, std::string_view(bytes.data(), bytes.size()));
        EXPECT_TRUE(error.empty()) << error;
        const picojson::value& text = parsed.get("stash");
        return text.is<std::string>() ? text.get<std::string>() : std::string();
    }
    std::string programName()
    {
        char name[kVstMaxProgNameLen + 1] = {};
        dispatch(effGetProgramName, 0, name);
        return name;
    }
    std::string presetsFolder() const { return dataRoot_->path() + "/Wrenfield/Plinkette 2/presets/"; }
};

TEST_F(UserPresetName, ANameTypedWithASpaceSavesThePresetOfThatNameWhichTheMenuListsAndLoads)
{
    openEditor();
    ASSERT_TRUE(settle());
    ASSERT_EQ(stash(), "") << "no user preset yet";
    const Box editor = rootBox(host_, parent_);

    clickAt(host_, editor.x + 380, editor.y + 72);
    settle();
    type(host_, "Glass Swell");
    tap(host_, XK_Return);
    EXPECT_TRUE(idleUntil([&] { return stash() == "Glass Swell"; })) << "the menu lists: " << stash();
    EXPECT_TRUE(std::filesystem::is_regular_file(presetsFolder() + "Glass Swell.krvp"));
    EXPECT_FALSE(std::filesystem::exists(presetsFolder() + "GlassSwell.krvp"));
    EXPECT_EQ(programName(), "Glass Swell");

    // Another program name, then the menu's one entry loads the preset of that name back.
    char other[] = "Elsewhere";
    dispatch(effSetProgramName, 0, other);
    ASSERT_EQ(programName(), "Elsewhere");
    const Chosen chosen = chooseFromPopup(editor.x + 380, editor.y + 112, 1, 0);
    ASSERT_GT(chosen.popup.width, 0) << "the menu did not open";
    EXPECT_EQ(chosen.popup.height, popupHeight(1));
    EXPECT_TRUE(chosen.closed);
    EXPECT_TRUE(idleUntil([&] { return programName() == "Glass Swell"; })) << programName();
}

} // namespace
} // namespace XTestInput

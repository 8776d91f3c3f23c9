// An item dragged with the mouse under real X input (XTest on an Xvfb of the test's own), in the
// product's editor with a package beside the product: the package's UI script lays out a panel
// that takes drops, holding a child that takes none and a child that takes them, and a kick button
// (it keeps the mouse until the release) that starts a drag when pressed. The drop hooks write
// what they hear into the instrument's stash, which the test reads back from the state.
#include "tests/gui/editor/XTestSupport.h"

#include "support/RunCommand.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace XTestInput {
namespace {

// In the editor's coordinates: the panel at (100, 100, 400, 300); in it the child that takes drops
// at (100, 120, 160, 180) and the one that takes none at (100, 220, 160, 280), both on its left
// edge; the button at (20, 180, 60, 220), left of the panel. Every straight path from the button
// to a point inside one child reaches that child from outside the panel, and one to the panel's
// right part crosses only the panel between the two children.
//
// Each press on the button starts a fresh record; its release is recorded before the drop.
const char* const kDragScript = R"(
var heard = [];
function hear(what) {
    heard.push(what);
    plugin.stash = heard.join(",");
}
function place(item, x, y, width, height) {
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
}
function listen(item, name) {
    item.whenDragEnter = function (dragged) { hear(name + " enter " + dragged.userData); };
    item.whenDragLeave = function (dragged) { hear(name + " leave " + dragged.userData); };
    item.whenItemDropped = function (dragged) { hear(name + " drop " + dragged.userData); };
}
var productMain = main;
main = function () {
    productMain();
    var panel = new Panel("dropPanel");
    window.addView(panel);
    place(panel, 100, 100, 300, 200);
    panel.acceptDrop = true;
    var taking = new Button("takingChild", -1);
    panel.addView(taking);
    place(taking, 0, 20, 60, 60);
    taking.acceptDrop = true;
    var plain = new Button("plainChild", -1);
    panel.addView(plain);
    place(plain, 0, 120, 60, 60);
    listen(panel, "panel");
    listen(taking, "taking");
    listen(plain, "plain");

    var source = new KickButton("dragSource", -1);
    window.addView(source);
    place(source, 20, 180, 40, 40);
    source.userData = 7;
    // A press soon after the last one is a double click.
    source.whenClick = source.whenDoubleClick = function () {
        heard = [];
        plugin.stash = "";
        source.startDrag();
    };
    source.whenRelease = function () { hear("release"); };
};
)";

class ItemDrag : public ProductEditor {
protected:
    void SetUp() override
    {
        ProductEditor::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        KrvTest::TempDir package("drag-package");
        std::filesystem::create_directories(package.path() + "/ui/scripts");
        std::ofstream(package.file("contentDescription.json"))
            << R"({"name": "Dragging", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "DrgX"})";
        std::ofstream(package.file("ui/scripts/drag.js")) << kDragScript;
        std::string output;
        ASSERT_EQ(KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + package.path() + "' '" +
                                          dataRoot_->path() + "/Wrenfield/Plinkette 2/Dragging.krvz' 2>&1",
                                      output),
                  0)
            << output;
    }

    std::string stash()
    {
        const std::vector<char> state = plugin_->getState();
        picojson::value parsed;
        const std::string error = picojson::parse(parsed, std::string_view(state.data(), state.size()));
        EXPECT_TRUE(error.empty()) << error;
        return parsed.get("stash").get<std::string>();
    }

    // A press on the button, moves in steps to (x, y) with the button held, and the release there.
    void dragTo(int x, int y)
    {
        const Box editor = rootBox(host_, parent_);
        const int fromX = 40, fromY = 200;
        moveTo(host_, editor.x + fromX, editor.y + fromY);
        idle(2);
        button(host_, 1, true);
        idle(2);
        constexpr int kSteps = 8;
        for (int step = 1; step <= kSteps; ++step) {
            moveTo(
                host_, editor.x + fromX + (x - fromX) * step / kSteps, editor.y + fromY + (y - fromY) * step / kSteps);
            idle();
        }
        button(host_, 1, false);
    }
};

TEST_F(ItemDrag, ADropReachesTheItemThatTakesDropsOrThePanelThatDoesAroundIt)
{
    openEditor();
    ASSERT_TRUE(settle());
    const struct {
        const char* where;
        int x, y;
        const char* heard;
    } cases[] = {
        {"onto the child that takes no drops", 130, 250, "panel enter 7,release,panel drop 7"},
        {"onto the panel's empty part", 300, 200, "panel enter 7,release,panel drop 7"},
        {"onto the child that takes drops", 130, 150, "taking enter 7,release,taking drop 7"},
    };
    for (const auto& c : cases) {
        dragTo(c.x, c.y);
        idleUntil([&] { return stash().find("release") != std::string::npos; });
        EXPECT_EQ(stash(), c.heard) << c.where;
    }
}

} // namespace
} // namespace XTestInput

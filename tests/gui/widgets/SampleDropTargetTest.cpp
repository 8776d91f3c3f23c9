// Desktop drops on the root UI: each entry sorted into a folder, a sample file or another file
// and handed as a hook to the item under the drop point.
#include "RootTestSupport.h"

#include "gui/editor/SampleDropTarget.h"
#include "sampler/fs/UserHandedPaths.h"

#include <filesystem>

using namespace Sunfold;
using namespace VSTGUI;

namespace KrvTest {
namespace {

using DropRoot = Krv::ItemHookDropTarget<CustomPluginUI>;

// Engine objects dragged inside the application.
class DraggedObjects : public CDropSource, public IDragable {
public:
    explicit DraggedObjects(std::int32_t kind) : kind_(kind) {}
    // The kind decides which hook a drop runs, or whether it is taken at all; the entries in the
    // package do not settle that alone.
    std::int32_t getDragKind() const override { return kind_; }

private:
    std::int32_t kind_;
};

// The fixture places a root with two children in a real frame, so that a drop goes through the
// frame's own search for the view under the point before it reaches an item.
class SampleDropTargetTest : public RootTest {
protected:
    void SetUp() override
    {
        // The list of handed paths is static and outlives a test. It is emptied before and after
        // each one, or a path dropped in one test could count as allowed in the next.
        Krv::UserHandedPaths::clear();
        skinFile("main.properties", "main.size = 200x100\n");
        openFrame(200, 100);
        drop_ = new DropRoot("main", &outer_, effect_.getAeffect());
        drop_->setScriptContext(&hooks_);
        // The root is its own root item, which is why it is passed as the last argument. It is
        // configured before it joins the frame and before any child is added.
        drop_->configure(picojson::value(picojson::object()), "ui", "main", drop_);
        frame_->addView(drop_);
        root_ = drop_;
        // The knob covers 10 to 50 both ways and the panel the right half. A drop at (20, 20) thus
        // meets the knob, (150, 50) the panel, and (70, 50) or (80, 80) only the root.
        const CRect knobAt(10, 10, 50, 50);
        knob_ = add(new ProbeControl(), "knob", nullptr, &knobAt);
        const CRect panelAt(100, 0, 200, 100);
        panel_ = add(new CustomContainer(), "panel", nullptr, &panelAt);
        // Hooks run while the items were set up are dropped, so the tests can compare the whole
        // list of calls.
        hooks_.calls.clear();
        folder_ = temp_.path() + "/drops";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { Krv::UserHandedPaths::clear(); }

    bool dropOn(IDataPackage* data, CCoord x, CCoord y)
    {
        CPoint p(x, y);
        // The drop enters where the platform would deliver it, and the result tells whether the
        // frame took it.
        return frame_->platformOnDrop(data, p);
    }
    std::vector<std::string> hooksOn(const void* item) const
    {
        std::vector<std::string> found;
        // Calls are matched by address and returned as "hook:argument" in the order they were
        // made.
        for (const HookCall& c : hooks_.calls)
            if (c.item == item)
                found.push_back(c.hook + ":" + c.argument);
        return found;
    }

    TempDir temp_;
    std::string folder_;
    DropRoot* drop_ = nullptr;
    ProbeControl* knob_ = nullptr;
    CustomContainer* panel_ = nullptr;
};

TEST_F(SampleDropTargetTest, FilesAreSortedByExtension)
{
    // The extension counts as a sample in all lower or all upper case only: ".wav" and ".WAV"
    // match, while the mixed ".Wav" is treated as any other file.
    const std::string files[] = {folder_ + "/a.wav", folder_ + "/b.WAV", folder_ + "/c.Wav", folder_ + "/d.txt"};
    SharedPointer<CDropSource> data(new CDropSource, true);
    for (const std::string& f : files)
        data->addFilePath(f);
    EXPECT_TRUE(dropOn(data.get(), 20, 20));
    const CustomPanelItem* knob = knob_;
    EXPECT_EQ(hooksOn(knob), (std::vector<std::string>{"whenDropSampleFile:" + files[0], "whenDropSampleFile:" + files[1],
                                                       "whenDropFile:" + files[2], "whenDropFile:" + files[3]}))
        << "the files need not exist";
    EXPECT_EQ(hooks_.calls.size(), 4u);
    // Each dropped path becomes allowed, whichever hook it went to. The permission is for the file
    // and not for its folder, so the neighbour e.wav stays refused.
    for (const std::string& f : files)
        EXPECT_TRUE(Krv::UserHandedPaths::allows(f)) << f;
    EXPECT_FALSE(Krv::UserHandedPaths::allows(folder_ + "/e.wav"));
}

TEST_F(SampleDropTargetTest, AFolderIsOneHook)
{
    // The folder carries a sample's extension on purpose: whether the path is a folder must be
    // asked before the extension is looked at.
    std::filesystem::create_directories(folder_ + "/kit.wav");
    writeText(folder_ + "/kit.wav/inner.wav", "x");
    SharedPointer<CDropSource> data(new CDropSource, true);
    data->addFilePath(folder_ + "/kit.wav");
    EXPECT_TRUE(dropOn(data.get(), 20, 20));
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{static_cast<CustomPanelItem*>(knob_), "whenDropFolder", folder_ + "/kit.wav"}}));
    // The file inside ran no hook of its own, but handing over a folder allows what lies in it.
    EXPECT_TRUE(Krv::UserHandedPaths::allows(folder_ + "/kit.wav/inner.wav"));
}

TEST_F(SampleDropTargetTest, DropsWithoutAnItemOrWithoutPaths)
{
    // The same package is dropped twice, first on the panel and then on the root. Both take it,
    // though there is no hook to run.
    SharedPointer<CDropSource> data(new CDropSource, true);
    data->addFilePath(folder_ + "/a.wav");
    EXPECT_TRUE(dropOn(data.get(), 150, 50)) << "an empty area of a panel takes the drop";
    EXPECT_TRUE(dropOn(data.get(), 80, 80)) << "so does the root's";
    EXPECT_TRUE(hooks_.calls.empty());

    SharedPointer<CDropSource> texts(new CDropSource, true);
    // A text that looks like a path is still a text: it runs no hook and gives no access to the
    // file it names.
    texts->addText("/etc/passwd");
    EXPECT_TRUE(dropOn(texts.get(), 20, 20)) << "entries of no use are passed over";
    EXPECT_TRUE(hooks_.calls.empty());
    EXPECT_FALSE(Krv::UserHandedPaths::allows("/etc/passwd"));

    SharedPointer<CDropSource> empty(new CDropSource, true);
    // A package without entries is refused, unlike one whose entries are merely of no use.
    EXPECT_FALSE(dropOn(empty.get(), 20, 20));
}

TEST_F(SampleDropTargetTest, ObjectsDraggedInsideTheApplication)
{
    // The table pairs each kind with the hook it must run; the last kind is unknown to the target.
    const struct {
        std::int32_t kind;
        const char* hook; // null: refused
    } cases[] = {
        {IDragable::kProjectSample, "whenDropProjectSample"},
        {IDragable::kProjectMultiSample, "whenDropProjectMultiSample"},
        {IDragable::kRegion, "whenDropRegion"},
        {IDragable::kSampleFile, "whenDropSampleFile"},
        {54, nullptr},
    };
    for (const auto& c : cases) {
        hooks_.calls.clear();
        SharedPointer<DraggedObjects> data(new DraggedObjects(c.kind), true);
        // Each package has one text and one path. The project and region kinds pass on both, in
        // this order, as "piano" and "/x/y.aif"; the sample file kind skips the text.
        data->addText("piano");
        data->addFilePath("/x/y.aif");
        const bool taken = dropOn(data.get(), 20, 20);
        if (!c.hook) {
            // The unknown kind refuses the whole drop, even though the path in it would be taken
            // from a desktop drag.
            EXPECT_FALSE(taken);
            EXPECT_TRUE(hooks_.calls.empty());
        } else if (c.kind == IDragable::kSampleFile) {
            EXPECT_TRUE(taken);
            EXPECT_EQ(hooksOn(knob_), (std::vector<std::string>{"whenDropSampleFile:/x/y.aif"})) << "paths only";
        } else {
            EXPECT_TRUE(taken);
            EXPECT_EQ(hooksOn(knob_), (std::vector<std::string>{std::string(c.hook) + ":piano", std::string(c.hook) + ":/x/y.aif"}));
        }
    }
}

TEST_F(SampleDropTargetTest, DesktopDragsOverTheRootReachItsDragHooks)
{
    SharedPointer<CDropSource> data(new CDropSource, true);
    data->addFilePath(folder_ + "/a.wav");
    CPoint p(20, 20);
    // Enter, move and leave are sent one after the other, without a drop. The move must add no
    // call between the two hooks.
    frame_->platformOnDragEnter(data.get(), p);
    p = CPoint(30, 30);
    frame_->platformOnDragMove(data.get(), p);
    frame_->platformOnDragLeave(data.get(), p);
    const CustomPanelItem* root = drop_;
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{root, "whenDragEnter", "null"}, {root, "whenDragLeave", "null"}}))
        << "on the UI object, with no dragged item; moves do nothing";
}

// The root takes dropped items: an item dragged onto its empty part, or onto a panel in it that
// takes none, enters it and is dropped on it through its item drop hooks; no file hook runs.
TEST_F(SampleDropTargetTest, AnItemDraggedOntoARootThatTakesDropsReachesItsItemDropHooks)
{
    drop_->acceptDrop = true;
    // Hook arguments are recorded as text, so the dragged item is expected by its address in the
    // same form.
    const std::string dragged = ScriptHookRecorder::address(static_cast<CustomPanelItem*>(knob_));
    const struct {
        const char* where;
        CCoord x, y;
    } cases[] = {{"the root's empty part", 70, 50}, {"a panel that takes no drops", 150, 50}};
    for (const auto& c : cases) {
        drop_->startDrag(knob_);
        // Clearing after the start leaves only what the move and the release cause.
        hooks_.calls.clear();
        // The mouse move makes the item enter the root, and the release at the same point drops it
        // there. The panel at (150, 50) is passed over in favour of the root, since it takes no
        // drops.
        knob_->callDragHook(kLButton, CPoint(c.x, c.y));
        knob_->callReleaseHooks(kLButton, CPoint(c.x, c.y));
        const CustomPanelItem* root = drop_;
        EXPECT_EQ(hooksOn(root), (std::vector<std::string>{"whenDragEnter:" + dragged, "whenItemDropped:" + dragged}))
            << c.where;
        EXPECT_TRUE(hooksOn(panel_).empty()) << c.where;
    }
}

TEST_F(SampleDropTargetTest, AHookMayRemoveTheItemUnderTheDrop)
{
    // The knob is removed in its own first hook, with the second file still to be handed over. The
    // target has to keep it alive until both are done.
    hooks_.action = [&](void* item, const std::string&) {
        if (item == static_cast<CustomPanelItem*>(knob_))
            drop_->removeView(knob_);
    };
    SharedPointer<CDropSource> data(new CDropSource, true);
    data->addFilePath(folder_ + "/a.wav");
    data->addFilePath(folder_ + "/b.wav");
    EXPECT_TRUE(dropOn(data.get(), 20, 20));
    EXPECT_EQ(hooks_.named("whenDropSampleFile").size(), 2u) << "the item lives until the drop is over";
    // Only the panel is left, so the removal itself took effect.
    EXPECT_EQ(drop_->getNbViews(), 1u);
}

} // namespace
} // namespace KrvTest

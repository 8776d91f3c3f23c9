// Symbolic links in a folder file system, made at test time: a listing never follows a link to a
// folder outside the root nor visits a folder twice, so a link to "/" or a loop lists what is
// really there and returns; a confined file system resolves the final path of every open, check
// and listing and refuses what lies outside its root (itself resolved), while links that stay
// inside work.
#include "FsTestSupport.h"

#include "sampler/fs/PhysicalFileSystem.h"
#include "support/CallTime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

namespace fs = std::filesystem;
using Krv::PhysicalFileSystem;
using Links = PhysicalFileSystem::Links;

// <tmp>/data: the root, with presets/real.krvp, presets/sub/deep.krvp, other/in.krvp and
// secret-free links: presets/toRoot -> /, presets/loop -> presets, presets/outside -> <tmp>/outside
// (holding out.krvp), presets/inside -> <tmp>/data/other, escape -> <tmp>/outside; and
// <tmp>/dataLink -> <tmp>/data.
class FileSystemLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"data/presets/sub", "data/other", "outside"})
            fs::create_directories(tmp.file(folder));
        for (const char* file : {"data/presets/real.krvp", "data/presets/sub/deep.krvp", "data/other/in.krvp",
                                 "outside/out.krvp"})
            writeHostFile(tmp.file(file), file);
        fs::create_directory_symlink("/", tmp.file("data/presets/toRoot"));
        fs::create_directory_symlink(tmp.file("data/presets"), tmp.file("data/presets/loop"));
        fs::create_directory_symlink(tmp.file("outside"), tmp.file("data/presets/outside"));
        fs::create_directory_symlink(tmp.file("data/other"), tmp.file("data/presets/inside"));
        fs::create_directory_symlink(tmp.file("outside"), tmp.file("data/escape"));
        fs::create_symlink(tmp.file("outside/out.krvp"), tmp.file("data/presets/outFile.krvp"));
        fs::create_directory_symlink(tmp.file("data"), tmp.file("dataLink"));
    }
    std::string data() const { return tmp.file("data"); }

    TempDir tmp{"krv-links"};
};

TEST_F(FileSystemLinksTest, AListingFollowsOnlyLinksThatStayInsideAndVisitsNoFolderTwice)
{
    const std::vector<std::string> inside = {"inside/in.krvp", "real.krvp", "sub/deep.krvp"};
    const std::vector<std::string> withFileLink = {"inside/in.krvp", "outFile.krvp", "real.krvp", "sub/deep.krvp"};
    struct Case {
        const char* root;
        Links links;
        const std::vector<std::string>& expected;
    };
    const Case cases[] = {
        // A file system over content follows a file link as it is written; a confined one does not.
        {"data", Links::followed, withFileLink},
        {"data", Links::confined, inside},
        {"dataLink", Links::confined, inside},
    };
    for (const Case& c : cases) {
        PhysicalFileSystem store(tmp.file(c.root), c.links);
        // Following the link to the root would walk the whole file system: seconds of the
        // thread's own time and of its waits for the disk (a busy machine's wait for a processor
        // is left out).
        const KrvTest::CallTime took =
            KrvTest::timeCall([&] { EXPECT_EQ(listing(store, "presets", -1), c.expected) << c.root; });
        EXPECT_LT(took.thread + took.blocked, std::chrono::seconds(1)) << c.root;
    }
}

TEST_F(FileSystemLinksTest, AConfinedFileSystemRefusesWhatResolvesOutsideItsRoot)
{
    struct Case {
        const char* path;
        bool confined; // what a confined file system answers
    };
    const Case cases[] = {
        {"presets/real.krvp", true},
        {"presets/inside/in.krvp", true},
        {"presets/loop/real.krvp", true},
        {"presets/outside/out.krvp", false},
        {"presets/outFile.krvp", false},
        {"escape/out.krvp", false},
        {"presets/toRoot/etc/hostname", false},
    };
    for (const char* root : {"data", "dataLink"}) {
        PhysicalFileSystem confined(tmp.file(root), Links::confined);
        PhysicalFileSystem followed(tmp.file(root), Links::followed);
        for (const Case& c : cases) {
            EXPECT_EQ(confined.fopen(c.path, "rb") != nullptr, c.confined) << root << " " << c.path;
            EXPECT_EQ(confined.fileExists(c.path), c.confined) << root << " " << c.path;
            EXPECT_EQ(!confined.loadFile(c.path).empty(), c.confined) << root << " " << c.path;
        }
        EXPECT_TRUE(followed.fileExists("escape/out.krvp")) << "content file systems follow links as written";
        EXPECT_TRUE(listing(confined, "escape", -1).empty()) << root;
        EXPECT_FALSE(confined.saveFile("escape/new.krvp", "x")) << root;
        EXPECT_FALSE(fs::exists(tmp.file("outside/new.krvp"))) << root;
        EXPECT_TRUE(confined.saveFile("presets/inside/new.krvp", "x")) << root;
        EXPECT_TRUE(fs::exists(tmp.file("data/other/new.krvp"))) << root;
        fs::remove(tmp.file("data/other/new.krvp"));
    }
}

// A user keeps the presets folder in a synced folder elsewhere: the store allows that one link,
// and holds the links inside it to it.
TEST_F(FileSystemLinksTest, ALinkedFolderTheStoreAllowsIsARootOfItsOwn)
{
    fs::create_directories(tmp.file("synced/presets/more"));
    writeHostFile(tmp.file("synced/presets/s.krvp"), "s");
    writeHostFile(tmp.file("synced/presets/more/m.krvp"), "m");
    fs::create_directory_symlink(tmp.file("outside"), tmp.file("synced/presets/away"));
    fs::create_directory_symlink("/", tmp.file("synced/presets/toRoot"));
    fs::create_directories(tmp.file("user"));
    fs::create_directory_symlink(tmp.file("synced/presets"), tmp.file("user/presets"));

    PhysicalFileSystem store(tmp.file("user"), Links::confined);
    EXPECT_FALSE(store.fileExists("presets/s.krvp")) << "not without being allowed";
    store.allowLinkedFolder("presets");
    EXPECT_EQ(listing(store, "presets", -1), (std::vector<std::string>{"more/m.krvp", "s.krvp"}));
    EXPECT_EQ(store.loadFile("presets/more/m.krvp"), "m");
    EXPECT_TRUE(store.loadFile("presets/away/out.krvp").empty());
    EXPECT_TRUE(store.saveFile("presets/new.krvp", "n"));
    EXPECT_EQ(readHostFile(tmp.file("synced/presets/new.krvp")), "n");
}

// A listing may be bounded in the folders and entries it visits. Within the bound it lists all and
// is not marked; one folder or entry fewer and it stops, marked, with what it found so far. A store
// whose presets folder is linked to "/" (allowed, as a synced folder would be) stops there instead
// of walking the whole file system.
TEST_F(FileSystemLinksTest, ABoundedListingStopsAtItsBoundAndSaysSo)
{
    // presets holds 7 entries (real.krvp, sub, toRoot, loop, outside, inside, outFile.krvp), sub
    // and inside one each: 9 entries in 3 folders (loop leads back to presets, visited already).
    const std::vector<std::string> all = {"inside/in.krvp", "real.krvp", "sub/deep.krvp"};
    const struct {
        PhysicalFileSystem::ListingBound bound;
        bool stops;
    } rows[] = {{{3, 9}, false}, {{100, 100}, false}, {{3, 8}, true}, {{2, 9}, true}, {{1, 7}, true}, {{0, 0}, true}};
    for (const auto& r : rows) {
        PhysicalFileSystem store(data(), Links::confined);
        store.setListingBound(r.bound);
        const std::vector<std::string> found = listing(store, "presets", -1);
        EXPECT_EQ(store.lastListingStopped(), r.stops) << r.bound.folders << " " << r.bound.entries;
        if (!r.stops) {
            EXPECT_EQ(found, all);
        }
        for (const std::string& name : found)
            EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }

    fs::create_directories(tmp.file("user"));
    fs::create_directory_symlink("/", tmp.file("user/presets"));
    PhysicalFileSystem store(tmp.file("user"), Links::confined);
    store.allowLinkedFolder("presets");
    store.setListingBound({50, 2000});
    std::size_t names = 0;
    store.enumerate([&](const std::string&) { ++names; }, "presets", -1);
    EXPECT_TRUE(store.lastListingStopped());
    EXPECT_LE(names, 2000u);
    // The next listing starts afresh.
    listing(store, "", 0);
    EXPECT_FALSE(store.lastListingStopped());
}

TEST_F(FileSystemLinksTest, RemovingOrRenamingALinkTouchesTheLinkNotItsTarget)
{
    PhysicalFileSystem store(data(), Links::confined);
    EXPECT_TRUE(store.rename("presets/outFile.krvp", "presets/moved.krvp"));
    EXPECT_TRUE(fs::is_symlink(tmp.file("data/presets/moved.krvp")));
    EXPECT_TRUE(store.remove("presets/moved.krvp"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file("data/presets/moved.krvp"))));
    EXPECT_EQ(readHostFile(tmp.file("outside/out.krvp")), "outside/out.krvp");
    EXPECT_FALSE(store.remove("escape/out.krvp"));
    EXPECT_TRUE(fs::exists(tmp.file("outside/out.krvp")));
}

} // namespace
} // namespace KrvTest

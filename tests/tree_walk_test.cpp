// Going down a tree from held directories: depth first, no link followed,
// and nothing that cannot be entered passed over in silence.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/tree/tree_listings.h"
#include "core/tree/tree_walk.h"
#include "file_contents.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// Records what the walk shows, the way a tree's check takes each directory.
class Recording final : public TreeVisitor, private DirectoryFiles {
  public:
    // rootLength_ is the length of the root's own path, so each event shows the path below the
    // root; the root itself comes out as the empty string, giving the event "dir ".
    explicit Recording(std::size_t rootLength) : rootLength_(rootLength) {}

    // Records "dir" on arrival, then surveys the held directory with this object as the file
    // callback. A false survey is recorded as "unreadable" and ends the visit; otherwise "listings
    // in" is added only when the survey counted at least one listing.
    void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) override {
        const std::string relative = std::string(path).substr(rootLength_);
        DirectoryListings listings;
        // file() reads current_, so it must be set before the survey that calls back into it.
        current_ = relative;
        events.push_back("dir " + relative);
        if (!surveyDirectory(held, &walk, listings, this)) {
            events.push_back("unreadable " + relative);
            return;
        }
        if (listings.count != 0) events.push_back("listings in " + relative);
    }
    // why and cause are written as plain integers; the refusal test below expects why 0 for a
    // refused open and the errno value as the cause.
    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        events.push_back("not entered " + std::string(path).substr(rootLength_) + " " +
                         std::to_string(static_cast<int>(why)) + " " +
                         std::to_string(static_cast<int>(cause)));
    }

    std::vector<std::string> events;

  private:
    // Only files without a listing entry are recorded. In the first test this is why f is recorded
    // and kelvask.md5 shows up only through "listings in /a/deep".
    void file(const char* name, const AlgorithmEntry* listing) override {
        if (listing == nullptr) events.push_back("file " + current_ + "/" + name);
    }

    std::size_t rootLength_;
    std::string current_;
};

class TreeWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and remove_all clears what a
        // failed earlier run may have left behind.
        root_ = fs::temp_directory_path() / ("kelvask-tree-" + std::to_string(getpid()));
        fs::remove_all(root_);
        // One entry per directory: the order within a directory is the file
        // system's, the order across them the walk's.
        fs::create_directories(root_ / "a" / "deep");
        fs::create_directories(root_ / "outside");
        writeFile(root_ / "a" / "deep" / "f", "f");
        writeFile(root_ / "a" / "deep" / "kelvask.md5", "");
        writeFile(root_ / "outside" / "o", "o");
        // a/link leads out to outside; a walk that followed it would show "dir /a/link" and the
        // file o.
        fs::create_directory_symlink(root_ / "outside", root_ / "a" / "link");
    }
    void TearDown() override {
        platform::calls = platform::nativeCalls;
        fs::remove_all(root_);
    }

    // roomBytes sizes the buffer the walker works in; the test opens and closes the top handle
    // itself around the walk.
    std::vector<std::string> walk(std::size_t roomBytes = 1 << 16) {
        std::vector<char> bytes(roomBytes);
        const auto walker = std::make_unique<TreeWalk>(TreeWalk::Room{bytes.data(), bytes.size()});
        Recording recording(root_.string().size());
        const platform::DirectoryHandle top = platform::calls.openDirectory(root_.c_str());
        EXPECT_NE(top, platform::invalidDirectory);
        walker->walk(top, root_.c_str(), recording);
        platform::calls.closeDirectory(top);
        return recording.events;
    }

    fs::path root_;
};

// With outside removed, a/link points nowhere. The expected list holds nothing for it: no dir, no
// file, no not-entered line. It also shows depth-first order: root, a, deep, then deep's contents.
TEST_F(TreeWalkTest, DepthFirstWithoutFollowingDirectoryLinks) {
    fs::remove_all(root_ / "outside");
    const std::vector<std::string> expected = {"dir ", "dir /a", "dir /a/deep", "file /a/deep/f",
                                               "listings in /a/deep"};
    EXPECT_EQ(walk(), expected);
}

TEST_F(TreeWalkTest, ADirectoryThatCannotBeEnteredOrReadIsNamedWithItsCause) {
    // Refused as an unreadable directory is, whoever runs the test.
    platform::calls.openSubdirectory = [](platform::DirectoryHandle parent, const char* name,
                                          const char* path) {
        if (std::string(name) == "deep") {
            errno = EACCES;
            return platform::invalidDirectory;
        }
        return platform::nativeCalls.openSubdirectory(parent, name, path);
    };
    std::vector<std::string> events = walk();
    EXPECT_NE(
        std::find(events.begin(), events.end(), "not entered /a/deep 0 " + std::to_string(EACCES)),
        events.end());
    // Exactly one event may mention deep, the not-entered one; a refused directory must not also
    // show as a dir or yield files.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("deep") != e.npos; }),
              1);

    // One whose enumeration fails midway is no empty one.
    platform::calls = platform::nativeCalls;
    static int reads;
    reads = 0;
    platform::calls.nextEntry = [](platform::DirectoryHandle held,
                                   platform::DirectoryEntry* entry) {
        // The third entry read in the whole walk fails with EIO. The directory being read at that
        // moment must give exactly one "unreadable" event rather than pass as a directory with
        // fewer entries.
        if (++reads == 3) {
            errno = EIO;
            return platform::NextEntry::failed;
        }
        return platform::nativeCalls.nextEntry(held, entry);
    };
    events = walk();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("unreadable", 0) == 0; }),
              1);
}

TEST_F(TreeWalkTest, SubdirectoriesBeyondTheRoomAreNamedNotDropped) {
    fs::remove_all(root_ / "outside");
    fs::remove_all(root_ / "a");
    for (const char* name : {"b", "c", "d"}) fs::create_directory(root_ / name);
    // Room for two of the three names.
    const std::vector<std::string> events = walk(4);
    // Counts the events that begin with the given prefix; rfind at position 0 is a starts-with
    // test.
    const auto counted = [&](const char* start) {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(counted("not entered"), 1);
    // Three "dir " events are the root plus the two subdirectories that fit, and the third appears
    // once as not entered.
    EXPECT_EQ(counted("dir "), 3);
}

}  // namespace
}  // namespace kelvask

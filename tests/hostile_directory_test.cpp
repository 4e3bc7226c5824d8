// Directories prepared by someone hostile to the user who scans them, against
// the real Linux layer: the scan must not read outside the directory for
// them, overwrite another file, or record a digest of what a file never held.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/scan/scan_worker.h"
#include "platform/platform.h"
#include "read_queue.h"
#include "scan_test_support.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

using test::header20040203;
using test::readFile;
using test::writeFile;

using Files = std::vector<std::pair<std::string, std::string>>;

class HostileDirectory : public test::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        char pattern[] = "/tmp/kelvask-outside-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outside = pattern;
    }
    void TearDown() override {
        ScanTest::TearDown();
        fs::remove_all(outside);
    }

    // A user with no rights of ours; lchown and setuid need no account for it.
    static uid_t unprivilegedUser() {
        const passwd* nobody = getpwnam("nobody");
        return nobody != nullptr ? nobody->pw_uid : 65534;
    }

    static void plantLink(const fs::path& target, const fs::path& at, uid_t owner = 0) {
        fs::create_symlink(target, at);
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    }

    // The lines for the entries, between "********** Computing..." and the
    // last two, sorted.
    static std::vector<std::string> entryLines(const std::vector<std::string>& lines) {
        if (lines.size() < 3) return lines;
        return sorted({lines.begin() + 1, lines.end() - 2});
    }

    fs::path outside;  // beside the scanned directory, never scanned
};

#define REQUIRE_ROOT()                                                                   \
    if (geteuid() != 0) {                                                                \
        GTEST_SKIP() << "needs root, to give a link to another user and to scan as one"; \
    }

TEST_F(HostileDirectory, RootFollowsOnlyLinksThatRootOwnsAllTheWay) {
    REQUIRE_ROOT();
    const uid_t planter = unprivilegedUser();
    writeFile(outside / "secret", "only root may read this");
    chmod((outside / "secret").c_str(), 0600);
    fs::create_directory(outside / "sub");
    writeFile(outside / "sub" / "inner", "in a directory");

    plantLink(outside / "secret", dir / "roots");
    plantLink(fs::path("..") / outside.filename() / "secret", dir / "relative");
    plantLink(outside / "secret", dir / "planted", planter);
    plantLink(outside / "sub", dir / "planted-dir", planter);
    // Root's own links that lead on through a planted one, as the last link
    // or as a directory on the way.
    plantLink(dir / "planted", dir / "through-planted");
    plantLink(dir / "planted-dir" / "inner", dir / "inside-planted-dir");

    scan();

    EXPECT_EQ(entryLines(sink.lines),
              sorted({"adding...roots", "adding...relative", "fail...planted",
                      "skip directory...planted-dir", "fail...through-planted",
                      "fail...inside-planted-dir", "fail...kelvask.crc32"}));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"),
              header20040203 + recordsInLogOrder({{"roots", "only root may read this"},
                                                  {"relative", "only root may read this"}}));
}

TEST_F(HostileDirectory, UserFollowsTheirOwnLinksAndRootsOnly) {
    REQUIRE_ROOT();
    const uid_t user = unprivilegedUser();
    const uid_t other = user - 1;
    writeFile(outside / "public", "anyone may read this");
    chmod(outside.c_str(), 0755);
    ASSERT_EQ(chown(dir.c_str(), user, user), 0);
    plantLink(outside / "public", dir / "own", user);
    plantLink(outside / "public", dir / "roots", 0);
    plantLink(outside / "public", dir / "others", other);

    // The scan runs in a child that has become the user; its log comes back
    // through a pipe, a line at a time.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(3);
        scan();
        for (const std::string& line : sink.lines) {
            const std::string out = line + "\n";
            if (write(pipeEnds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
                _exit(4);
            }
        }
        _exit(sink.finished == 1 ? 0 : 5);
    }
    close(pipeEnds[1]);
    std::string log;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        log.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(log.substr(at, end - at));
    }
    EXPECT_EQ(entryLines(lines),
              sorted({"adding...own", "adding...roots", "fail...others", "fail...kelvask.crc32"}));
    sink.lines = lines;
    EXPECT_EQ(readFile(dir / "kelvask.crc32"),
              header20040203 + recordsInLogOrder({{"own", "anyone may read this"},
                                                  {"roots", "anyone may read this"}}));
}

TEST_F(HostileDirectory, HardLinkAtTheListingNameKeepsItsBytes) {
    const std::string figures = "quarterly figures";
    writeFile(dir / "report.txt", figures);
    ASSERT_EQ(::link((dir / "report.txt").c_str(), (dir / "kelvask.sha160").c_str()), 0);

    // Held by another: nothing is touched, neither name nor bytes.
    {
        const int holder = open((dir / "report.txt").c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        scan("sha160");
        close(holder);
        EXPECT_EQ(sink.lines,
                  std::vector<std::string>{"ERROR : Can't create output file, aborted"});
        EXPECT_EQ(fs::hard_link_count(dir / "report.txt"), 2u);
        EXPECT_EQ(readFile(dir / "kelvask.sha160"), figures);
    }

    // Otherwise the listing takes the name; the bytes stay with the other.
    sink = test::CollectingSink{};
    scan("sha160");
    EXPECT_EQ(readFile(dir / "report.txt"), figures);
    EXPECT_EQ(fs::hard_link_count(dir / "report.txt"), 1u);
    EXPECT_EQ(entryLines(sink.lines), sorted({"adding...report.txt", "fail...kelvask.sha160"}));
    EXPECT_EQ(readFile(dir / "kelvask.sha160"),
              header20040203 + record("report.txt", figures, "sha160"));
}

TEST_F(HostileDirectory, ListingNameThatIsAFifoIsNeverOpened) {
    ASSERT_EQ(mkfifo((dir / "kelvask.crc32").c_str(), 0644), 0);
    const test::WaitingFifoWriter writer(dir / "kelvask.crc32");
    scan();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writer.released());
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
}

// Until the clock the file system stamps changes with has moved past the
// file's last change, a change made now could carry the same stamp.
void waitPastLastChange(const fs::path& path) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    for (timespec now{};;) {
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(HostileDirectory, FileChangedWhileDigestedGetsNoRecord) {
    constexpr std::size_t size = 10000;  // three pages, the last one partly used
    struct Change {
        const char* what;
        void (*apply)(const char* path);
    };
    const Change changes[] = {
        // Still inside the last mapped page: read as zeros, no fault.
        {"cut inside its last page",
         [](const char* path) { EXPECT_EQ(truncate(path, size - 1000), 0); }},
        {"rewritten in place",
         [](const char* path) {
             const int fd = open(path, O_WRONLY);
             EXPECT_EQ(pwrite(fd, "other bytes", 11, 100), 11);
             close(fd);
         }},
        {"grown",
         [](const char* path) {
             const int fd = open(path, O_WRONLY | O_APPEND);
             EXPECT_EQ(write(fd, "more", 4), 4);
             close(fd);
         }},
    };
    static const Change* applying;
    static std::string changing;
    changing = (dir / "changing").string();
    platform::calls.mapView = [](platform::FileHandle file, std::size_t length,
                                 platform::MapUse use, platform::MappedView* view) {
        if (!platform::nativeCalls.mapView(file, length, use, view)) return false;
        if (length == size) applying->apply(changing.c_str());
        return true;
    };
    // Read whole, and read in windows.
    for (const std::size_t window : {defaultDigestWindow, std::size_t{8192}}) {
        for (const Change& change : changes) {
            applying = &change;
            writeFile(dir / "changing", std::string(size, 'c'));
            writeFile(dir / "steady", "abc");
            waitPastLastChange(dir / "changing");
            limits.window = window;
            limits.readLimit = 0;
            sink = test::CollectingSink{};
            scan();
            const std::string what =
                std::string(change.what) + ", window " + std::to_string(window);
            EXPECT_EQ(entryLines(sink.lines),
                      sorted({"fail...changing", "adding...steady", "fail...kelvask.crc32"}))
                << what;
            EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("steady", "abc"))
                << what;
        }
    }
}

TEST_F(HostileDirectory, FileBeingWrittenGetsNoRecord) {
    // A copy or download still under way: the content read never existed
    // whole. The lease probe sees any writer, ours included.
    writeFile(dir / "copying", std::string(100000, 'c'));
    writeFile(dir / "steady", "abc");
    const int writer = open((dir / "copying").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    scan();
    close(writer);
    EXPECT_EQ(entryLines(sink.lines),
              sorted({"fail...copying", "adding...steady", "fail...kelvask.crc32"}));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("steady", "abc"));

    // A writer that opens once the file is held, and writes at once, within
    // the same clock tick as the open: the change time read at the open makes
    // the next one fine-grained, so the status after the read still differs.
    static std::string copying;
    copying = (dir / "copying").string();
    test::readOneCallAtATime();
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        if (input.file != platform::invalidFile && std::string(entry.name) == "copying") {
            const int fd = open(copying.c_str(), O_WRONLY);
            EXPECT_EQ(pwrite(fd, "new", 3, 50000), 3);
            close(fd);
        }
        return input;
    };
    sink = test::CollectingSink{};
    scan();
    EXPECT_EQ(entryLines(sink.lines),
              sorted({"fail...copying", "adding...steady", "fail...kelvask.crc32"}));
}

TEST_F(HostileDirectory, FileThatReadsAsEmptyButYieldsDataIsNotRecordedEmpty) {
    if (!fs::exists("/proc/version")) GTEST_SKIP() << "no /proc to find such a file in";
    fs::create_symlink("/proc/version", dir / "pseudo");
    writeFile(dir / "empty", "");
    scan();
    EXPECT_EQ(entryLines(sink.lines),
              sorted({"fail...pseudo", "adding...empty", "fail...kelvask.crc32"}));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("empty", ""));
}

// The scanned directory renamed, and a link to another directory, holding
// files of the same names, put in its place; once per scan, by whichever
// digest worker opens a file first.
struct DirectorySwap {
    fs::path scanned, movedTo, other;
    std::atomic<bool> done;
};
DirectorySwap directorySwap;

void swapDirectory() {
    DirectorySwap& swap = directorySwap;
    if (swap.done.exchange(true)) return;
    fs::rename(swap.scanned, swap.movedTo);
    fs::create_directory_symlink(swap.other, swap.scanned);
}

TEST_F(HostileDirectory, DirectoryMovedAwayDuringTheScanIsStillTheOneScanned) {
    const Files scanned = {{"a", "scanned a"}, {"b", "scanned b"}, {"c", "scanned c"}};
    DirectorySwap& swap = directorySwap;
    swap.scanned = dir;
    swap.movedTo = outside / "moved";
    swap.other = outside / "other";
    fs::create_directory(swap.other);
    for (const auto& [name, content] : scanned) writeFile(swap.other / name, "other");

    struct Moment {
        const char* what;
        void (*hook)();
    };
    const Moment moments[] = {
        {"before the listing is created",
         [] {
             platform::calls.openDirectory = [](const char* path) {
                 const platform::DirectoryHandle directory =
                     platform::nativeCalls.openDirectory(path);
                 swapDirectory();
                 return directory;
             };
         }},
        {"before the first file is opened",
         [] {
             test::readOneCallAtATime();
             platform::calls.openInput = [](platform::DirectoryHandle directory,
                                            const platform::DirectoryEntry& entry,
                                            const char* path) {
                 swapDirectory();
                 return platform::nativeCalls.openInput(directory, entry, path);
             };
         }},
    };
    for (const Moment& moment : moments) {
        fs::create_directory(dir);
        for (const auto& [name, content] : scanned) writeFile(dir / name, content);
        platform::calls.openDirectory = platform::nativeCalls.openDirectory;
        platform::calls.openInput = platform::nativeCalls.openInput;
        moment.hook();
        swap.done = false;
        sink = test::CollectingSink{};
        scan();
        EXPECT_TRUE(swap.done) << moment.what;
        EXPECT_EQ(entryLines(sink.lines),
                  sorted({"adding...a", "adding...b", "adding...c", "fail...kelvask.crc32"}))
            << moment.what;
        EXPECT_EQ(readFile(swap.movedTo / "kelvask.crc32"),
                  header20040203 + recordsInLogOrder(scanned))
            << moment.what;
        EXPECT_FALSE(fs::exists(swap.other / "kelvask.crc32")) << moment.what;
        fs::remove(dir);  // the link
        fs::remove_all(swap.movedTo);
    }
}

// How a recursive scan descends: each sub-directory is opened inside the held
// parent, so one swapped for a link is refused, and one moved away while it
// is held is still the one scanned.
TEST_F(HostileDirectory, SubdirectoryIsOpenedInsideItsParentNeverThroughALink) {
    const fs::path other = outside / "other";
    fs::create_directories(other);
    writeFile(other / "a", "other");
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "a", "sub");
    fs::create_directory_symlink(other, dir / "link");

    const platform::DirectoryHandle parent = platform::calls.openDirectory(dir.c_str());
    ASSERT_NE(parent, platform::invalidDirectory);
    EXPECT_EQ(platform::calls.openSubdirectory(parent, "link", (dir / "link").c_str()),
              platform::invalidDirectory);
    EXPECT_EQ(platform::calls.openSubdirectory(parent, "a-missing-one", "unused"),
              platform::invalidDirectory);

    heldDirectory = platform::calls.openSubdirectory(parent, "sub", (dir / "sub").c_str());
    ASSERT_NE(heldDirectory, platform::invalidDirectory);
    fs::rename(dir / "sub", dir / "moved");
    fs::create_directory_symlink(other, dir / "sub");
    scan("crc32", (dir / "sub").string());
    EXPECT_EQ(entryLines(sink.lines), sorted({"adding...a", "fail...kelvask.crc32"}));
    EXPECT_EQ(readFile(dir / "moved" / "kelvask.crc32"), header20040203 + record("a", "sub"));
    EXPECT_FALSE(fs::exists(other / "kelvask.crc32"));
    platform::calls.closeDirectory(heldDirectory);  // the caller's to close
    platform::calls.closeDirectory(parent);
}

// An update puts its new listing in place by a rename, which replaces a
// regular file alone, and removes a copy that could not be: a link, FIFO or
// directory planted at either name stays as it was, and so does what a link
// leads to.
TEST_F(HostileDirectory, ReplacedOrRemovedListingIsOnlyEverARegularFile) {
    writeFile(outside / "target", "theirs");
    const platform::DirectoryHandle held = platform::calls.openDirectory(dir.c_str());
    ASSERT_NE(held, platform::invalidDirectory);
    const auto replace = [&](const char* to) {
        writeFile(dir / "new", "listing");
        return platform::calls.replaceListing(held, "new", to, (dir / "new").c_str(),
                                              (dir / to).c_str());
    };
    fs::create_symlink(outside / "target", dir / "link");
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directory(dir / "directory");
    for (const char* planted : {"link", "fifo", "directory"}) {
        EXPECT_FALSE(replace(planted)) << planted;
        EXPECT_FALSE(platform::calls.removeListing(held, planted, (dir / planted).c_str()))
            << planted;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(outside / "target"), "theirs");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_directory(dir / "directory"));

    writeFile(dir / "kelvask.crc32", "old");
    EXPECT_TRUE(replace("kelvask.crc32"));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), "listing");
    EXPECT_FALSE(fs::exists(dir / "new"));
    writeFile(dir / "copy", "left over");
    EXPECT_TRUE(platform::calls.removeListing(held, "copy", (dir / "copy").c_str()));
    EXPECT_FALSE(fs::exists(dir / "copy"));
    platform::calls.closeDirectory(held);
}

}  // namespace
}  // namespace kelvask

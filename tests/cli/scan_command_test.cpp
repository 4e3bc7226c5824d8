// kelvask-cli scan in process, against the real Linux layer, with faults and
// a clock put in through the platform table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/progress_line.h"
#include "platform/platform.h"
#include "tests/file_contents.h"
#include "tests/read_queue.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

struct CommandRun {
    int status;
    std::string errors;  // standard error
};

// scanCommand with standard output dropped and standard error kept.
CommandRun runScanCommand(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1);
    const int savedError = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    char errorsPath[] = "/tmp/kelvask-cli-stderr-XXXXXX";
    const int errors = mkstemp(errorsPath);
    dup2(null, 1);
    dup2(errors, 2);
    const int status = cli::scanCommand(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedError, 2);
    for (const int fd : {savedOut, savedError, null, errors}) close(fd);
    const std::string text = readFile(errorsPath);
    unlink(errorsPath);
    return {status, text};
}

class ScanCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvask-cli-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        top = root / "top";
        outside = root / "outside";
        // The tree: a file first met, two sub-directories with a file each.
        fs::create_directories(top / "a");
        fs::create_directories(top / "b");
        writeFile(top / "first", std::string(3 << 20, 'f'));
        writeFile(top / "a" / "in-a", "a");
        writeFile(top / "b" / "in-b", "b");
        // What a path swapped meanwhile would lead to.
        fs::create_directories(outside / "x");
        writeFile(outside / "secret", "not to be read");
        writeFile(outside / "x" / "secret", "not to be read");
    }
    void TearDown() override {
        platform::calls = platform::nativeCalls;
        fs::remove_all(root);
    }

    // Names of every listing under a directory, relative to it.
    static std::set<std::string> listingsUnder(const fs::path& directory) {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (entry.path().filename() == "kelvask.crc32") {
                found.insert(fs::relative(entry.path(), directory).string());
            }
        }
        return found;
    }

    fs::path root, top, outside;
};

// Everything the hooks below need, in static storage: the hooks are plain
// function pointers.
struct Swap {
    fs::path top, outside;
    std::atomic<bool> done{false};
    std::atomic<bool> secretOpened{false};
};
Swap pathSwap;

platform::InputFile openWatched(platform::DirectoryHandle directory,
                                const platform::DirectoryEntry& entry, const char* path) {
    if (std::string(entry.name) == "secret") pathSwap.secretOpened = true;
    return platform::nativeCalls.openInput(directory, entry, path);
}

TEST_F(ScanCommand, RecursiveScanDescendsFromHeldHandlesWhateverHappensToPaths) {
    struct Case {
        const char* what;
        void (*hook)();
        int status;
        std::set<std::string> listings;  // under the tree where it now is
        const char* errors;              // a regular expression
    };
    const Case cases[] = {
        // While the first file is digested, the top directory is moved away
        // and a link to another directory, with other sub-directories, put in
        // its place.
        {"top moved, a link in its place",
         [] {
             test::readOneCallAtATime();
             platform::calls.openInput = [](platform::DirectoryHandle directory,
                                            const platform::DirectoryEntry& entry,
                                            const char* path) {
                 if (!pathSwap.done.exchange(true)) {
                     fs::rename(pathSwap.top, pathSwap.top.string() + "-moved");
                     fs::create_directory_symlink(pathSwap.outside, pathSwap.top);
                 }
                 return openWatched(directory, entry, path);
             };
         },
         0,
         {"kelvask.crc32", "a/kelvask.crc32", "b/kelvask.crc32"},
         "^$"},
        // After the top was listed and before its sub-directories are
        // entered, b becomes a link to the other directory: named, not
        // followed.
        {"b swapped for a link",
         [] {
             test::readOneCallAtATime();
             platform::calls.openInput = openWatched;
             platform::calls.openSubdirectory = [](platform::DirectoryHandle parent,
                                                   const char* name, const char* path) {
                 if (!pathSwap.done.exchange(true)) {
                     fs::rename(pathSwap.top / "b", pathSwap.top.string() + "-b-moved");
                     fs::create_directory_symlink(pathSwap.outside, pathSwap.top / "b");
                 }
                 return platform::nativeCalls.openSubdirectory(parent, name, path);
             };
         },
         2,
         {"kelvask.crc32", "a/kelvask.crc32"},
         "^kelvask-cli: .*/top/b: not scanned: Not a directory\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        pathSwap.top = top;
        pathSwap.outside = outside;
        pathSwap.done = false;
        pathSwap.secretOpened = false;
        c.hook();
        const CommandRun run = runScanCommand({"-q", "-r", "-j", "1", top.string()});
        platform::calls = platform::nativeCalls;

        EXPECT_TRUE(pathSwap.done);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_search(run.errors, std::regex(c.errors))) << run.errors;
        const fs::path tree =
            fs::is_symlink(top) ? fs::path(top.string() + "-moved") : fs::path(top);
        EXPECT_EQ(listingsUnder(tree), c.listings);
        EXPECT_EQ(listingsUnder(root).size(), c.listings.size());
        EXPECT_EQ(readFile(tree / "a" / "kelvask.crc32").find("in-a\r\n"), 77u);
        // Nothing read or written outside the tree.
        EXPECT_FALSE(pathSwap.secretOpened);
        EXPECT_EQ(listingsUnder(outside), std::set<std::string>{});
    }
}

// A clock that moves 200 ms at every look, and standard error taken for a
// terminal: the line is drawn at every chance.
std::uint32_t fakeTicks;
void fakeTerminal() {
    fakeTicks = 0;
    platform::calls.tickCount = [] { return fakeTicks += 200; };
    platform::calls.isTerminal = [](platform::StandardStream) { return true; };
}

std::vector<std::string> drawnLines(const std::string& shown) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = shown.find('\r', at)) != std::string::npos) {
        const std::size_t end = shown.find('\r', at + 1);
        std::string line = shown.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = at + 1;
    }
    return lines;
}

TEST_F(ScanCommand, ProgressLineMovesInsideALargeFile) {
    fakeTerminal();
    const CommandRun run = runScanCommand({"-q", "-j", "1", top.string()});
    platform::calls = platform::nativeCalls;
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = drawnLines(run.errors);
    // 3 MiB in windows of 1 MiB: the bytes move before the file is done.
    std::vector<std::string> inside;
    for (const std::string& line : lines) {
        if (line.rfind("0 files, ", 0) == 0 && line.find("0 files, 0 B") != 0) {
            inside.push_back(line);
        }
    }
    EXPECT_GE(inside.size(), 2u) << run.errors;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(1 file, 3\.1 MB, [\d.]+ [kM]?B/s)")))
        << lines.back();
}

TEST(ProgressLine, ShowsShareAndTimeLeftWhenTheTotalIsKnown) {
    fakeTerminal();
    std::FILE* out = std::tmpfile();
    {
        // Two files of 500 MB, digested at 500 MB/s: 100 MB between looks.
        cli::ProgressLine line(true, out);
        line.setTotal(1000000000);
        line.beginPart();
        for (int step = 1; step <= 5; ++step) line.working(step * 100000000ull);
        line.fileDone(500000000);
        line.beginPart();
        line.working(100000000);
    }
    std::rewind(out);
    std::string shown;
    for (int c; (c = std::fgetc(out)) != EOF;) shown += static_cast<char>(c);
    std::fclose(out);
    platform::calls = platform::nativeCalls;
    EXPECT_EQ(drawnLines(shown), (std::vector<std::string>{
                                     "0 files, 100.0 MB of 1.0 GB (10%), 500.0 MB/s",
                                     "0 files, 200.0 MB of 1.0 GB (20%), 500.0 MB/s",
                                     "0 files, 300.0 MB of 1.0 GB (30%), 500.0 MB/s",
                                     "0 files, 400.0 MB of 1.0 GB (40%), 500.0 MB/s",
                                     // An estimate only after a second.
                                     "0 files, 500.0 MB of 1.0 GB (50%), 500.0 MB/s, 0:01 left",
                                     "1 file, 500.0 MB of 1.0 GB (50%), 416.7 MB/s, 0:01 left",
                                     // The next file counts on from there.
                                     "1 file, 600.0 MB of 1.0 GB (60%), 428.6 MB/s, 0:01 left",
                                 }));
    EXPECT_EQ(shown.back(), '\r') << "cleared at the end";
}

TEST(ProgressLine, NothingWhenStandardErrorIsNoTerminal) {
    fakeTerminal();
    platform::calls.isTerminal = [](platform::StandardStream) { return false; };
    std::FILE* out = std::tmpfile();
    {
        cli::ProgressLine line(true, out);
        line.setTotal(100);
        line.working(50);
        line.fileDone(100);
    }
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
    platform::calls = platform::nativeCalls;
}

}  // namespace
}  // namespace kelvask

// The scan as the worker runs it, against real directories; faults are put
// in through the platform call table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "digest_oracles.h"
#include "digest_test_support.h"
#include "platform/platform.h"
#include "scan/algorithm_table.h"
#include "scan/listing_format.h"
#include "scan/scan_worker.h"
#include "scan/text_buffer.h"
#include "scan_test_support.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

using test::CollectingSink;
using test::header20040203;
using test::PlatformGuard;
using test::readFile;
using test::ScanTest;
using test::writeFile;

TEST_F(ScanTest, WritesHeaderAndOneRecordPerFileInEnumerationOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"digits", "123456789"},
        {"empty", ""},
        {".profile", "x"},
        {"..x", "y"},
        {"kelvask.md5", "an older listing of another kind"}};
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    fs::create_directory(dir / "sub");
    // The header and each record reach the listing in one write.
    static int writes;
    writes = 0;
    platform::calls.writeAll = [](platform::FileHandle file, const void* bytes, std::size_t count) {
        ++writes;
        return platform::nativeCalls.writeAll(file, bytes, count);
    };

    scan();

    const std::string listing = readFile(dir / "kelvask.crc32");
    EXPECT_EQ(listing, header20040203 + recordsInLogOrder(files));
    EXPECT_EQ(writes, 1 + 5);
    EXPECT_NE(listing.find("digits\r\nCBF43926\r\n"), std::string::npos);
    EXPECT_NE(listing.find("empty\r\n00000000\r\n"), std::string::npos);

    ASSERT_EQ(sink.lines.size(), 10u);
    EXPECT_EQ(sink.lines.front(), "********** Computing...");
    EXPECT_EQ(sink.lines[8], "********** Done :)");
    EXPECT_EQ(sink.lines[9].rfind("********** Computation time : ", 0), 0u);
    EXPECT_EQ(sorted({sink.lines.begin() + 1, sink.lines.begin() + 8}),
              sorted({"adding...digits", "adding...empty", "adding....profile", "adding.....x",
                      "adding...kelvask.md5", "skip directory...sub", "fail...kelvask.crc32"}));
}

TEST_F(ScanTest, EveryAlgorithmWritesItsOwnListing) {
    const std::string content(1000, 'q');
    writeFile(dir / "data", content);
    for (const AlgorithmEntry& entry : algorithmTable) {
        const std::string suffix = std::string(entry.listingFileName).substr(8);
        sink = CollectingSink{};
        scan(suffix);
        EXPECT_EQ(readFile(dir / entry.listingFileName),
                  header20040203 + record("data", content, suffix))
            << entry.displayName;
        fs::remove(dir / entry.listingFileName);  // else the next scan lists it
    }
}

TEST_F(ScanTest, DirectoryHoldingOnlyTheListing) {
    scan();
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
    ASSERT_EQ(sink.lines.size(), 4u);
    EXPECT_EQ(sink.lines[0], "********** Computing...");
    EXPECT_EQ(sink.lines[1], "fail...kelvask.crc32");
    EXPECT_EQ(sink.lines[2], "********** Done :)");
}

TEST_F(ScanTest, EarlierListingOfTheSameKindIsReplaced) {
    writeFile(dir / "kelvask.sha256", std::string(5000, 'z'));
    scan("sha256");
    EXPECT_EQ(readFile(dir / "kelvask.sha256"), header20040203);
}

TEST_F(ScanTest, ListingThatCannotBeCreated) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
    };
    const Case cases[] = {
        {"missing directory", [](const fs::path& d) { fs::remove_all(d); }},
        {"listing name is a directory",
         [](const fs::path& d) { fs::create_directory(d / "kelvask.crc32"); }},
        {"listing name is a FIFO",
         [](const fs::path& d) { mkfifo((d / "kelvask.crc32").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.prepare(dir);
        sink = CollectingSink{};
        scan();
        EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"})
            << c.what;
    }
}

TEST_F(ScanTest, ListingHeldByAnotherIsLeftUntouched) {
    writeFile(dir / "kelvask.crc32", "kept");
    const int other = open((dir / "kelvask.crc32").c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    scan();
    close(other);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), "kept");
}

TEST_F(ScanTest, LinkPlantedAtTheListingNameIsNotFollowed) {
    const fs::path victim = dir / "victim";
    writeFile(victim, "precious");
    fs::create_symlink(victim, dir / "kelvask.crc32");
    scan();
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_EQ(readFile(victim), "precious");
}

TEST_F(ScanTest, HostileEntriesNeverBlockAndNeverForgeLines) {
    writeFile(dir / "plain", "abc");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "realdir");
    fs::create_directory_symlink(dir / "realdir", dir / "dirlink");
    fs::create_symlink(dir / "plain", dir / "filelink");
    writeFile(dir / "evil\r\nCBF43926", "x");
    writeFile(dir / "name\nwith newline", "x");
    const int held = open((dir / "plain").c_str(), O_RDONLY);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/sock", dir.c_str());
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    scan();
    close(socketFd);
    close(held);

    EXPECT_EQ(
        sorted({sink.lines.begin() + 1, sink.lines.end() - 2}),
        sorted({"adding...plain", "fail...fifo", "fail...dangling", "skip directory...realdir",
                "skip directory...dirlink", "adding...filelink", "fail...evil\r\nCBF43926",
                "fail...name\nwith newline", "fail...sock", "fail...kelvask.crc32"}));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"),
              header20040203 + recordsInLogOrder({{"plain", "abc"}, {"filelink", "abc"}}));
}

TEST_F(ScanTest, FileHeldUnderAnExclusiveLockIsSkipped) {
    writeFile(dir / "busy", "abc");
    writeFile(dir / "free", "abc");
    const int other = open((dir / "busy").c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    scan();
    close(other);
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...busy"), sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("free", "abc"));
}

TEST_F(ScanTest, FifoIsNeverOpened) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const test::WaitingFifoWriter writer(dir / "fifo");
    scan();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writer.released());
    EXPECT_TRUE(logged("fail...fifo"));
}

TEST_F(ScanTest, EntryListedAsAFileIsNotFollowedIfSwappedForALink) {
    writeFile(dir / "target", "abc");
    fs::create_symlink(dir / "target", dir / "swapped");
    const platform::DirectoryHandle directory = platform::calls.openDirectory(dir.c_str());
    ASSERT_NE(directory, platform::invalidDirectory);
    // As the enumeration saw it before the swap.
    platform::DirectoryEntry entry{platform::EntryKind::file, "swapped"};
    const std::string path = (dir / "swapped").string();
    EXPECT_EQ(platform::calls.openInput(directory, entry, path.c_str()).file,
              platform::invalidFile);
    entry.kind = platform::EntryKind::linkToFile;
    const platform::InputFile followed = platform::calls.openInput(directory, entry, path.c_str());
    EXPECT_NE(followed.file, platform::invalidFile);
    EXPECT_EQ(followed.size, 3u);
    platform::calls.closeFile(followed.file);
    platform::calls.closeDirectory(directory);
}

TEST_F(ScanTest, InputNamedByPathAloneIsVettedBeforeItIsOpened) {
    // As a caller with a path but no enumeration opens it.
    writeFile(dir / "data", "abcd");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir / "data", dir / "link");
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    struct Case {
        const char* name;
        bool opens;
    };
    for (const Case c : {Case{"data", true}, Case{"link", true}, Case{"fifo", false},
                         Case{"missing", false}, Case{".", false}}) {
        const std::string path = (dir / c.name).string();
        const platform::InputFile input =
            platform::calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
        EXPECT_EQ(input.file != platform::invalidFile, c.opens) << c.name;
        if (input.file == platform::invalidFile) continue;
        EXPECT_EQ(input.size, 4u);
        platform::calls.closeFile(input.file);
    }
}

TEST_F(ScanTest, FullPathOptionIsReadAfreshForEveryFile) {
    writeFile(dir / "a", "1");
    writeFile(dir / "b", "2");
    writeFile(dir / "c", "3");
    // Toggle after the first file is opened: from the second file on, name
    // lines carry the full path; log lines always carry the bare name.
    static std::atomic<std::uint32_t>* flag;
    static int opened;
    flag = &fullPath;
    opened = 0;
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        if (input.file != platform::invalidFile && ++opened == 2) flag->store(1);
        return input;
    };
    scan();

    std::vector<std::string> added;
    for (const std::string& line : sink.lines)
        if (line.rfind("adding...", 0) == 0) added.push_back(line.substr(9));
    ASSERT_EQ(added.size(), 3u);
    const std::string content[] = {"1", "2", "3"};
    auto contentOf = [&](const std::string& name) { return content[name[0] - 'a']; };
    const std::string expected = header20040203 + record(added[0], contentOf(added[0])) +
                                 record((dir / added[1]).string(), contentOf(added[1])) +
                                 record((dir / added[2]).string(), contentOf(added[2]));
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), expected);
}

TEST_F(ScanTest, PathsUseOneSeparatorAndEmptyDirectoryMeansRoot) {
    // The listing goes to the test's directory, and nothing is enumerated;
    // what matters is the directory the scan opened and the listing's path.
    static std::vector<std::string> seen;
    static std::string stand_in;
    seen.clear();
    stand_in = dir.string();
    platform::calls.openDirectory = [](const char* directory) {
        seen.emplace_back(directory);
        return platform::nativeCalls.openDirectory(stand_in.c_str());
    };
    platform::calls.createListing = [](platform::DirectoryHandle directory, const char* name,
                                       const char* path) {
        seen.emplace_back(path);
        return platform::nativeCalls.createListing(directory, name, path);
    };
    platform::calls.nextEntry = [](platform::DirectoryHandle, platform::DirectoryEntry*) {
        return false;
    };
    scan("ripemd160", "/");  // setWorkingDirectory takes it as given; the dialog strips separators
    ScanRequest& request = requestStorage;
    request.workingDirectory[0] = '\0';
    sink = CollectingSink{};
    runScan(request);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"/", "//kelvask.ripemd160", "", "/kelvask.ripemd160"}));
    EXPECT_EQ(sink.lines.at(1), "********** Done :)");
    EXPECT_EQ(readFile(dir / "kelvask.ripemd160"), header20040203);
}

TEST_F(ScanTest, FileThatCannotBeMappedWholeIsReadInViewsOrLeavesNoRecord) {
    writeFile(dir / "unmappable", "abc");
    platform::calls.mapView = [](platform::FileHandle, std::size_t, platform::MapUse,
                                 platform::MappedView*) { return false; };
    scan();
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "adding...unmappable"),
              sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("unmappable", "abc"));

    platform::calls.mapRange = [](platform::FileHandle, std::uint64_t, std::size_t,
                                  platform::MappedView*) { return false; };
    sink = CollectingSink{};
    scan();
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...unmappable"),
              sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
}

TEST_F(ScanTest, FileShrinkingUnderItsMappingIsSkippedAndLeavesNothing) {
    // Read whole, and read in windows.
    for (const std::size_t window : {defaultDigestWindow, std::size_t{8192}}) {
        writeFile(dir / "shrinks", std::string(1 << 16, 's'));
        writeFile(dir / "stays", "abc");
        static std::string shrinking;
        shrinking = (dir / "shrinks").string();
        platform::calls.mapView = [](platform::FileHandle file, std::size_t size,
                                     platform::MapUse use, platform::MappedView* view) {
            if (!platform::nativeCalls.mapView(file, size, use, view)) return false;
            if (size == (1u << 16)) truncate(shrinking.c_str(), 0);
            return true;
        };
        digestWindow = window;
        sink = CollectingSink{};
        scan();
        EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...shrinks"),
                  sink.lines.end());
        EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "adding...stays"),
                  sink.lines.end());
        EXPECT_EQ(sink.lines.back().rfind("********** Computation time : ", 0), 0u);
        EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("stays", "abc"))
            << window;
    }
}

TEST_F(ScanTest, LargeInputsReadInWindowsGiveTheSameListing) {
    // Sizes about the prefetch step (4 KiB) and the window (8 KiB here).
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t seed = 40;
    for (const std::size_t size : {4095u, 4096u, 4097u, 8192u, 8193u, 12289u, 100000u}) {
        const auto bytes = test::randomBytes(size, seed++);
        files.emplace_back("f" + std::to_string(size), std::string(bytes.begin(), bytes.end()));
        writeFile(dir / files.back().first, files.back().second);
    }
    static std::size_t largest;
    static std::vector<std::pair<std::size_t, std::size_t>> moves;
    largest = 100000;
    moves.clear();
    platform::calls.moveWindow = [](const platform::MappedView& view, std::size_t from,
                                    std::size_t to) {
        if (view.size == largest) moves.emplace_back(from, to);
        platform::nativeCalls.moveWindow(view, from, to);
    };
    digestWindow = 8192;
    for (const AlgorithmEntry& entry : algorithmTable) {
        const std::string suffix = std::string(entry.listingFileName).substr(8);
        sink = CollectingSink{};
        scan(suffix);
        EXPECT_EQ(readFile(dir / entry.listingFileName),
                  header20040203 + recordsInLogOrder(files, suffix))
            << entry.displayName;
        fs::remove(dir / entry.listingFileName);
    }
    // The window moves front to back over the whole file, never more than
    // two windows ahead: what stays mapped is bounded.
    ASSERT_FALSE(moves.empty());
    std::size_t reached = 0;
    for (const auto& [from, to] : moves) {
        if (from == 0) reached = 0;  // the next algorithm's scan
        EXPECT_EQ(from, reached);
        EXPECT_LE(to, largest);
        EXPECT_LE(to - from, 2 * 8192u);
        reached = from + 8192;
    }
}

TEST_F(ScanTest, WriteFailureStopsTheScanAndLeavesWholeRecords) {
    writeFile(dir / "a", "abc");
    writeFile(dir / "b", "def");
    struct Case {
        int failingWrite;  // 1 the header, 2 and 3 the records
        bool partly;       // some bytes reach the file before the failure
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{2, true}, Case{3, true}}) {
        static int writes;
        static Case failing;
        writes = 0;
        failing = c;
        platform::calls.writeAll = [](platform::FileHandle file, const void* bytes,
                                      std::size_t count) {
            if (++writes != failing.failingWrite) {
                return platform::nativeCalls.writeAll(file, bytes, count);
            }
            if (failing.partly) platform::nativeCalls.writeAll(file, bytes, count / 2);
            return false;
        };
        sink = CollectingSink{};
        scan();
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), "ERROR : Can't write output file, aborted") << c.failingWrite;
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "********** Done :)"), 0);
        const std::string listing = readFile(dir / "kelvask.crc32");
        const std::string wholeRecords =
            c.failingWrite == 1 ? ""
                                : header20040203 + recordsInLogOrder({{"a", "abc"}, {"b", "def"}});
        EXPECT_EQ(listing, wholeRecords) << c.failingWrite << " " << c.partly;
    }
}

TEST_F(ScanTest, WorkingDirectoryLongerThan258BytesIsRefused) {
    ScanRequest request{};
    EXPECT_TRUE(setWorkingDirectory(request, std::string(258, 'd').c_str()));
    EXPECT_FALSE(setWorkingDirectory(request, std::string(259, 'd').c_str()));
}

TEST(ListingFormat, HeaderIs77BytesFromTheLocalTime) {
    PlatformGuard guard;
    EXPECT_EQ(formatListingHeader(), 77u);
    EXPECT_STREQ(textBuffer, header20040203);
}

TEST(ListingFormat, TimingLineIsRightAcrossTheTickWrap) {
    PlatformGuard guard;
    struct Case {
        std::uint32_t start, now;
        const char* text;
    };
    const Case cases[] = {
        {1000, 1005, "********** Computation time : 0.005 seconds"},
        {0, 61005, "********** Computation time : 61.005 seconds"},
        {0xFFFFFFF0u, 0x10u, "********** Computation time : 0.032 seconds"},
        {5, 5, "********** Computation time : 0.000 seconds"},
    };
    for (const Case& c : cases) {
        static std::uint32_t now;
        now = c.now;
        platform::calls.tickCount = [] { return now; };
        formatTimingLine(c.start);
        EXPECT_STREQ(textBuffer, c.text);
    }
}

}  // namespace
}  // namespace kelvask

// The scan as the worker runs it, against real directories; faults are put
// in through the platform call table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "core/listing/listing_format.h"
#include "core/scan/scan_worker.h"
#include "digest_oracles.h"
#include "digest_test_support.h"
#include "platform/platform.h"
#include "read_queue.h"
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

// Dot-named files, an empty file and a listing of another kind each get a record; the subdirectory
// is skipped, and the scan's own listing, met during enumeration, is logged as a failure instead
// of being listed.
TEST_F(ScanTest, WritesHeaderAndOneRecordPerFileInEnumerationOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"digits", "123456789"},
        {"empty", ""},
        {".profile", "x"},
        {"..x", "y"},
        {"kelvask.md5", "an older listing of another kind"}};
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    fs::create_directory(dir / "sub");
    // The header and whole records, one or several, in each write.
    static std::vector<std::string> writes;
    // Static so that the capture-free replacement can reach it, and cleared because it outlives
    // the test.
    writes.clear();
    // Keeps a copy of each write's bytes and passes them on unchanged, so the file on disk is
    // still the real listing.
    platform::calls.writeAll = [](platform::FileHandle file, const void* bytes, std::size_t count) {
        writes.emplace_back(static_cast<const char*>(bytes), count);
        return platform::nativeCalls.writeAll(file, bytes, count);
    };

    scan();

    const std::string listing = readFile(dir / "kelvask.crc32");
    EXPECT_EQ(listing, header20040203 + recordsInLogOrder(files));
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], header20040203);
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const std::string& write = writes[i];
        // Two lines per record, so an even count of line feeds plus a trailing CRLF means no write
        // stops partway through a record.
        EXPECT_EQ(std::count(write.begin(), write.end(), '\n') % 2, 0) << write;
        EXPECT_EQ(write.substr(write.size() - 2), "\r\n") << write;
    }
    // CBF43926 is the well-known CRC-32 of "123456789"; an empty input gives 00000000.
    EXPECT_NE(listing.find("digits\r\nCBF43926\r\n"), std::string::npos);
    EXPECT_NE(listing.find("empty\r\n00000000\r\n"), std::string::npos);

    // Ten lines: Computing, one for each of the seven entries, Done and the timing line; the entry
    // lines are compared sorted because the order the entries are met in is not fixed.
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
        // Dropping the first eight characters, "kelvask.", leaves the suffix: "kelvask.crc32"
        // gives "crc32".
        const std::string suffix = std::string(entry.listingFileName).substr(8);
        // A fresh sink for each scan, since scan() expects exactly one finish.
        sink = CollectingSink{};
        scan(suffix);
        EXPECT_EQ(readFile(dir / entry.listingFileName),
                  header20040203 + record("data", content, suffix))
            << entry.displayName;
        // Removing the listing keeps each scan's expected output down to the single data record.
        fs::remove(dir / entry.listingFileName);  // else the next scan lists it
    }
}

TEST_F(ScanTest, DirectoryHoldingOnlyTheListing) {
    scan();
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
    // Only the listing itself is met, so four lines: Computing, its own fail line, Done, and the
    // timing line.
    ASSERT_EQ(sink.lines.size(), 4u);
    EXPECT_EQ(sink.lines[0], "********** Computing...");
    EXPECT_EQ(sink.lines[1], "fail...kelvask.crc32");
    EXPECT_EQ(sink.lines[2], "********** Done :)");
}

TEST_F(ScanTest, EarlierListingOfTheSameKindIsReplaced) {
    // The 5000-byte earlier listing leaves no tail behind: the file reads back as the header
    // alone.
    writeFile(dir / "kelvask.sha256", std::string(5000, 'z'));
    scan("sha256");
    EXPECT_EQ(readFile(dir / "kelvask.sha256"), header20040203);
}

TEST_F(ScanTest, ListingThatCannotBeCreated) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
    };
    // Each case stops the scan before enumeration, with one error line and nothing else logged.
    const Case cases[] = {
        {"missing directory", [](const fs::path& d) { fs::remove_all(d); }},
        {"listing name is a directory",
         [](const fs::path& d) { fs::create_directory(d / "kelvask.crc32"); }},
        {"listing name is a FIFO",
         [](const fs::path& d) { mkfifo((d / "kelvask.crc32").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        // Rebuilt for every case, since the first case deletes the directory.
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
    // The exclusive flock is held through a separate open, and the scan must then refuse the
    // listing and keep its contents.
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    scan();
    close(other);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), "kept");
}

TEST_F(ScanTest, LinkPlantedAtTheListingNameIsNotFollowed) {
    const fs::path victim = dir / "victim";
    writeFile(victim, "precious");
    // The listing's name is a symlink to another file; the scan refuses to create the listing and
    // the target's contents stay as they were.
    fs::create_symlink(victim, dir / "kelvask.crc32");
    scan();
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_EQ(readFile(victim), "precious");
}

// Entries that are not regular files or links to them, and names holding CR or LF, get fail lines;
// written as a name line, a name holding CRLF and eight hex digits would read as a record of its
// own.
TEST_F(ScanTest, HostileEntriesNeverBlockAndNeverForgeLines) {
    writeFile(dir / "plain", "abc");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "realdir");
    fs::create_directory_symlink(dir / "realdir", dir / "dirlink");
    fs::create_symlink(dir / "plain", dir / "filelink");
    writeFile(dir / "evil\r\nCBF43926", "x");
    writeFile(dir / "name\nwith newline", "x");
    // An ordinary shared open of plain must not stop the scan from reading it.
    const int held = open((dir / "plain").c_str(), O_RDONLY);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/sock", dir.c_str());
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    scan();
    close(socketFd);
    close(held);

    // The lines between Computing and the final two (Done and timing), sorted.
    EXPECT_EQ(
        sorted({sink.lines.begin() + 1, sink.lines.end() - 2}),
        sorted({"adding...plain", "fail...fifo", "fail...dangling", "skip directory...realdir",
                "skip directory...dirlink", "adding...filelink", "fail...evil\r\nCBF43926",
                "fail...name\nwith newline", "fail...sock", "fail...kelvask.crc32"}));
    // Only plain and the link to it are listed, both with the digest of "abc".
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
    // The locked file gets a fail line and no record, while the file beside it is still listed.
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("free", "abc"));
}

TEST_F(ScanTest, FifoIsNeverOpened) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The writer stays blocked until someone opens the FIFO for reading, so a scan that opened it
    // would release the writer.
    const test::WaitingFifoWriter writer(dir / "fifo");
    scan();
    // Gives a released writer time to set its flag before the check.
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
    // The entry says file while the disk holds a symlink, so openInput refuses it; labelled
    // linkToFile, it follows the link to target's three bytes.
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
    // No directory handle and an empty name, so openInput has only the path to check.
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    struct Case {
        const char* name;
        bool opens;
    };
    // The link opens with data's size, 4, because it is followed; the FIFO, the missing name and
    // the directory "." do not open.
    for (const Case c : {Case{"data", true}, Case{"link", true}, Case{"fifo", false},
                         Case{"missing", false}, Case{".", false}}) {
        const std::string path = (dir / c.name).string();
        const platform::InputFile input =
            platform::calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
        EXPECT_EQ(input.file != platform::invalidFile, c.opens) << c.name;
        if (input.file == platform::invalidFile) continue;
        EXPECT_EQ(input.size, 4u);
        platform::calls.closeInput(input);
    }
}

TEST_F(ScanTest, FullPathOptionIsReadAfreshForEveryRecord) {
    writeFile(dir / "a", "1");
    writeFile(dir / "b", "2");
    writeFile(dir / "c", "3");
    // Toggled when the second file is opened: from some record on, name lines
    // carry the full path (with one worker, from the second); log lines always
    // carry the bare name.
    static std::atomic<std::uint32_t>* flag;
    // Static so that the capture-free replacement can reach them.
    static std::atomic<int> opened;
    flag = &fullPath;
    // Every file then passes through openInput on its own, so the hook sees each open.
    test::readOneCallAtATime();
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        // Counts successful opens; the second one switches full paths on while the scan is
        // running.
        if (input.file != platform::invalidFile && ++opened == 2) flag->store(1);
        return input;
    };
    for (const unsigned count : {1u, 2u}) {
        fullPath = 0;
        opened = 0;
        workers = count;
        sink = CollectingSink{};
        scan();

        std::vector<std::string> added;
        for (const std::string& line : sink.lines)
            if (line.rfind("adding...", 0) == 0) added.push_back(line.substr(9));
        ASSERT_EQ(added.size(), 3u);
        const std::string content[] = {"1", "2", "3"};
        auto contentOf = [&](const std::string& name) { return content[name[0] - 'a']; };
        const std::string listing = readFile(dir / "kelvask.crc32");
        bool full = false;
        std::string expected = header20040203;
        for (std::size_t i = 0; i < added.size(); ++i) {
            const std::string& name = added[i];
            // With one worker the switch always lands before the second record, so the names from
            // index 1 on are full paths.
            if (count == 1) full = i >= 1;
            // With two workers the switch point varies: the first record whose name line, preceded
            // by LF and followed by CR, is a full path marks it, and every later record must be
            // full too.
            if (!full && listing.find("\n" + (dir / name).string() + "\r") != std::string::npos) {
                full = true;
            }
            expected += record(full ? (dir / name).string() : name, contentOf(name));
        }
        EXPECT_EQ(listing, expected) << count << " workers";
        // Fails if no record carried a full path.
        EXPECT_TRUE(full) << count << " workers";
        // Otherwise the next scan would meet this listing and log it.
        fs::remove(dir / "kelvask.crc32");
    }
}

TEST_F(ScanTest, PathsUseOneSeparatorAndEmptyDirectoryMeansRoot) {
    // The listing goes to the test's directory, and nothing is enumerated;
    // what matters is the directory the scan opened and the listing's path.
    static std::vector<std::string> seen;
    static std::string stand_in;
    seen.clear();
    stand_in = dir.string();
    // Logs the path the scan asked for, but always opens the test's directory, so the listing is
    // created there.
    platform::calls.openDirectory = [](const char* directory) {
        seen.emplace_back(directory);
        return platform::nativeCalls.openDirectory(stand_in.c_str());
    };
    platform::calls.createListing = [](platform::DirectoryHandle directory, const char* name,
                                       const char* path) {
        seen.emplace_back(path);
        return platform::nativeCalls.createListing(directory, name, path);
    };
    // Reports no entries, so the listing holds only the header.
    platform::calls.nextEntry = [](platform::DirectoryHandle, platform::DirectoryEntry*) {
        return platform::NextEntry::end;
    };
    // First run: "/" as the working directory gives "//kelvask.ripemd160" as the listing's path.
    scan("ripemd160", "/");  // setWorkingDirectory takes it as given; the dialog strips separators
    ScanRequest& request = requestStorage;
    // Second run on the same request with the working directory emptied: the scan opens "" and the
    // listing's path becomes "/kelvask.ripemd160".
    request.workingDirectory[0] = '\0';
    sink = CollectingSink{};
    runScan(scanState, request);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"/", "//kelvask.ripemd160", "", "/kelvask.ripemd160"}));
    // Only Computing comes before Done, since nothing was enumerated.
    EXPECT_EQ(sink.lines.at(1), "********** Done :)");
    EXPECT_EQ(readFile(dir / "kelvask.ripemd160"), header20040203);
}

TEST_F(ScanTest, FileThatCannotBeMappedWholeIsReadInViewsOrLeavesNoRecord) {
    writeFile(dir / "unmappable", "abc");
    // With readLimit 0 and mapView always failing, the file still gets its record, so the scan
    // went on through mapRange views.
    limits.readLimit = 0;
    platform::calls.mapView = [](platform::FileHandle, std::size_t, platform::MapUse,
                                 platform::MappedView*) { return false; };
    scan();
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "adding...unmappable"),
              sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("unmappable", "abc"));

    // Once mapRange fails too, the file is logged as fail and leaves no record.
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
            // Only the 65536-byte file maps at that size, and it is cut to nothing right after the
            // mapping, so its mapped bytes no longer exist on disk while the digest runs.
            if (size == (1u << 16)) truncate(shrinking.c_str(), 0);
            return true;
        };
        limits.window = window;
        limits.readLimit = 0;
        sink = CollectingSink{};
        scan();
        EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...shrinks"),
                  sink.lines.end());
        EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "adding...stays"),
                  sink.lines.end());
        // The timing line still comes last: the scan finished instead of aborting.
        EXPECT_EQ(sink.lines.back().rfind("********** Computation time : ", 0), 0u);
        EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("stays", "abc"))
            << window;
    }
}

TEST_F(ScanTest, LargeInputsReadInWindowsGiveTheSameListing) {
    // Sizes about the prefetch step (4 KiB) and the window (8 KiB here).
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t seed = 40;
    // Sizes on either side of 4096, 8192 and 12288, with seeds 40 to 46 so each file's bytes
    // differ.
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
        // Only moves over the 100000-byte view are recorded; every move is still passed to the
        // native call.
        if (view.size == largest) moves.emplace_back(from, to);
        platform::nativeCalls.moveWindow(view, from, to);
    };
    limits.window = 8192;
    limits.readLimit = 0;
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
    // Each move must start 8192 past the previous start (0, 8192, 16384 …) and may reach at most
    // 16384 further, so a move from 8192 stops by 24576; from drops back to 0 at the next
    // algorithm's first move.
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
    // A disk that fills up: writes go through until the listing takes `room`
    // bytes, and the write that passes it puts what fits, then fails.
    constexpr std::size_t header = 77;
    // The fake disk counts 77 header bytes and 13 per record.
    constexpr std::size_t record = 13;  // "a\r\n" and 8 hex digits, "\r\n"
    struct Case {
        std::size_t room;
        std::size_t wholeRecords;  // what the listing keeps
        bool stops;
    };
    // At 89 bytes the header fits but no whole record does, so the header stays alone; at 95 the
    // first record fits and the second write fails partway; at 103 everything fits and the scan
    // ends with Done.
    const Case cases[] = {
        {0, 0, true},
        {header / 2, 0, true},
        {header, 0, true},
        {header + record - 1, 0, true},
        {header + record + 5, 1, true},
        {header + 2 * record, 2, false},
    };
    static std::size_t room;
    static std::size_t taken;
    platform::calls.writeAll = [](platform::FileHandle file, const void* bytes, std::size_t count) {
        // Writes only what room still allows and reports failure when it cut the write short;
        // taken never passes room, so the subtraction cannot wrap.
        const std::size_t fits = room - taken < count ? room - taken : count;
        platform::nativeCalls.writeAll(file, bytes, fits);
        taken += fits;
        return fits == count;
    };
    platform::calls.truncateTo = [](platform::FileHandle file, std::uint64_t length) {
        // A truncation frees space: taken follows the listing's new length, so later writes are
        // measured against what the file actually holds.
        taken = static_cast<std::size_t>(length);
        return platform::nativeCalls.truncateTo(file, length);
    };
    for (const unsigned count : {1u, 2u}) {
        for (const Case& c : cases) {
            room = c.room;
            taken = 0;
            workers = count;
            sink = CollectingSink{};
            scan();
            const std::string what =
                std::to_string(c.room) + " bytes, " + std::to_string(count) + " workers";
            ASSERT_FALSE(sink.lines.empty());
            EXPECT_EQ(sink.lines.back() == "ERROR : Can't write output file, aborted", c.stops)
                << what;
            EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "********** Done :)"),
                      c.stops ? 0 : 1)
                << what;
            // The log names exactly the records the listing keeps, whole.
            const std::string listing = readFile(dir / "kelvask.crc32");
            const std::string kept = recordsInLogOrder({{"a", "abc"}, {"b", "def"}});
            EXPECT_EQ(kept.size(), c.wholeRecords * record) << what;
            // A listing whose header did not fit reads back empty; otherwise it is the header plus
            // exactly the whole records the log names.
            EXPECT_EQ(listing, c.room < header ? "" : header20040203 + kept) << what;
        }
    }
}

TEST_F(ScanTest, WorkingDirectoryLongerThan258BytesIsRefused) {
    ScanRequest request{};
    // 258 bytes are accepted and 259 refused.
    EXPECT_TRUE(setWorkingDirectory(request, std::string(258, 'd').c_str()));
    EXPECT_FALSE(setWorkingDirectory(request, std::string(259, 'd').c_str()));
}

TEST(ListingFormat, HeaderIs77BytesFromTheLocalTime) {
    PlatformGuard guard;
    char text[520];
    EXPECT_EQ(formatListingHeader(text), 77u);
    EXPECT_STREQ(text, header20040203);
    // Cut to fit a shorter buffer, and NUL-terminated.
    char shorter[8];
    // An 8-byte buffer gets seven characters and the NUL, and the return value is that shorter
    // length, not 77.
    EXPECT_EQ(formatListingHeader(shorter), 7u);
    EXPECT_STREQ(shorter, "//\r\n// ");
}

TEST(ListingFormat, TimingLineIsRightAcrossTheTickWrap) {
    PlatformGuard guard;
    struct Case {
        std::uint32_t start, now;
        const char* text;
    };
    // 0xFFFFFFF0 to 0x10 is 32 ticks across the 32-bit wrap, shown as 0.032 seconds; 61005 ticks
    // show as 61.005, and equal values as 0.000.
    const Case cases[] = {
        {1000, 1005, "********** Computation time : 0.005 seconds"},
        {0, 61005, "********** Computation time : 61.005 seconds"},
        {0xFFFFFFF0u, 0x10u, "********** Computation time : 0.032 seconds"},
        {5, 5, "********** Computation time : 0.000 seconds"},
    };
    for (const Case& c : cases) {
        // Static so that the capture-free tickCount replacement can read the case's value.
        static std::uint32_t now;
        now = c.now;
        platform::calls.tickCount = [] { return now; };
        char text[520];
        EXPECT_EQ(formatTimingLine(text, c.start), std::strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace kelvask

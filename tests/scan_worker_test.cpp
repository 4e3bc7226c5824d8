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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest_oracles.h"
#include "platform/platform.h"
#include "scan/algorithm_table.h"
#include "scan/listing_format.h"
#include "scan/scan_worker.h"
#include "scan/text_buffer.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

const char* const header20040203 =
    "//\r\n// This file was created by kelvask v1.50\r\n// (02/03/2004 09:05:07)\r\n//\r\n";

class CollectingSink final : public ProgressSink {
  public:
    void addProgressLine(const char* line) override { lines.emplace_back(line); }
    void scanFinished() override { ++finished; }
    std::vector<std::string> lines;
    int finished = 0;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Tests swap platform calls; this puts the native ones back whatever happens.
struct PlatformGuard {
    PlatformGuard() {
        platform::calls.localTime = [] { return platform::LocalTime{2004, 2, 3, 9, 5, 7}; };
    }
    ~PlatformGuard() { platform::calls = platform::nativeCalls; }
};

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvask-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    CollectingSink& scan(int index = 0, const std::string& directory = {}) {
        ScanRequest& request = requestStorage;
        EXPECT_TRUE(
            setWorkingDirectory(request, (directory.empty() ? dir.string() : directory).c_str()));
        request.entry = &algorithmTable[index];
        request.fullPathOption = &fullPath;
        request.progress = &sink;
        runScan(request);
        EXPECT_EQ(sink.finished, 1);
        return sink;
    }

    std::string record(const std::string& name, const std::string& content, int index = 0) {
        return name + "\r\n" + test::oracleDigest(index, content) + "\r\n";
    }

    // Records in the order the scan met the files, from its "adding..." lines.
    std::string recordsInLogOrder(const std::vector<std::pair<std::string, std::string>>& files,
                                  int index = 0) {
        std::string out;
        for (const std::string& line : sink.lines) {
            if (line.rfind("adding...", 0) != 0) continue;
            const std::string name = line.substr(9);
            for (const auto& [fileName, content] : files) {
                if (fileName == name) out += record(name, content, index);
            }
        }
        return out;
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    fs::path dir;
    PlatformGuard platformGuard;
    CollectingSink sink;
    std::atomic<std::uint32_t> fullPath{0};
    static inline ScanRequest requestStorage;
};

TEST_F(ScanTest, WritesHeaderAndOneRecordPerFileInEnumerationOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"digits", "123456789"},
        {"empty", ""},
        {".profile", "x"},
        {"..x", "y"},
        {"kelvask.md5", "an older listing of another kind"}};
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    fs::create_directory(dir / "sub");

    scan(0);

    const std::string listing = readFile(dir / "kelvask.crc32");
    EXPECT_EQ(listing, header20040203 + recordsInLogOrder(files));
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
    for (int index = 0; index < 8; ++index) {
        sink = CollectingSink{};
        scan(index);
        EXPECT_EQ(readFile(dir / algorithmTable[index].listingFileName),
                  header20040203 + record("data", content, index))
            << algorithmTable[index].displayName;
        fs::remove(dir / algorithmTable[index].listingFileName);  // else the next scan lists it
    }
}

TEST_F(ScanTest, DirectoryHoldingOnlyTheListing) {
    scan(0);
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
    ASSERT_EQ(sink.lines.size(), 4u);
    EXPECT_EQ(sink.lines[0], "********** Computing...");
    EXPECT_EQ(sink.lines[1], "fail...kelvask.crc32");
    EXPECT_EQ(sink.lines[2], "********** Done :)");
}

TEST_F(ScanTest, EarlierListingOfTheSameKindIsReplaced) {
    writeFile(dir / "kelvask.sha256", std::string(5000, 'z'));
    scan(5);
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
        scan(0);
        EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"})
            << c.what;
    }
}

TEST_F(ScanTest, ListingHeldByAnotherIsLeftUntouched) {
    writeFile(dir / "kelvask.crc32", "kept");
    const int other = open((dir / "kelvask.crc32").c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    scan(0);
    close(other);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), "kept");
}

TEST_F(ScanTest, LinkPlantedAtTheListingNameIsNotFollowed) {
    const fs::path victim = dir / "victim";
    writeFile(victim, "precious");
    fs::create_symlink(victim, dir / "kelvask.crc32");
    scan(0);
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

    scan(0);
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
    scan(0);
    close(other);
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...busy"), sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("free", "abc"));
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
    platform::calls.openInput = [](const char* path) {
        const platform::FileHandle handle = platform::nativeCalls.openInput(path);
        if (handle != platform::invalidFile && ++opened == 2) flag->store(1);
        return handle;
    };
    scan(0);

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
    static std::vector<std::string> seen;
    seen.clear();
    platform::calls.createListing = [](const char* path) {
        seen.emplace_back(path);
        return platform::invalidFile;
    };
    scan(3, "/");  // setWorkingDirectory takes it as given; the dialog strips separators
    ScanRequest& request = requestStorage;
    request.workingDirectory[0] = '\0';
    sink = CollectingSink{};
    runScan(request);
    EXPECT_EQ(seen, (std::vector<std::string>{"//kelvask.ripemd160", "/kelvask.ripemd160"}));
}

TEST_F(ScanTest, FileThatCannotBeMappedLeavesNoRecord) {
    writeFile(dir / "unmappable", "abc");
    platform::calls.mapView = [](platform::FileHandle, std::size_t, platform::MappedView*) {
        return false;
    };
    scan(0);
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...unmappable"),
              sink.lines.end());
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
}

TEST_F(ScanTest, FileShrinkingUnderItsMappingIsSkippedAndItsNameLineTakenBack) {
    writeFile(dir / "shrinks", std::string(1 << 16, 's'));
    writeFile(dir / "stays", "abc");
    static std::string shrinking;
    shrinking = (dir / "shrinks").string();
    platform::calls.mapView = [](platform::FileHandle file, std::size_t size,
                                 platform::MappedView* view) {
        if (!platform::nativeCalls.mapView(file, size, view)) return false;
        if (size == (1u << 16)) truncate(shrinking.c_str(), 0);
        return true;
    };
    scan(0);
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "fail...shrinks"), sink.lines.end());
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "adding...stays"), sink.lines.end());
    EXPECT_EQ(sink.lines.back().rfind("********** Computation time : ", 0), 0u);
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203 + record("stays", "abc"));
}

TEST_F(ScanTest, WriteFailureStopsTheScanAndIsReported) {
    for (int failAt : {1, 2, 3, 4}) {  // header, name, its line end, digest
        writeFile(dir / "a", "abc");
        static int writes;
        static int failingWrite;
        writes = 0;
        failingWrite = failAt;
        platform::calls.writeAll = [](platform::FileHandle file, const void* bytes,
                                      std::size_t count) {
            if (++writes == failingWrite) return false;
            return platform::nativeCalls.writeAll(file, bytes, count);
        };
        sink = CollectingSink{};
        scan(0);
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), "ERROR : Can't write output file, aborted") << failAt;
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "********** Done :)"), 0);
        // A half-written record is taken back.
        const std::string listing = readFile(dir / "kelvask.crc32");
        EXPECT_EQ(listing, failAt == 1 ? "" : header20040203) << failAt;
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

// The scan with several digest workers: the listing and the log are those of
// one worker, byte for byte, whatever the workers meet and however their
// digests interleave.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/digest_pipeline.h"
#include "core/scan/scan_worker.h"
#include "digest/cpu_dispatch.h"
#include "platform/platform.h"
#include "read_queue.h"
#include "scan_test_support.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

using test::CollectingSink;
using test::header20040203;
using test::readFile;
using test::writeFile;

std::string bytesOf(std::size_t size, std::uint64_t seed) {
    const std::vector<std::uint8_t> bytes = test::randomBytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

class ParallelScan : public test::ScanTest {
  protected:
    // Scans with each worker count and expects what one worker gives.
    void expectSameAtEveryWorkerCount(const std::string& suffix) {
        workers = 1;
        sink = CollectingSink{};
        scan(suffix);
        const std::string listing = readFile(dir / test::entryFor(suffix).listingFileName);
        const std::vector<std::string> lines = withoutTiming(sink.lines);
        for (const unsigned count : {2u, 8u}) {
            workers = count;
            sink = CollectingSink{};
            scan(suffix);
            EXPECT_EQ(readFile(dir / test::entryFor(suffix).listingFileName), listing)
                << suffix << ", " << count << " workers";
            EXPECT_EQ(withoutTiming(sink.lines), lines) << suffix << ", " << count << " workers";
        }
    }

    static std::vector<std::string> withoutTiming(std::vector<std::string> lines) {
        if (!lines.empty() && lines.back().rfind("********** Computation time", 0) == 0) {
            lines.pop_back();
        }
        return lines;
    }
};

TEST_F(ParallelScan, EveryAlgorithmGivesTheOneWorkerListingAtEveryWorkerCount) {
    // Empty, small, about the size up to which inputs are read rather than
    // mapped, larger than the window; a file held elsewhere, a FIFO, a
    // directory, and a file that changes while it is digested. At 1, 2 and 8
    // workers, and so with and without several inputs in the lanes at once.
    std::vector<std::pair<std::string, std::string>> files = {{"empty", ""}};
    std::uint64_t seed = 1;
    for (const std::size_t size : {1ul, 55ul, 4096ul, defaultReadLimit - 1, defaultReadLimit,
                                   defaultReadLimit + 1, (std::size_t{3} << 20) + 77}) {
        files.emplace_back("f" + std::to_string(size), bytesOf(size, seed++));
    }
    for (int i = 0; i < 40; ++i) files.emplace_back("s" + std::to_string(i), bytesOf(300, seed++));
    // Every size across the first blocks, digested together in the lanes,
    // and either side of the largest input that joins them.
    for (std::size_t size = 0; size <= 1100; size += 1) {
        files.emplace_back("z" + std::to_string(size), bytesOf(size, seed++));
    }
    for (const std::size_t size :
         {(std::size_t{64} << 10) - 1, std::size_t{64} << 10, (std::size_t{64} << 10) + 1}) {
        files.emplace_back("g" + std::to_string(size), bytesOf(size, seed++));
    }
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    writeFile(dir / "held", "held under an exclusive lock");
    const int holder = open((dir / "held").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    writeFile(dir / "changing", std::string(5000, 'c'));
    static std::string changing;
    changing = (dir / "changing").string();
    test::readOneCallAtATime();
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        if (input.file != platform::invalidFile && path == changing) {
            const int fd = open(changing.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(write(fd, "more", 4), 4);
            close(fd);
        }
        return input;
    };

    for (const AlgorithmEntry& entry : algorithmTable) {
        const std::string suffix = std::string(entry.listingFileName).substr(8);
        expectSameAtEveryWorkerCount(suffix);
        EXPECT_EQ(readFile(dir / entry.listingFileName),
                  header20040203 + recordsInLogOrder(files, suffix))
            << suffix;
        EXPECT_TRUE(logged("fail...held") && logged("fail...fifo") && logged("fail...changing"));
        fs::remove(dir / entry.listingFileName);
    }
    close(holder);
}

TEST_F(ParallelScan, FileMetUnderSeveralNamesIsDigestedUnderEach) {
    // Workers holding one file under two names at once never refuse each
    // other: only another program's hold counts.
    const std::string content = bytesOf(300000, 7);
    writeFile(dir / "target", content);
    std::vector<std::pair<std::string, std::string>> files = {{"target", content}};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "link" + std::to_string(i);
        if (i % 2 == 0) {
            fs::create_hard_link(dir / "target", dir / name);
        } else {
            fs::create_symlink("target", dir / name);
        }
        files.emplace_back(name, content);
    }
    // Then with the open slow to return once it holds the file (as under
    // Wine), so that the holds overlap.
    for (const bool slowOpen : {false, true}) {
        if (slowOpen) {
            test::readOneCallAtATime();
            platform::calls.openInput = [](platform::DirectoryHandle directory,
                                           const platform::DirectoryEntry& entry,
                                           const char* path) {
                const platform::InputFile input =
                    platform::nativeCalls.openInput(directory, entry, path);
                if (input.file != platform::invalidFile) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                return input;
            };
        }
        for (const unsigned count : {1u, 2u, 8u, 16u}) {
            workers = count;
            sink = CollectingSink{};
            scan("md5");
            EXPECT_EQ(readFile(dir / "kelvask.md5"),
                      header20040203 + recordsInLogOrder(files, "md5"))
                << count << (slowOpen ? ", slow open" : "");
            EXPECT_EQ(
                std::count_if(sink.lines.begin(), sink.lines.end(),
                              [](const std::string& line) { return line.rfind("adding", 0) == 0; }),
                13)
                << count << (slowOpen ? ", slow open" : "");
            fs::remove(dir / "kelvask.md5");
        }
    }
}

TEST_F(ParallelScan, EveryWorkerThreadHasEndedWhenTheScanReturns) {
    for (int i = 0; i < 40; ++i) writeFile(dir / ("f" + std::to_string(i)), bytesOf(3000, 40u + i));
    // Each worker thread lingers a while after its work: a caller that went
    // on before the threads were gone could end the process under them.
    struct Start {
        void (*entry)(void*);
        void* context;
    };
    static Start starts[maxDigestWorkers];
    static std::atomic<int> started;
    static std::atomic<int> ended;
    started = 0;
    ended = 0;
    platform::calls.startThread = [](void (*entry)(void*), void* context,
                                     platform::ThreadHandle* joinable) {
        Start& start = starts[started++];
        start = {entry, context};
        return platform::nativeCalls.startThread(
            [](void* slot) {
                const Start& own = *static_cast<Start*>(slot);
                own.entry(own.context);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ++ended;
            },
            &start, joinable);
    };
    workers = 4;
    scan("sha256");
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(ended.load(), started.load());
}

TEST_F(ParallelScan, SlowFileKeepsItsPlaceWhileTheFilesBehindItAreDigested) {
    for (int i = 0; i < 600; ++i) writeFile(dir / ("f" + std::to_string(i)), std::to_string(i));
    // Whichever file comes third is slow to open: held until another worker
    // has opened more than `othersFirst` files behind it (with a bound, for a
    // scan that would never let them). Meanwhile the others go on, as far as
    // the lookahead allows, and the order stays.
    static std::atomic<int> opened;
    static std::atomic<int> openedWhileSlow;
    static std::atomic<bool> slow;
    static std::atomic<int> othersFirst;
    static std::chrono::milliseconds bound;
    opened = 0;
    openedWhileSlow = 0;
    slow = false;
    test::readOneCallAtATime();
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        if (++opened == 3) {
            slow = true;
            const auto until = std::chrono::steady_clock::now() + bound;
            while (openedWhileSlow <= othersFirst && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            slow = false;
        } else if (slow) {
            ++openedWhileSlow;
        }
        return platform::nativeCalls.openInput(directory, entry, path);
    };
    // With one worker none can: a while for one that would all the same.
    othersFirst = 0;
    bound = std::chrono::milliseconds(300);
    workers = 1;
    scan();
    const std::string listing = readFile(dir / "kelvask.crc32");
    const std::vector<std::string> lines = withoutTiming(sink.lines);
    EXPECT_EQ(openedWhileSlow, 0);

    opened = 0;
    othersFirst = 50;
    bound = std::chrono::seconds(60);
    workers = 2;
    sink = CollectingSink{};
    scan();
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), listing);
    EXPECT_EQ(withoutTiming(sink.lines), lines);
    EXPECT_GT(openedWhileSlow, 50);
    // The lookahead, and the listing's own entry tried once more (held, as if by a worker).
    EXPECT_LE(openedWhileSlow, static_cast<int>(pipelineLookahead));
}

// The name of the file an open descriptor reads.
std::string nameOf(platform::FileHandle file) {
    const std::string link = "/proc/self/fd/" + std::to_string(static_cast<int>(file));
    return fs::read_symlink(link).filename().string();
}

TEST_F(ParallelScan, RotationalDiskIsReadOneFileAtATimeInOrder) {
    for (int i = 0; i < 60; ++i) {
        writeFile(dir / ("f" + std::to_string(i)),
                  bytesOf(static_cast<std::size_t>(i) * 997 + 1, static_cast<std::uint64_t>(i)));
    }
    writeFile(dir / "large", bytesOf(std::size_t{2} << 20, 99));
    // A disk whose files are not in memory: each input is read in the
    // enumeration's order, never while another is being read.
    platform::calls.readOneAtATime = [](platform::DirectoryHandle) { return true; };
    platform::calls.inputResidence = [](const platform::InputFile&) {
        return platform::Residence::mayNeedDisk;
    };
    static std::mutex readLock;
    static std::vector<std::string> read;
    static std::atomic<int> reading;
    static std::atomic<bool> overlapped;
    read.clear();
    reading = 0;
    overlapped = false;
    const auto started = [](platform::FileHandle file) {
        if (++reading > 1) overlapped = true;
        const std::lock_guard<std::mutex> hold(readLock);
        read.push_back(nameOf(file));
    };
    static void (*startReading)(platform::FileHandle) = started;
    test::readOneCallAtATime();
    platform::calls.readInput = [](const platform::InputFile& input, std::uint64_t offset,
                                   void* buffer, std::size_t size) {
        startReading(input.file);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const bool done = platform::nativeCalls.readInput(input, offset, buffer, size);
        --reading;
        return done;
    };
    platform::calls.mapView = [](platform::FileHandle file, std::size_t size, platform::MapUse use,
                                 platform::MappedView* view) {
        startReading(file);
        return platform::nativeCalls.mapView(file, size, use, view);
    };
    platform::calls.unmapView = [](platform::MappedView* view) {
        platform::nativeCalls.unmapView(view);
        --reading;
    };
    workers = 4;
    scan("sha256");
    EXPECT_FALSE(overlapped);
    std::vector<std::string> added;
    for (const std::string& line : sink.lines) {
        if (line.rfind("adding...", 0) == 0) added.push_back(line.substr(9));
    }
    EXPECT_EQ(added.size(), 61u);
    // A larger input's first bytes are read once ahead of its mapping, to
    // time the disk: the same file twice in a row, still in its turn.
    read.erase(std::unique(read.begin(), read.end()), read.end());
    EXPECT_EQ(read, added);
}

TEST_F(ParallelScan, PageLostUnderOneWorkerLeavesTheOthersDigesting) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i) {
        files.emplace_back("f" + std::to_string(i), bytesOf(20000, static_cast<std::uint64_t>(i)));
    }
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    writeFile(dir / "shrinks", std::string(1 << 20, 's'));
    static std::string shrinking;
    shrinking = (dir / "shrinks").string();
    // The file is cut to nothing once mapped: its worker meets a lost page
    // (a signal on this system) in the middle of the digest.
    platform::calls.mapView = [](platform::FileHandle file, std::size_t size, platform::MapUse use,
                                 platform::MappedView* view) {
        if (!platform::nativeCalls.mapView(file, size, use, view)) return false;
        if (size == (1u << 20)) truncate(shrinking.c_str(), 0);
        return true;
    };
    // Every input mapped (an engine without lanes reads none in windows), so
    // every worker can meet one.
    limits.readLimit = 0;
    for (const unsigned count : {2u, 8u}) {
        writeFile(dir / "shrinks", std::string(1 << 20, 's'));
        workers = count;
        sink = CollectingSink{};
        scan("crc32");
        EXPECT_TRUE(logged("fail...shrinks")) << count;
        EXPECT_EQ(readFile(dir / "kelvask.crc32"),
                  header20040203 + recordsInLogOrder(files, "crc32"))
            << count;
        EXPECT_EQ(
            std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& line) { return line.rfind("adding", 0) == 0; }),
            30)
            << count;
    }
}

// Larger inputs, more than a worker's lanes hold: those beyond them are lent
// to the other workers, and each is digested once, by whichever takes it.
// With AVX2 alone, SHA-1 and RIPEMD-160 have 8 lanes, and a worker takes 16
// of these files at once.
TEST_F(ParallelScan, LargeInputsLentBetweenWorkersKeepTheListing) {
    if (!forceIsaLevel(IsaLevel::avx2)) GTEST_SKIP() << "no AVX2 lanes on this processor";
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 37; ++i) {
        files.emplace_back("f" + std::to_string(i),
                           bytesOf(66000 + static_cast<std::size_t>(i % 7) * 40000,
                                   static_cast<std::uint64_t>(i)));
    }
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    limits.window = 8192;
    for (const char* suffix : {"sha160", "ripemd160"}) {
        expectSameAtEveryWorkerCount(suffix);
        EXPECT_EQ(readFile(dir / test::entryFor(suffix).listingFileName),
                  header20040203 + recordsInLogOrder(files, suffix))
            << suffix;
        fs::remove(dir / test::entryFor(suffix).listingFileName);
    }
    restoreDefaultPaths();
}

// Inputs read a window at a time side by side in the lanes: one that
// shrinks between its windows is not recorded, and the others in the same
// lanes are.
TEST_F(ParallelScan, InputShrinkingBetweenItsWindowsInTheLanesIsNotRecorded) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) {
        files.emplace_back(
            "f" + std::to_string(i),
            bytesOf(70000 + static_cast<std::size_t>(i) * 1001, static_cast<std::uint64_t>(i)));
    }
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    static std::string shrinking;
    shrinking = (dir / "shrinks").string();
    test::readOneCallAtATime();
    platform::calls.readInput = [](const platform::InputFile& input, std::uint64_t offset,
                                   void* buffer, std::size_t size) {
        if (offset != 0 && input.size == 300000) truncate(shrinking.c_str(), 1000);
        return platform::nativeCalls.readInput(input, offset, buffer, size);
    };
    // Where the processor has no lanes it is mapped instead, and shrinks there.
    platform::calls.mapView = [](platform::FileHandle file, std::size_t size, platform::MapUse use,
                                 platform::MappedView* view) {
        if (!platform::nativeCalls.mapView(file, size, use, view)) return false;
        if (size == 300000) truncate(shrinking.c_str(), 1000);
        return true;
    };
    limits.window = 4096;  // many windows per input
    for (const unsigned count : {1u, 2u, 8u}) {
        writeFile(dir / "shrinks", std::string(300000, 's'));
        workers = count;
        sink = CollectingSink{};
        scan("md5");
        EXPECT_TRUE(logged("fail...shrinks")) << count;
        EXPECT_EQ(readFile(dir / "kelvask.md5"), header20040203 + recordsInLogOrder(files, "md5"))
            << count;
    }
}

// A scan stopped while inputs go through the lanes (by a write that fails
// after the header) closes every input it opened, those still waiting for a
// lane too.
TEST_F(ParallelScan, ScanStoppedWhileInputsAreInTheLanesClosesEveryInput) {
    for (int i = 0; i < 120; ++i) {
        writeFile(dir / ("f" + std::to_string(i)),
                  bytesOf(100000 + static_cast<std::size_t>(i), static_cast<std::uint64_t>(i)));
    }
    static int writes;
    platform::calls.writeAll = [](platform::FileHandle file, const void* bytes, std::size_t count) {
        return ++writes == 1 && platform::nativeCalls.writeAll(file, bytes, count);
    };
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    limits.window = 4096;  // many windows per input
    // SHA-1 with AVX2 alone: 8 lanes, so inputs are lent between workers too.
    for (const char* suffix : {"sha512", "sha160"}) {
        if (std::string(suffix) == "sha160" && !forceIsaLevel(IsaLevel::avx2)) continue;
        for (const unsigned count : {2u, 8u}) {
            writes = 0;
            workers = count;
            sink = CollectingSink{};
            const auto before = openDescriptors();
            scan(suffix);
            EXPECT_EQ(sink.lines.back(), "ERROR : Can't write output file, aborted") << count;
            EXPECT_EQ(openDescriptors(), before) << suffix << ", " << count << " workers";
        }
    }
    restoreDefaultPaths();
}

TEST_F(ParallelScan, DirectoryThatCannotBeReadIsAnErrorNotAnEmptyDirectory) {
    writeFile(dir / "a", "abc");
    writeFile(dir / "b", "def");
    writeFile(dir / "c", "ghi");
    // Fails after two entries have been given, as a read error midway would.
    static int given;
    given = 0;
    platform::calls.nextEntry = [](platform::DirectoryHandle directory,
                                   platform::DirectoryEntry* entry) {
        for (;;) {
            if (given == 2) return platform::NextEntry::failed;
            const platform::NextEntry next = platform::nativeCalls.nextEntry(directory, entry);
            if (next != platform::NextEntry::entry) return next;
            if (entry->name[0] == '.' || std::strcmp(entry->name, "kelvask.crc32") == 0) continue;
            ++given;
            return next;
        }
    };
    for (const unsigned count : {1u, 2u}) {
        given = 0;
        workers = count;
        sink = CollectingSink{};
        scan();
        ASSERT_EQ(sink.lines.size(), 4u) << count;
        EXPECT_EQ(sink.lines.back(), "ERROR : Can't read directory, aborted");
        EXPECT_EQ(readFile(dir / "kelvask.crc32"),
                  header20040203 + recordsInLogOrder({{"a", "abc"}, {"b", "def"}, {"c", "ghi"}}));
    }
}

// Against the real layer: a directory its owner may search and write but not
// read (mode 311). Root reads any directory, so the scan runs as another user.
TEST_F(ParallelScan, UnreadableDirectoryOfTheRealLayerIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to scan as another user";
    writeFile(dir / "inside", "never listed");
    const uid_t user = 65534;
    ASSERT_EQ(chown(dir.c_str(), user, user), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(user) != 0 || setuid(user) != 0) _exit(3);
        scan();
        const bool stopped = !sink.lines.empty() &&
                             sink.lines.back() == "ERROR : Can't read directory, aborted" &&
                             !logged("********** Done :)");
        _exit(stopped && sink.finished == 1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(readFile(dir / "kelvask.crc32"), header20040203);
}

}  // namespace
}  // namespace kelvask

namespace kelvask {
namespace {

// The same directory read side by side through the platform's queue, and
// one call at a time where the system refuses the queue: one listing, one
// log, at every worker count.
TEST_F(ParallelScan, OneListingWhicheverWayTheSystemReads) {
    std::uint64_t seed = 300;
    for (int i = 0; i < 70; ++i) {
        writeFile(dir / ("s" + std::to_string(i)),
                  bytesOf(static_cast<std::size_t>(i) * 97, seed++));
    }
    for (int i = 0; i < 20; ++i) {
        writeFile(dir / ("l" + std::to_string(i)),
                  bytesOf((std::size_t{70} << 10) + static_cast<std::size_t>(i) * 40000, seed++));
    }
    workers = 1;
    scan("sha256");
    const std::string listing = readFile(dir / "kelvask.sha256");
    const std::vector<std::string> lines = withoutTiming(sink.lines);
    for (const bool queue : {true, false}) {
        if (!queue) test::readOneCallAtATime();
        for (const unsigned count : {1u, 2u, 8u}) {
            workers = count;
            sink = CollectingSink{};
            scan("sha256");
            EXPECT_EQ(readFile(dir / "kelvask.sha256"), listing) << count << queue;
            EXPECT_EQ(withoutTiming(sink.lines), lines) << count << queue;
        }
    }
}

// Faults put between the core and the platform's queue: an open refused for
// want of descriptors is tried again until it opens, never a "fail..."
// line; a read that did not get its whole range fails its input alone.
TEST_F(ParallelScan, OpensShortOfDescriptorsWaitAndShortReadsFailTheirInputAlone) {
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t seed = 400;
    for (int i = 0; i < 40; ++i) {
        files.emplace_back("f" + std::to_string(i),
                           bytesOf(static_cast<std::size_t>(i) * 300, seed++));
    }
    for (int i = 0; i < 6; ++i) {
        files.emplace_back("g" + std::to_string(i),
                           bytesOf((std::size_t{90} << 10) + static_cast<std::size_t>(i), seed++));
    }
    for (const auto& [name, content] : files) writeFile(dir / name, content);
    writeFile(dir / "cut", bytesOf(3000, 1));
    writeFile(dir / "cut large", bytesOf(std::size_t{200} << 10, 2));
    static std::atomic<int> refusals;
    refusals = 0;
    // Every third open finds no descriptor, the first 60 times.
    static std::atomic<int> opens;
    opens = 0;
    const auto refuse = [](platform::InputFile& input) {
        if (input.file == platform::invalidFile || ++opens % 3 != 0 || refusals >= 60) return;
        ++refusals;
        platform::calls.closeInput(input);
        input =
            platform::InputFile{platform::invalidFile, 0, 0, platform::OpenFailure::noDescriptors};
    };
    static void (*refuseOpen)(platform::InputFile&) = refuse;
    // Whatever is read of the two "cut" files stops short.
    static const auto shortened = [](const platform::InputFile& input) {
        const std::string link = "/proc/self/fd/" + std::to_string(static_cast<int>(input.file));
        return fs::read_symlink(link).filename().string().rfind("cut", 0) == 0;
    };
    platform::calls.openInput = [](platform::DirectoryHandle directory,
                                   const platform::DirectoryEntry& entry, const char* path) {
        platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        refuseOpen(input);
        return input;
    };
    platform::calls.readInput = [](const platform::InputFile& input, std::uint64_t offset,
                                   void* buffer, std::size_t size) {
        return !shortened(input) && platform::nativeCalls.readInput(input, offset, buffer, size);
    };
    for (const bool queue : {true, false}) {
        if (queue) {
            platform::calls.openInputs = [](platform::ReadQueue& q, platform::OpenRequest* requests,
                                            std::size_t count) {
                platform::nativeCalls.openInputs(q, requests, count);
                for (std::size_t i = 0; i < count; ++i) refuseOpen(requests[i].input);
            };
            platform::calls.readInputs = [](platform::ReadQueue& q, platform::ReadRequest* requests,
                                            std::size_t count) {
                platform::nativeCalls.readInputs(q, requests, count);
                for (std::size_t i = 0; i < count; ++i) {
                    if (shortened(*requests[i].input)) requests[i].read = false;
                }
            };
        } else {
            test::readOneCallAtATime();
        }
        for (const unsigned count : {1u, 2u, 8u}) {
            refusals = 0;
            opens = 0;
            workers = count;
            sink = CollectingSink{};
            scan("md5");
            EXPECT_GT(refusals, 10) << count << queue;
            EXPECT_EQ(readFile(dir / "kelvask.md5"),
                      header20040203 + recordsInLogOrder(files, "md5"))
                << count << queue;
            EXPECT_TRUE(logged("fail...cut") && logged("fail...cut large")) << count << queue;
            EXPECT_EQ(
                std::count_if(sink.lines.begin(), sink.lines.end(),
                              [](const std::string& line) { return line.rfind("fail", 0) == 0; }),
                3)
                << count << queue;
        }
    }
}

}  // namespace
}  // namespace kelvask

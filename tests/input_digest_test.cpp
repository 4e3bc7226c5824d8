// An input that cannot be mapped whole is digested through successive bounded
// views: every algorithm, sizes about the view and block edges, against the
// peer libraries; a file that shrinks between two views gives no digest.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/input_digest.h"
#include "digest_oracles.h"
#include "digest_test_support.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using platform::calls;
using platform::nativeCalls;

// Views the digest asked for, and how many are mapped at once.
struct ViewLog {
    std::vector<std::pair<std::uint64_t, std::size_t>> ranges;
    int held = 0;
    int mostHeld = 0;
};
ViewLog viewLog;

// Whole mappings refused, as for a file larger than the address space has
// room for; the views made are logged.
class ViewsOnly : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvask-views-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        viewLog = ViewLog{};
        calls.mapView = [](platform::FileHandle, std::size_t, platform::MapUse,
                           platform::MappedView*) { return false; };
        calls.mapRange = [](platform::FileHandle file, std::uint64_t offset, std::size_t size,
                            platform::MappedView* view) {
            if (!nativeCalls.mapRange(file, offset, size, view)) return false;
            viewLog.ranges.emplace_back(offset, size);
            if (++viewLog.held > viewLog.mostHeld) viewLog.mostHeld = viewLog.held;
            return true;
        };
        calls.unmapView = [](platform::MappedView* view) {
            if (view->data != nullptr) --viewLog.held;
            nativeCalls.unmapView(view);
        };
    }
    void TearDown() override {
        calls = nativeCalls;
        fs::remove_all(dir);
    }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // digestInput on the file at path, as the scan calls it; empty if it fails.
    static std::string digestFile(const AlgorithmEntry& entry, const std::string& path,
                                  std::size_t viewLimit, std::size_t window = 4096) {
        const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
        const platform::InputFile input =
            calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
        EXPECT_NE(input.file, platform::invalidFile) << path;
        if (input.file == platform::invalidFile) return {};
        static DigestWorkspace workspace;
        DigestLimits limits;
        limits.window = window;
        limits.viewLimit = viewLimit;
        limits.readLimit = 0;
        DigestWords words{};
        const bool read = digestInput(workspace, entry, input, limits, words);
        calls.closeInput(input);
        char text[129];
        return read ? std::string(text, entry.renderDigest(words, text)) : std::string();
    }

    fs::path dir;
};

TEST_F(ViewsOnly, EveryAlgorithmMatchesThePeersAboutViewAndBlockEdges) {
    // Views of two pages; the populate window (4 KiB) and the prefetch step
    // move inside each. Sizes straddle view edges with every kind of tail.
    constexpr std::size_t limit = 8192;
    const std::size_t sizes[] = {
        1,           63,          64,        4095,          4096,       4097,
        limit - 1,   limit,       limit + 1, limit + 55,    limit + 56, limit + 111,
        limit + 112, limit + 127, 2 * limit, 3 * limit - 1, 100000};
    const std::vector<std::uint8_t> bytes = test::randomBytes(100000, 71);
    std::vector<std::string> paths;
    for (const std::size_t size : sizes) {
        paths.push_back(write("f" + std::to_string(size),
                              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size)));
    }
    for (const AlgorithmEntry& entry : algorithmTable) {
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const std::size_t size = sizes[i];
            viewLog = ViewLog{};
            EXPECT_EQ(digestFile(entry, paths[i], limit),
                      test::oracleFor(entry)(bytes.data(), size))
                << entry.displayName << " size " << size;
            // Front to back, no gap, none longer than the limit, one at a time.
            std::uint64_t reached = 0;
            for (const auto& [offset, length] : viewLog.ranges) {
                EXPECT_EQ(offset, reached);
                EXPECT_LE(length, limit);
                reached += length;
            }
            EXPECT_EQ(reached, size) << entry.displayName;
            EXPECT_EQ(viewLog.mostHeld, 1);
            EXPECT_EQ(viewLog.held, 0);
        }
    }
}

TEST_F(ViewsOnly, LimitIsRoundedToWholeSteps) {
    // 13,000 bytes of view would split blocks between views; 12,288 do not.
    const std::vector<std::uint8_t> bytes = test::randomBytes(40000, 72);
    const std::string path = write("f", bytes);
    for (const AlgorithmEntry& entry : algorithmTable) {
        viewLog = ViewLog{};
        EXPECT_EQ(digestFile(entry, path, 13000),
                  test::oracleFor(entry)(bytes.data(), bytes.size()))
            << entry.displayName;
        ASSERT_EQ(viewLog.ranges.size(), 4u);
        EXPECT_EQ(viewLog.ranges[0].second, 12288u);
        EXPECT_EQ(viewLog.ranges[3], std::make_pair(std::uint64_t{36864}, std::size_t{3136}));
    }
}

// Cut from 40,000 to 9,000 bytes once `views` views have been mapped: before
// the next one is asked for (refused, as it passes the new end), or while the
// view holding the lost pages is mapped (the guard catches the fault).
std::string shrinkingPath;
std::size_t shrinkAfterViews;

TEST_F(ViewsOnly, FileShrinkingBetweenViewsGivesNoDigest) {
    shrinkingPath = write("shrinks", test::randomBytes(40000, 73));
    calls.mapRange = [](platform::FileHandle file, std::uint64_t offset, std::size_t size,
                        platform::MappedView* view) {
        if (!nativeCalls.mapRange(file, offset, size, view)) return false;
        ++viewLog.held;
        viewLog.ranges.emplace_back(offset, size);
        if (viewLog.ranges.size() == shrinkAfterViews) truncate(shrinkingPath.c_str(), 9000);
        return true;
    };
    for (const std::size_t views : {1u, 2u}) {
        SCOPED_TRACE(views);
        fs::resize_file(shrinkingPath, 40000);
        shrinkAfterViews = views;
        viewLog = ViewLog{};
        EXPECT_EQ(digestFile(test::entryFor("sha256"), shrinkingPath, 8192), "");
        EXPECT_EQ(viewLog.ranges.size(), views);
        EXPECT_EQ(viewLog.held, 0);  // the last view was released all the same
    }
    // The next input is digested as usual.
    calls.mapRange = nativeCalls.mapRange;
    const std::vector<std::uint8_t> bytes = test::randomBytes(20000, 74);
    EXPECT_EQ(digestFile(test::entryFor("sha256"), write("next", bytes), 8192),
              test::oracleFor(test::entryFor("sha256"))(bytes.data(), bytes.size()));
}

TEST_F(ViewsOnly, NoViewAtAllGivesNoDigest) {
    calls.mapRange = [](platform::FileHandle, std::uint64_t, std::size_t, platform::MappedView*) {
        return false;
    };
    EXPECT_EQ(digestFile(test::entryFor("crc32"), write("f", test::randomBytes(100, 75)), 8192),
              "");
}

// A digest that splits into parts (BLAKE3) makes them on the threads it is
// given, a large input in rounds of a part each: every size about the rounds'
// edges gives the digest of one thread, and a stop asked for after a round
// ends every thread with no digest.
TEST(InputParts, ThreadsGiveTheDigestOfOneAndEndOnAStop) {
    char pattern[] = "/tmp/kelvask-parts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const AlgorithmEntry& blake3 = test::entryFor("blake3");
    const std::size_t part = blake3.windowed->partSize;
    ASSERT_NE(part, 0u);
    const std::vector<std::uint8_t> bytes = test::randomBytes(13 * part + 4097, 77);
    static unsigned started;
    calls.startThread = [](void (*entry)(void*), void* context, platform::ThreadHandle* handle) {
        ++started;
        return nativeCalls.startThread(entry, context, handle);
    };
    static std::atomic<std::uint32_t> stop;
    const auto digestOf = [&](std::size_t size, unsigned threads, bool stopping) {
        const std::string path = (dir / std::to_string(size)).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
        const platform::InputFile input =
            calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
        EXPECT_NE(input.file, platform::invalidFile);
        static DigestWorkspace workspace;
        DigestControl control;
        control.threads = threads;
        stop = 0;
        control.stop = &stop;
        if (stopping) control.windowDone = [](void*) { stop = 1; };
        DigestWords words{};
        const bool read = digestInput(workspace, blake3, input, DigestLimits{}, words, control);
        calls.closeInput(input);
        fs::remove(path);
        char text[129];
        return read ? std::string(text, blake3.renderDigest(words, text)) : std::string();
    };
    for (const unsigned threads : {2u, 3u}) {
        const std::size_t least = 4 * threads * part;  // the least size given threads
        for (const std::size_t size : {least - 1, least, least + 1, least + part + 5,
                                       (least / part + 1) * part, 13 * part + 4097}) {
            started = 0;
            EXPECT_EQ(digestOf(size, threads, false), test::hexOf(blake3, bytes.data(), size))
                << threads << " threads, " << size << " bytes";
            EXPECT_EQ(started, size < least ? 0u : threads - 1) << threads << ", " << size;
        }
        started = 0;
        EXPECT_EQ(digestOf(least + part, threads, true), "") << threads;
        EXPECT_EQ(started, threads - 1);
    }
    calls = nativeCalls;
    fs::remove_all(dir);
}

// The views themselves: any offset, the bytes that lie there, and no range
// past the end.
TEST(MapRange, GivesTheBytesAtAnyOffsetAndRefusesPastTheEnd) {
    char pattern[] = "/tmp/kelvask-range-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::vector<std::uint8_t> bytes = test::randomBytes(3 * 4096 + 100, 76);
    const std::string path = (dir / "f").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input =
        calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
    ASSERT_NE(input.file, platform::invalidFile);
    const std::pair<std::uint64_t, std::size_t> ranges[] = {
        {0, 1}, {1, 4095}, {4095, 2}, {4096, 8192}, {5000, bytes.size() - 5000}};
    for (const auto& [offset, size] : ranges) {
        platform::MappedView view{};
        ASSERT_TRUE(calls.mapRange(input.file, offset, size, &view)) << offset;
        EXPECT_EQ(view.size, size);
        EXPECT_EQ(std::memcmp(view.data, bytes.data() + offset, size), 0) << offset;
        calls.moveWindow(view, 0, size);  // advice on an unaligned view is harmless
        calls.unmapView(&view);
        EXPECT_EQ(view.data, nullptr);
    }
    platform::MappedView view{};
    EXPECT_FALSE(calls.mapRange(input.file, 4096, bytes.size() - 4095, &view));
    EXPECT_FALSE(calls.mapRange(input.file, bytes.size() + 1, 1, &view));
    EXPECT_EQ(view.data, nullptr);
    calls.closeInput(input);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvask

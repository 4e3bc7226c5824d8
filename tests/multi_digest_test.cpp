// Several digests of a file from one read equal each engine alone over the
// file: every algorithm at once, on the caller's thread and shared out over
// threads, sizes about the window and the blocks; a file that cannot be read
// whole gives none, whichever thread finds it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline/multi_digest.h"
#include "digest_test_support.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using platform::calls;
using test::entryFor;
using test::hexOf;

class MultiDigest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX of the writable array in place, so the new
        // directory's name is read back from `pattern` itself.
        char pattern[] = "/tmp/kelvask-multi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Put the native calls back before removing the directory, so a hook a test installed,
        // such as the read counter below, never reaches the next test.
        calls = platform::nativeCalls;
        fs::remove_all(dir);
    }

    // Every call writes the same "file" in the test's directory, truncating what an earlier call
    // left; the temporary stream closes at the end of the statement, so the bytes are on disk
    // before the path is returned.
    std::string write(const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir / "file").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static platform::InputFile open(const std::string& path) {
        // An entry with an empty name and no directory handle, leaving the path as the only thing
        // that names the file.
        const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
        return calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
    }

    fs::path dir;
};

std::vector<std::uint8_t> patterned(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The seed mixes in the size, so files of different sizes differ while one size always gives
    // the same bytes; a size of 0 gives an empty vector and never touches the state.
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(size);
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte of each step is kept, since the low bits of this kind of generator
        // repeat after short periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Every algorithm in the table is digested at once, at 1 and 3 threads, and each result must equal
// that engine run alone over the same bytes.
TEST_F(MultiDigest, EqualsEachEngineAloneOverSizesAboutTheWindowAndBlocks) {
    std::vector<const AlgorithmEntry*> entries;
    for (const AlgorithmEntry& entry : algorithmTable) entries.push_back(&entry);
    const struct {
        std::size_t window;
        std::vector<std::size_t> sizes;
    } cases[] = {
        // A window of one block: every window but the last fed whole.
        {128, {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 255, 256, 257, 1000}},
        {4096, {4095, 4096, 4097, 8191, 8192, 8193, 3 * 4096 + 77}},
        // Not a whole number of blocks: rounded down, still every byte once.
        {1000, {999, 1000, 1001, 2048, 5000}},
        {defaultDigestWindow,
         {0, 1, defaultDigestWindow - 1, defaultDigestWindow, defaultDigestWindow + 1,
          2 * defaultDigestWindow + 129}},
    };
    for (const auto& c : cases) {
        for (std::size_t threads : {1, 3}) {
            // One workspace serves every size of a case in turn, so nothing left over from one
            // file may change the next file's digests.
            const auto workspace = std::make_unique<MultiDigestWorkspace>(c.window, threads);
            for (std::size_t size : c.sizes) {
                const std::vector<std::uint8_t> bytes = patterned(size);
                const platform::InputFile input = open(write(bytes));
                ASSERT_NE(input.file, platform::invalidFile);
                std::vector<DigestWords> words(entries.size());
                std::atomic<std::uint64_t> counted{0};
                DigestControl control;
                // The counter must end at exactly the file size: each byte counted once, even when
                // three threads share the work.
                control.bytesDigested = &counted;
                const bool digested = digestInputOnce(*workspace, entries.data(), entries.size(),
                                                      input, words.data(), control);
                calls.closeInput(input);
                ASSERT_TRUE(digested) << "window " << c.window << ", size " << size;
                EXPECT_EQ(counted.load(), size);
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    // 128 hex characters (a 512-bit digest) plus one spare; renderDigest returns
                    // how many characters it wrote.
                    char text[129];
                    const std::size_t length = entries[i]->renderDigest(words[i], text);
                    EXPECT_EQ(std::string(text, length), hexOf(*entries[i], bytes.data(), size))
                        << entries[i]->displayName << ", window " << c.window << ", size " << size
                        << ", threads " << threads;
                }
            }
        }
    }
}

// One engine, or several of the same, is still one read's worth.
TEST_F(MultiDigest, ReadsEachByteOnceWhateverTheEngines) {
    // Static because the hook below captures nothing, so it can be stored as a plain function.
    static std::uint64_t bytesRead;
    bytesRead = 0;
    calls.readInput = [](const platform::InputFile& input, std::uint64_t offset, void* buffer,
                         std::size_t size) {
        bytesRead += size;
        return platform::nativeCalls.readInput(input, offset, buffer, size);
    };
    // 12293 bytes: three whole windows of 4096 and 5 bytes over, with sha256 asked twice yet read
    // once.
    const std::size_t size = 3 * 4096 + 5;
    const std::vector<std::uint8_t> bytes = patterned(size);
    const AlgorithmEntry* entries[] = {&entryFor("md5"), &entryFor("sha256"), &entryFor("sha512"),
                                       &entryFor("sha256")};
    const auto workspace = std::make_unique<MultiDigestWorkspace>(4096, 3);
    const platform::InputFile input = open(write(bytes));
    DigestWords words[4];
    ASSERT_TRUE(digestInputOnce(*workspace, entries, 4, input, words));
    EXPECT_EQ(bytesRead, size);
    for (std::size_t i = 0; i < 4; ++i) {
        char text[129];
        const std::size_t length = entries[i]->renderDigest(words[i], text);
        EXPECT_EQ(std::string(text, length), hexOf(*entries[i], bytes.data(), size));
    }

    // Asked more often than one read feeds engines: a further read for the rest.
    const std::vector<const AlgorithmEntry*> many(MultiDigestWorkspace::engines + 2,
                                                  &entryFor("sha256"));
    // More entries than one read can feed, so the file is read a second time and bytesRead reaches
    // 2 × 12293 = 24586.
    std::vector<DigestWords> manyWords(many.size());
    // The same input stays open and is read again from its start, so only this second run's bytes
    // are counted.
    bytesRead = 0;
    ASSERT_TRUE(digestInputOnce(*workspace, many.data(), many.size(), input, manyWords.data()));
    calls.closeInput(input);
    EXPECT_EQ(bytesRead, 2 * size);
    for (const DigestWords& each : manyWords) {
        char text[129];
        const std::size_t length = many[0]->renderDigest(each, text);
        EXPECT_EQ(std::string(text, length), hexOf(*many[0], bytes.data(), size));
    }
}

// Shorter than when it was opened: no digest rather than one of zeros.
TEST_F(MultiDigest, FileCutShortGivesNone) {
    const std::string path = write(patterned(10000));
    const platform::InputFile input = open(path);
    ASSERT_NE(input.file, platform::invalidFile);
    // Cut to 5000 after opening, so the size recorded at open promises 5000 bytes that are no
    // longer there.
    fs::resize_file(path, 5000);
    const AlgorithmEntry* entries[] = {&entryFor("crc32"), &entryFor("sha160")};
    DigestWords words[2];
    // At 1 and at 2 threads, so the missing half gives false whichever thread reads it; the words
    // left in `words` are not checked.
    for (std::size_t threads : {1, 2}) {
        const auto workspace = std::make_unique<MultiDigestWorkspace>(1024, threads);
        EXPECT_FALSE(digestInputOnce(*workspace, entries, 2, input, words)) << threads;
    }
    calls.closeInput(input);
}

}  // namespace
}  // namespace kelvask

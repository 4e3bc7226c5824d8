// Views of a range of an input, for inputs read a bounded view at a time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "digest_oracles.h"
#include "digest_test_support.h"
#include "platform/platform.h"
#include "scan/input_digest.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using platform::calls;
using platform::nativeCalls;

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
    calls.closeFile(input.file);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvask

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/cpu_dispatch.h"
#include "digest/digest_words.h"

namespace kelvask {

// Test names and failure messages show a row by its listing name and a
// level by its name.
inline void PrintTo(const AlgorithmEntry& entry, std::ostream* os) {
    *os << entry.listingFileName;
}
inline void PrintTo(IsaLevel level, std::ostream* os) {
    *os << isaLevelName(level);
}

}  // namespace kelvask

namespace kelvask::test {

// "md5" for "kelvask.md5": what tests name an algorithm by.
inline std::string_view suffixOf(const AlgorithmEntry& entry) {
    std::string_view name = entry.listingFileName;
    return name.substr(name.find('.') + 1);
}

// The table row with that suffix; the test fails if there is none.
inline const AlgorithmEntry& entryFor(std::string_view suffix) {
    for (const AlgorithmEntry& entry : everyAlgorithm()) {
        if (suffixOf(entry) == suffix) return entry;
    }
    ADD_FAILURE() << "no algorithm with the suffix " << suffix;
    return algorithmTable.front();
}

// Test-name generators: the suffix, the instruction-set level, or both.
struct SuffixName {
    std::string operator()(const ::testing::TestParamInfo<AlgorithmEntry>& info) const {
        return std::string(suffixOf(info.param));
    }
};
struct LevelName {
    std::string operator()(const ::testing::TestParamInfo<IsaLevel>& info) const {
        return isaLevelName(info.param);
    }
};

inline const IsaLevel allLevels[] = {IsaLevel::portable, IsaLevel::sse4, IsaLevel::avx2,
                                     IsaLevel::avx512};

// Runs a test with every digest on the paths a processor limited to the
// level would take; skipped where this processor lacks the level.
class ForcedPaths {
  public:
    explicit ForcedPaths(IsaLevel level) : active_(forceIsaLevel(level)) {}
    ~ForcedPaths() { restoreDefaultPaths(); }
    ForcedPaths(const ForcedPaths&) = delete;
    ForcedPaths& operator=(const ForcedPaths&) = delete;
    bool active() const { return active_; }

  private:
    bool active_;
};

#define KELVASK_FORCE_LEVEL_OR_SKIP(forced, level)    \
    const ::kelvask::test::ForcedPaths forced(level); \
    if (!forced.active())                             \
    GTEST_SKIP() << "processor lacks the " << ::kelvask::isaLevelName(level) << " level"

// A digest as the listing would show it, in the caller's storage: nothing
// allocated, so tests that count allocations can use it.
struct DigestText {
    char text[digestTextSize];
    std::size_t length;
};

inline DigestText computeDigestText(const AlgorithmEntry& entry, const std::uint8_t* data,
                                    std::size_t size) {
    DigestText out;
    out.length = entry.renderDigest(entry.digest(data, size), out.text);
    return out;
}

inline std::string hexOf(const AlgorithmEntry& entry, const std::uint8_t* data, std::size_t size) {
    const DigestText text = computeDigestText(entry, data, size);
    return std::string(text.text, text.length);
}

inline std::string hexOf(const AlgorithmEntry& entry, const std::string& input) {
    return hexOf(entry, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

inline std::string toUpperHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// DigestWords as the renderers print them.
inline std::string wordsHex(const DigestWords& words) {
    unsigned char bytes[64];
    for (std::uint32_t i = 0; i < words.count; ++i) {
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(words.words[i] >> (24 - 8 * b));
    }
    return toUpperHex(bytes, 4 * words.count);
}

// Deterministic pseudo-random bytes (xorshift), the same on every run.
inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::uint8_t> out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

}  // namespace kelvask::test

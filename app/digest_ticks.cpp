/*
 * Turns the ticked digests into a comma list of algorithm suffixes in the settings and back again,
 * one bit per row of algorithmTable.
 */
#include "app/digest_ticks.h"

#include <cstring>
#include <string>

#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

// By the algorithms' suffixes, "crc32,md5,sha160,sha256": still right should
// the table's order change.
constexpr const char* ticksSetting = "check.digests";

// Matches by length and bytes, since a part of a setting is not NUL-terminated; returns 0 when no
// algorithm has that suffix.
std::uint32_t bitOf(const char* suffix, std::size_t length) {
    for (std::size_t i = 0; i < algorithmTable.size(); ++i) {
        const char* own = algorithmTable[i].suffix;
        if (std::strlen(own) == length && std::memcmp(own, suffix, length) == 0)
            return std::uint32_t{1} << i;
    }
    return 0;
}

}  // namespace

std::uint32_t defaultDigestTicks() {
    std::uint32_t ticked = 0;
    for (const char* suffix : {"crc32", "md5", "sha160", "sha256"})
        ticked |= bitOf(suffix, std::strlen(suffix));
    return ticked;
}

std::uint32_t readDigestTicks() {
    char text[256];
    if (!platform::calls.readSetting(ticksSetting, text, sizeof text)) return defaultDigestTicks();
    // An empty setting leaves the loop at once and gives no ticks, not the default.
    std::uint32_t ticked = 0;
    for (const char* part = text; *part != '\0';) {
        const char* comma = std::strchr(part, ',');
        const std::size_t length =
            comma != nullptr ? static_cast<std::size_t>(comma - part) : std::strlen(part);
        const std::uint32_t bit = bitOf(part, length);
        // One suffix no algorithm has makes the whole setting count as not ours.
        if (bit == 0) return defaultDigestTicks();
        ticked |= bit;
        // Steps over the part and its comma: for "md5,sha256", 3 plus 1 moves to "sha256", then 6
        // moves to the end.
        part += length + (comma != nullptr ? 1 : 0);
    }
    return ticked;
}

void writeDigestTicks(std::uint32_t ticked) {
    std::string text;
    for (std::size_t i = 0; i < algorithmTable.size(); ++i) {
        // Bits past the table's size are never read, and the list follows the table's order.
        if ((ticked >> i & 1) == 0) continue;
        if (!text.empty()) text += ',';
        text += algorithmTable[i].suffix;
    }
    // Not kept, the ticks hold for this run alone.
    platform::calls.writeSetting(ticksSetting, text.c_str(), text.size());
}

}  // namespace kelvask

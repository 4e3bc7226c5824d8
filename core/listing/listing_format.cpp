/*
 * Formats the listing header, stamped from platform::calls.localTime, and the timing line into
 * caller spans with snprintf; written turns each result into the count actually stored.
 */
#include "core/listing/listing_format.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kelvask {

namespace {

// What snprintf wrote into a buffer of `room` bytes, its NUL left out.
std::size_t written(int length, std::size_t room) {
    if (length <= 0 || room == 0) return 0;
    const auto wanted = static_cast<std::size_t>(length);
    // snprintf reports the length it wanted, so a cut result holds room - 1 bytes before its NUL:
    // room 10 and length 25 give 9.
    return wanted < room ? wanted : room - 1;
}

}  // namespace

std::size_t formatListingHeader(std::span<char> out, bool tree) {
    const platform::LocalTime now = platform::calls.localTime();
    const int length = std::snprintf(
        out.data(), out.size(), "//\r\n%s\r\n// (%02d/%02d/%04d %02d:%02d:%02d)\r\n%s%s//\r\n",
        listingCreatorLine.data(), now.month, now.day, now.year, now.hour, now.minute, now.second,
        tree ? treeListingLine.data() : "", tree ? "\r\n" : "");
    return written(length, out.size());
}

std::size_t formatTimingLine(std::span<char> out, std::uint32_t startTick) {
    // Unsigned subtraction survives the wrap: start 0xFFFFFF00 and now 0x100 give 512, shown as
    // 0.512.
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick;
    const int length =
        std::snprintf(out.data(), out.size(), "********** Computation time : %u.%03u seconds",
                      static_cast<unsigned>(elapsed / 1000), static_cast<unsigned>(elapsed % 1000));
    return written(length, out.size());
}

}  // namespace kelvask

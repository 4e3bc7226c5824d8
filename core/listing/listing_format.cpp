#include "core/listing/listing_format.h"

#include <cstdio>
#include <cstring>

#include "core/scan/text_buffer.h"
#include "platform/platform.h"

namespace kelvask {

std::size_t formatListingHeader() {
    const platform::LocalTime now = platform::calls.localTime();
    const int length = std::snprintf(
        textBuffer, textBufferSize, "//\r\n%s\r\n// (%02d/%02d/%04d %02d:%02d:%02d)\r\n//\r\n",
        listingCreatorLine.data(), now.month, now.day, now.year, now.hour, now.minute, now.second);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::size_t formatTimingLine(std::uint32_t startTick) {
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick;
    const int length =
        std::snprintf(textBuffer, textBufferSize, "********** Computation time : %u.%03u seconds",
                      static_cast<unsigned>(elapsed / 1000), static_cast<unsigned>(elapsed % 1000));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace kelvask

#include "scan/listing_format.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "scan/text_buffer.h"

namespace kelvask {

std::size_t formatListingHeader() {
    const platform::LocalTime now = platform::calls.localTime();
    const int length =
        std::snprintf(textBuffer, textBufferSize,
                      "//\r\n// This file was created by kelvask v1.50\r\n// (%02d/%02d/%04d "
                      "%02d:%02d:%02d)\r\n//\r\n",
                      now.month, now.day, now.year, now.hour, now.minute, now.second);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::size_t formatTimingLine(std::uint32_t startTick) {
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick;
    const int length =
        std::snprintf(textBuffer, textBufferSize, "********** Computation time : %u.%03u seconds",
                      static_cast<unsigned>(elapsed / 1000), static_cast<unsigned>(elapsed % 1000));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

namespace {

void appendLine(ListingRecord& record, const char* text, std::size_t length) {
    std::memcpy(record.bytes + record.length, text, length);
    std::memcpy(record.bytes + record.length + length, "\r\n", 2);
    record.length += length + 2;
}

}  // namespace

void startRecord(ListingRecord& record, const char* nameLine) {
    record.length = 0;
    appendLine(record, nameLine, std::strlen(nameLine));
}

void finishRecord(ListingRecord& record, const DigestText& digest) {
    appendLine(record, digest.text, digest.length);
}

}  // namespace kelvask

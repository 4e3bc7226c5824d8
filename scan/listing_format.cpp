/*
 * Builds the listing's text. The timestamped header and the timing line are formatted into the
 * shared text buffer, and each function returns the length of what it wrote. A file's record is
 * assembled in a ListingRecord as a name line followed by a digest line, each closed by CR LF.
 * escapeForDisplay renders a name for messages: it copies the name unchanged when it holds no
 * control byte, and otherwise adds a leading backslash mark and escapes backslash, CR, LF and
 * control bytes.
 */
#include "scan/listing_format.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "scan/text_buffer.h"

namespace kelvask {

std::size_t formatListingHeader() {
    const platform::LocalTime now = platform::calls.localTime();
    const int length = std::snprintf(
        textBuffer, textBufferSize, "//\r\n%s\r\n// (%02d/%02d/%04d %02d:%02d:%02d)\r\n//\r\n",
        listingCreatorLine.data(), now.month, now.day, now.year, now.hour, now.minute, now.second);
    // A negative snprintf result (an output error) becomes 0, so the caller writes nothing.
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::size_t formatTimingLine(std::uint32_t startTick) {
    // Unsigned subtraction carries across the wrap: a start of 0xFFFFFF00 and a current tick of
    // 0x100 give 512, shown as "0.512".
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick;
    const int length =
        std::snprintf(textBuffer, textBufferSize, "********** Computation time : %u.%03u seconds",
                      static_cast<unsigned>(elapsed / 1000), static_cast<unsigned>(elapsed % 1000));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

namespace {

// Appends the bytes, then CR LF, with no bounds check; the size of record.bytes is what keeps the
// longest name and digest in range.
void appendLine(ListingRecord& record, const char* text, std::size_t length) {
    std::memcpy(record.bytes + record.length, text, length);
    std::memcpy(record.bytes + record.length + length, "\r\n", 2);
    record.length += length + 2;
}

// The bytes from `at` that make one control character: a C0 byte, DEL, a
// bare C1 byte, or C1 in UTF-8 (two bytes). 0 for anything else.
std::size_t controlAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) return 1;
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

void startRecord(ListingRecord& record, const char* nameLine) {
    record.length = 0;
    appendLine(record, nameLine, std::strlen(nameLine));
}

void finishRecord(ListingRecord& record, const DigestText& digest) {
    appendLine(record, digest.text, digest.length);
}

// out must hold up to 4 bytes per input byte plus the leading mark and the NUL. Example: "a", LF,
// "b" becomes backslash, "a", backslash, "n", "b".
std::size_t escapeForDisplay(std::string_view name, char* out) {
    bool plain = true;
    for (std::size_t i = 0; i < name.size() && plain; ++i) plain = controlAt(name, i) == 0;
    std::size_t length = 0;
    if (plain) {
        std::memcpy(out, name.data(), name.size());
        length = name.size();
    } else {
        static constexpr char hexDigits[] = "0123456789ABCDEF";
        out[length++] = '\\';
        for (std::size_t i = 0; i < name.size();) {
            const char c = name[i];
            const std::size_t control = c == '\\' ? 0 : controlAt(name, i);
            if (c == '\\' || c == '\n' || c == '\r') {
                out[length++] = '\\';
                out[length++] = c == '\\' ? '\\' : c == '\n' ? 'n' : 'r';
                ++i;
            } else if (control == 0) {
                out[length++] = c;
                ++i;
            } else {
                // Each byte of a two-byte C1 sequence gets its own escape: C2 85 becomes \xC2\x85.
                for (const std::size_t end = i + control; i < end; ++i) {
                    const auto byte = static_cast<unsigned char>(name[i]);
                    out[length++] = '\\';
                    out[length++] = 'x';
                    out[length++] = hexDigits[byte >> 4];
                    out[length++] = hexDigits[byte & 0xF];
                }
            }
        }
    }
    out[length] = '\0';
    return length;
}

}  // namespace kelvask

/*
 * Decides whether a name can be shown as it stands and, when not, rewrites it in escaped form.
 * characterAt splits text into characters: a well-formed UTF-8 sequence is taken whole through
 * utf8Length, and any other byte is taken alone. holdsControlCharacter and escapeForDisplay both
 * walk the text with it, so they agree on what needs escaping.
 */
#include "core/listing/escaping.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kelvask {

namespace {

// One character from `at`: its bytes, and whether it is a control
// character. A valid UTF-8 sequence is one character (a control if it is C1,
// U+0080 to U+009F); any other byte stands alone, a control if it is C0, DEL
// or a bare C1 byte.
struct Character {
    std::size_t length;
    bool control;
};

// Returns the length of a well-formed UTF-8 sequence at `at`, or 0 for a byte that cannot lead one
// (80-C1, F5-FF), a sequence cut off by the text's end, or a bad continuation byte.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the second byte's range; later ones 80-BF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size check comes first, so byte(1) is never read past the end. E0 9F 80 fails here, as
    // E0 needs a second byte from A0.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

Character characterAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {1, byte < 0x20 || byte == 0x7F};
    const std::size_t length = utf8Length(text, at);
    // A lone byte from 80 to 9F is a bare C1 control; one from A0 to FF is not flagged.
    if (length == 0) return {1, byte <= 0x9F};
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // Among multi-byte characters, only C2 80 to C2 9F (U+0080 to U+009F) count as control.
    return {length, byte == 0xC2 && second <= 0x9F};
}

}  // namespace

bool holdsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Character character = characterAt(text, i);
        if (character.control) return true;
        i += character.length;
    }
    return false;
}

std::size_t escapeForDisplay(std::string_view name, char* out) {
    const bool backslash = platform::pathSeparator == '\\'
                               ? name.starts_with('\\')
                               : name.find('\\') != std::string_view::npos;
    const bool plain = !backslash && !holdsControlCharacter(name);
    std::size_t length = 0;
    if (plain) {
        std::memcpy(out, name.data(), name.size());
        length = name.size();
    } else {
        static constexpr char hexDigits[] = "0123456789ABCDEF";
        out[length++] = '\\';
        for (std::size_t i = 0; i < name.size();) {
            const char c = name[i];
            const Character character = characterAt(name, i);
            // LF and CR are control characters too, but this branch catches them first, so they
            // show as \n and \r rather than \x0A and \x0D.
            if (c == '\\' || c == '\n' || c == '\r') {
                out[length++] = '\\';
                out[length++] = c == '\\' ? '\\' : c == '\n' ? 'n' : 'r';
                ++i;
            } else if (!character.control) {
                std::memcpy(out + length, name.data() + i, character.length);
                length += character.length;
                i += character.length;
            } else {
                // Each byte becomes four output bytes, the most any input byte yields, hence
                // displayCapacity's 4 per byte plus 2: C2 85 becomes \xC2\x85, eight bytes from
                // two.
                for (const std::size_t end = i + character.length; i < end; ++i) {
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

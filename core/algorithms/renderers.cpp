/*
 * Turns DigestWords into uppercase hex text. Whole words go through renderWords and any byte count
 * through renderBytes; both read a word's bytes from its top, so they agree on whole words.
 */
#include "core/algorithms/renderers.h"

#include "digest/invariant.h"

namespace kelvask {
namespace {

// Eight digits a word, shifted down from the top nibble: 0x1A2B3C4D gives "1A2B3C4D". out needs
// WordCount * 8 + 1 bytes, which is digestTextSize for 16.
template <std::size_t WordCount>
std::size_t renderWords(const DigestWords& words, char* out) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < WordCount; ++i) {
        const std::uint32_t word = words.words[i];
        for (int digit = 0; digit < 8; ++digit) {
            out[i * 8 + digit] = hexDigits[(word >> (28 - 4 * digit)) & 0xF];
        }
    }
    out[WordCount * 8] = '\0';
    return WordCount * 8;
}

}  // namespace

std::size_t renderBytes(const DigestWords& words, std::size_t bytes, char* out) {
    KELVASK_INVARIANT(bytes <= 4 * std::size_t{words.count} && words.count <= 16,
                      "a digest renders only the bytes its words hold");
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes; ++i) {
        // Byte i is byte i % 4 of word i / 4, counted from the top: byte 5 is word 1 shifted right
        // 16.
        const std::uint32_t byte = (words.words[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
        out[2 * i] = hexDigits[byte >> 4];
        out[2 * i + 1] = hexDigits[byte & 0xF];
    }
    out[2 * bytes] = '\0';
    return 2 * bytes;
}

std::size_t renderWords1(const DigestWords& w, char* out) {
    return renderWords<1>(w, out);
}
std::size_t renderWords4(const DigestWords& w, char* out) {
    return renderWords<4>(w, out);
}
std::size_t renderWords5(const DigestWords& w, char* out) {
    return renderWords<5>(w, out);
}
std::size_t renderWords7(const DigestWords& w, char* out) {
    return renderWords<7>(w, out);
}
std::size_t renderWords8(const DigestWords& w, char* out) {
    return renderWords<8>(w, out);
}
std::size_t renderWords12(const DigestWords& w, char* out) {
    return renderWords<12>(w, out);
}
std::size_t renderWords16(const DigestWords& w, char* out) {
    return renderWords<16>(w, out);
}

}  // namespace kelvask

#include "core/algorithms/renderers.h"

namespace kelvask {
namespace {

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

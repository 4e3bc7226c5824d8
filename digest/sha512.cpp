#include "digest/sha512.h"

namespace kelvask {

// Placeholders until the engine lands.
DigestWords sha384::digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}
DigestWords sha512::digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask

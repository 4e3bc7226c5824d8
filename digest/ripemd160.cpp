#include "digest/ripemd160.h"

namespace kelvask::ripemd160 {

// Placeholder until the engine lands.
DigestWords digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask::ripemd160

#include "digest/ripemd128.h"

namespace kelvask::ripemd128 {

// Placeholder until the engine lands.
DigestWords digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask::ripemd128

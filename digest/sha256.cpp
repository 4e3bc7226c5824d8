#include "digest/sha256.h"

namespace kelvask::sha256 {

// Placeholder until the engine lands.
DigestWords digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask::sha256

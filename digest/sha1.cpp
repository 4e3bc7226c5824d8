#include "digest/sha1.h"

namespace kelvask::sha1 {

// Placeholder until the engine lands.
DigestWords digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask::sha1

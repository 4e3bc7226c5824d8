#include "digest/md5.h"

namespace kelvask::md5 {

// Placeholder until the engine lands.
DigestWords digest(const std::uint8_t*, std::size_t) {
    return DigestWords{0, {}};
}

}  // namespace kelvask::md5

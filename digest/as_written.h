#pragma once

#include <cstdint>

namespace kelvask {

// Keeps a term out of the compiler's algebraic rewriting; the value is
// unchanged. Used where GCC would fold a Boolean function into a form with a
// longer dependency chain.
inline std::uint32_t asWritten(std::uint32_t v) {
#if defined(__has_builtin)
#if __has_builtin(__builtin_assoc_barrier)
    v = __builtin_assoc_barrier(v);
#endif
#endif
    return v;
}

}  // namespace kelvask

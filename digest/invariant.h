#pragma once

// The one way this code states an invariant that a wrong digest, a lost
// record or a leaked descriptor would follow from: written beside the code
// it guards, checked in debug builds (the tests' builds), where a broken one
// names itself and ends the process at once, and compiled away in release
// builds, where the code it guards runs as written.
//
//   KELVASK_INVARIANT(offset <= size, "a stream is fed past its input's end");
//
// The condition must have no effect of its own: release builds do not
// evaluate it.
namespace kelvask::invariant_detail {

[[noreturn]] void broken(const char* condition, const char* why, const char* file, int line);

}  // namespace kelvask::invariant_detail

#ifdef NDEBUG
#define KELVASK_INVARIANT(condition, why) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define KELVASK_INVARIANT(condition, why) \
    ((condition) ? static_cast<void>(0)   \
                 : ::kelvask::invariant_detail::broken(#condition, why, __FILE__, __LINE__))
#endif

#pragma once

namespace kelvask {

// What the processor and the operating system together allow. Each flag is
// only set when every instruction group its kernel uses is present, and the
// vector-register flags only when the OS saves that register state.
struct CpuFeatures {
    bool sha;         // SHA-1/SHA-256 extensions with SSSE3 and SSE4.1
    bool pclmul;      // PCLMULQDQ with SSSE3 and SSE4.1
    bool vpclmul512;  // VPCLMULQDQ on 512-bit registers (AVX-512F and VL)
    bool avx2;
    bool bmi2;
    bool ssse3;
    bool sse41;
};

// Read once, on first use; all false on non-x86 builds.
const CpuFeatures& cpuFeatures();

// True when KELVASK_PORTABLE=1 was set at first use: every digest then takes
// its portable path, which tests and measurements compare against.
bool portableForced();

// cpuFeatures(), or all false when the portable paths are forced. What the
// digest functions dispatch on.
const CpuFeatures& activeFeatures();

}  // namespace kelvask

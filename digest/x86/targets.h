#pragma once

// The instruction sets a kernel may be compiled for, one per dispatch level
// (IsaLevel, digest/cpu_dispatch.h) and one per extension chosen beside a
// level. Each level's set holds the one before it, and cpu_dispatch.cpp's
// levelPresent() grants a level only when the processor has every set named
// here for it: a kernel is compiled with the target of the level or the
// extension it is chosen at, and can use nothing the choice did not check.
#define KELVASK_ISA_SSE4 "ssse3,sse4.1"
#define KELVASK_ISA_AVX2 KELVASK_ISA_SSE4 ",avx2,bmi2"
#define KELVASK_ISA_AVX512 KELVASK_ISA_AVX2 ",avx512f,avx512vl,avx512bw,avx512dq"

#define KELVASK_TARGET_SSE4 __attribute__((target(KELVASK_ISA_SSE4)))
#define KELVASK_TARGET_AVX2 __attribute__((target(KELVASK_ISA_AVX2)))
#define KELVASK_TARGET_AVX512 __attribute__((target(KELVASK_ISA_AVX512)))
// The extensions: CpuFeatures::sha, ::pclmul and ::vpclmul512.
#define KELVASK_TARGET_SHA __attribute__((target(KELVASK_ISA_SSE4 ",sha")))
#define KELVASK_TARGET_PCLMUL __attribute__((target(KELVASK_ISA_SSE4 ",pclmul")))
#define KELVASK_TARGET_VPCLMUL512 __attribute__((target(KELVASK_ISA_AVX512 ",pclmul,vpclmulqdq")))

// A kernel's helpers: always inlined into the kernel, whose target they carry
// too (GCC inlines only into a caller whose target holds the callee's).
#define KELVASK_KERNEL_INLINE inline __attribute__((always_inline))

// A header shared by kernels of several levels (ripemd_lanes.h,
// sha512_lanes.h, sha512_pair.h) gives its helpers KELVASK_SHARED_TARGET,
// which each including file defines, before the include, as its own target
// above.

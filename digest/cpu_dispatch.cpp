#include "digest/cpu_dispatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "digest/kernels.h"

namespace kelvask {
namespace {

#if defined(__x86_64__) || defined(__i386__)

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidResult r;
#if defined(__i386__)
    // ebx may hold the PIC base on 32-bit builds: park it in esi.
    __asm__ volatile(
        "movl %%ebx, %%esi\n\t"
        "cpuid\n\t"
        "xchgl %%ebx, %%esi"
        : "=a"(r.eax), "=S"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
        : "0"(leaf), "2"(subleaf));
#else
    __asm__ volatile("cpuid"
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                     : "0"(leaf), "2"(subleaf));
#endif
    return r;
}

// Only valid once CPUID has reported OSXSAVE.
std::uint64_t enabledRegisterState() {
    std::uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

constexpr bool bit(std::uint32_t word, int n) {
    return (word >> n) & 1;
}

CpuFeatures detect() {
    CpuFeatures f{};
    const std::uint32_t maxLeaf = cpuid(0, 0).eax;
    if (maxLeaf < 1) return f;
    const CpuidResult l1 = cpuid(1, 0);
    const CpuidResult l7 = maxLeaf >= 7 ? cpuid(7, 0) : CpuidResult{};

    const bool sse2 = bit(l1.edx, 26);
    f.ssse3 = sse2 && bit(l1.ecx, 9);
    f.sse41 = f.ssse3 && bit(l1.ecx, 19);
    f.pclmul = f.sse41 && bit(l1.ecx, 1);
    f.sha = f.sse41 && bit(l7.ebx, 29);
    f.bmi2 = bit(l7.ebx, 8);

    // YMM and ZMM registers are usable only if the OS saves them on a switch.
    const bool osxsave = bit(l1.ecx, 27);
    const std::uint64_t xcr0 = osxsave ? enabledRegisterState() : 0;
    const bool ymmState = (xcr0 & 0x06) == 0x06;
    const bool zmmState = (xcr0 & 0xE6) == 0xE6;  // plus opmask, ZMM_Hi256, Hi16_ZMM
    const bool avx = ymmState && bit(l1.ecx, 28);
    f.avx2 = avx && bit(l7.ebx, 5);
    // F, DQ, BW and VL.
    f.avx512 = zmmState && f.avx2 && bit(l7.ebx, 16) && bit(l7.ebx, 17) && bit(l7.ebx, 30) &&
               bit(l7.ebx, 31);
    f.vpclmul512 = f.pclmul && f.avx512 && bit(l7.ecx, 10);
    return f;
}

#else

CpuFeatures detect() {
    return CpuFeatures{};
}

#endif

bool readPortableFlag() {
    const char* value = std::getenv("KELVASK_PORTABLE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool hasLevel(const CpuFeatures& f, IsaLevel level) {
    switch (level) {
        case IsaLevel::portable:
            return true;
        case IsaLevel::sse4:
            return f.sse41;
        case IsaLevel::avx2:
            return f.sse41 && f.avx2 && f.bmi2;
        case IsaLevel::avx512:
            return f.sse41 && f.avx2 && f.bmi2 && f.avx512;
    }
    return false;
}

DigestPaths& activePaths() {
    static DigestPaths paths = choosePaths(portableForced() ? CpuFeatures{} : cpuFeatures());
    return paths;
}

LanePaths& activeLanePaths() {
    static LanePaths paths = chooseLanePaths(portableForced() ? CpuFeatures{} : cpuFeatures());
    return paths;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detect();
    return features;
}

bool portableForced() {
    static const bool forced = readPortableFlag();
    return forced;
}

CpuFeatures featuresUpTo(const CpuFeatures& present, IsaLevel level) {
    CpuFeatures f{};
    if (level >= IsaLevel::sse4) {
        f.ssse3 = present.ssse3;
        f.sse41 = present.sse41;
        f.sha = present.sha;
        f.pclmul = present.pclmul;
    }
    if (level >= IsaLevel::avx2) {
        f.avx2 = present.avx2;
        f.bmi2 = present.bmi2;
    }
    if (level >= IsaLevel::avx512) {
        f.avx512 = present.avx512;
        f.vpclmul512 = present.vpclmul512;
    }
    return f;
}

// The one place where a path is chosen for each engine. A kernel is taken
// only where it was measured faster than what it replaces
// (docs/performance.md).
DigestPaths choosePaths([[maybe_unused]] const CpuFeatures& f) {
    DigestPaths p{};
    p.crc32 = {crc32::updateByTable, "table"};
    p.md5 = {md5::compressBlocksPortable, "portable"};
    p.ripemd128 = {ripemd128::compressBlocksPortable, "portable"};
    p.ripemd160 = {ripemd160::compressBlocksPortable, "portable"};
    p.sha1 = {sha1::compressBlocksPortable, "portable"};
    p.sha256 = {sha256::compressBlocksPortable, "portable"};
#if defined(__i386__)
    p.sha384 = p.sha512 = {nullptr, "mmx"};
#else
    p.sha384 = {sha384::compressBlocksPortable, "portable"};
    p.sha512 = {sha512::compressBlocksPortable, "portable"};
#endif

#if defined(__x86_64__) || defined(__i386__)
    if (f.vpclmul512) {
        p.crc32 = {x86::crc32Vpclmul512, "vpclmul512"};
    } else if (f.pclmul) {
        p.crc32 = {x86::crc32Clmul, "pclmul"};
    }
    if (f.sha) {
        p.sha1 = {x86::sha1CompressBlocksShaNi, "sha-ni"};
        p.sha256 = {x86::sha256CompressBlocksShaNi, "sha-ni"};
    }
    if (f.avx512) {
        p.md5 = {x86::md5CompressBlocksAvx512, "avx512"};
        p.ripemd128 = {x86::ripemd128CompressBlocksAvx512, "avx512"};
#if defined(__x86_64__)
        // With the eight vector registers of 32-bit code it spills and ends
        // level with the portable engine (bench/win32-throughput.sh).
        p.ripemd160 = {x86::ripemd160CompressBlocksAvx512, "avx512"};
#endif
        p.sha384 = p.sha512 = {x86::sha512CompressBlocksAvx512, "avx512"};
    }
#endif
#if defined(__x86_64__)
    if (!f.avx512 && f.avx2 && f.bmi2) {
        p.sha384 = p.sha512 = {x86::sha512CompressBlocksAvx2, "avx2"};
    }
#endif
    return p;
}

// The lane forms, each taken only where it was measured faster than the
// single-stream path for several streams (docs/performance.md).
LanePaths chooseLanePaths([[maybe_unused]] const CpuFeatures& f) {
    LanePaths p{};
#if defined(__x86_64__) || defined(__i386__)
    // RIPEMD-128, RIPEMD-160, SHA-512 over 16 streams of 64 KiB, GB/s of one
    // core (bench/kelvask_bench.cpp, "lanes"): the best single stream 1.00,
    // 0.63, 0.81 (0.80, 0.55, 0.78 without AVX-512); the AVX2 lanes 3.48,
    // 2.45, 1.14; the AVX-512 lanes 7.51, 5.26, 2.81. On 32-bit x86 under
    // Wine (bench/win32-throughput.sh), spilling: single stream 0.62, 0.30,
    // 0.34 (0.57, 0.26, 0.06 on MMX without AVX-512); AVX2 lanes 1.76, 1.34,
    // 0.55; AVX-512 lanes 3.32, 1.99, 1.26.
    // MD5, SHA-1, SHA-256 over 16 streams of 64 KiB, GB/s of one core
    // (bench/kelvask_bench.cpp, "lanes"): the best single stream 0.82, 1.86,
    // 1.70 (0.73 for MD5 without AVX-512; 0.73 and 0.35 without the SHA
    // extensions); the AVX2 lanes 3.71 (MD5 x8) and 5.43 (MD5 x16, two sets
    // of 8 side by side), 3.32, 1.48; the AVX-512 lanes 11.1, 6.69, 3.56. On
    // 32-bit x86 under Wine, spilling, the single stream as fast; the AVX2
    // lanes 3.70 and 4.53, 2.98, 1.25; the AVX-512 lanes 9.37, 4.33, 2.90.
    // SHA-256's AVX2 lanes lose to the SHA extensions on one stream, so they
    // are taken only without them. With AVX-512, 8 lanes of SHA-1 and
    // SHA-256 in 256-bit vectors: 4.85 and 2.86 (3.64 and 2.27 on 32-bit
    // x86), where the 16 lanes give half their rate to 8 streams.
    // Each path carries its rate, which the lanes are weighed by against
    // one another and against the single stream for as many streams as there
    // are (LaneStreams).
#if defined(__i386__)
    const auto rate = [](unsigned, unsigned x86_32) { return x86_32; };
#else
    const auto rate = [](unsigned x86_64, unsigned) { return x86_64; };
#endif
    p.md5.singleRate = rate(f.avx512 ? 820 : 730, f.avx512 ? 820 : 730);
    p.ripemd128.singleRate = rate(f.avx512 ? 1000 : 800, f.avx512 ? 620 : 570);
    p.ripemd160.singleRate = rate(f.avx512 ? 630 : 550, f.avx512 ? 300 : 260);
    p.sha1.singleRate = rate(f.sha ? 1860 : 730, f.sha ? 1860 : 730);
    p.sha256.singleRate = rate(f.sha ? 1700 : 350, f.sha ? 1700 : 350);
    p.sha512.singleRate = rate(f.avx512 ? 810 : 780, f.avx512 ? 340 : 60);
    if (f.avx2) {
        p.ripemd128.wide =
            p.ripemd128.narrow = {x86::ripemd128CompressLanesAvx2, 8, "avx2", rate(3480, 1760)};
        p.ripemd160.wide =
            p.ripemd160.narrow = {x86::ripemd160CompressLanesAvx2, 8, "avx2", rate(2450, 1340)};
        p.sha512.wide =
            p.sha512.narrow = {x86::sha512CompressLanesAvx2, 4, "avx2", rate(1140, 550)};
        p.md5.wide = {x86::md5Lanes16Avx2, 16, "avx2", rate(5430, 4530)};
        p.md5.narrow = {x86::md5Lanes8Avx2, 8, "avx2", rate(3710, 3700)};
        p.sha1.wide = p.sha1.narrow = {x86::sha1Lanes8Avx2, 8, "avx2", rate(3320, 2980)};
        if (!f.sha)
            p.sha256.wide = p.sha256.narrow = {x86::sha256Lanes8Avx2, 8, "avx2", rate(1480, 1250)};
    }
    if (f.avx512) {
        p.ripemd128.wide = {x86::ripemd128CompressLanesAvx512, 16, "avx512", rate(7510, 3320)};
        p.ripemd160.wide = {x86::ripemd160CompressLanesAvx512, 16, "avx512", rate(5260, 1990)};
        p.sha512.wide = {x86::sha512CompressLanesAvx512, 8, "avx512", rate(2810, 1260)};
        p.md5.wide = {x86::md5Lanes16Avx512, 16, "avx512", rate(11100, 9370)};
        p.sha1.wide = {x86::sha1Lanes16Avx512, 16, "avx512", rate(6690, 4330)};
        p.sha1.narrow = {x86::sha1Lanes8Avx512, 8, "avx512", rate(4850, 3640)};
        p.sha256.wide = {x86::sha256Lanes16Avx512, 16, "avx512", rate(3560, 2900)};
        p.sha256.narrow = {x86::sha256Lanes8Avx512, 8, "avx512", rate(2860, 2270)};
    }
#endif
    return p;
}

const DigestPaths& digestPaths() {
    return activePaths();
}

const LanePaths& lanePaths() {
    return activeLanePaths();
}

bool forceIsaLevel(IsaLevel level) {
    if (!hasLevel(cpuFeatures(), level)) return false;
    activePaths() = choosePaths(featuresUpTo(cpuFeatures(), level));
    activeLanePaths() = chooseLanePaths(featuresUpTo(cpuFeatures(), level));
    return true;
}

void restoreDefaultPaths() {
    const CpuFeatures features = portableForced() ? CpuFeatures{} : cpuFeatures();
    activePaths() = choosePaths(features);
    activeLanePaths() = chooseLanePaths(features);
}

const char* isaLevelName(IsaLevel level) {
    switch (level) {
        case IsaLevel::portable:
            return "portable";
        case IsaLevel::sse4:
            return "sse4";
        case IsaLevel::avx2:
            return "avx2";
        case IsaLevel::avx512:
            return "avx512";
    }
    return "?";
}

}  // namespace kelvask

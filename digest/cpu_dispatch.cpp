#include "digest/cpu_dispatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "digest/kernels.h"
#include "digest/lane_algorithms.h"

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

bool levelPresent(const CpuFeatures& f, IsaLevel level) {
    switch (level) {
        case IsaLevel::portable:
            return true;
        case IsaLevel::sse4:
            return f.ssse3 && f.sse41;
        case IsaLevel::avx2:
            return f.ssse3 && f.sse41 && f.avx2 && f.bmi2;
        case IsaLevel::avx512:
            return f.ssse3 && f.sse41 && f.avx2 && f.bmi2 && f.avx512;
    }
    return false;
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
    p.blake3 = {nullptr, "portable"};
    p.blake3Lanes = 1;
#if defined(__i386__)
    p.sha384 = p.sha512 = {nullptr, "mmx"};
#else
    p.sha384 = {sha384::compressBlocksPortable, "portable"};
    p.sha512 = {sha512::compressBlocksPortable, "portable"};
#endif

#if defined(__x86_64__) || defined(__i386__)
    if (f.vpclmul512 && levelPresent(f, IsaLevel::avx512)) {
        p.crc32 = {x86::crc32Vpclmul512, "vpclmul512"};
    } else if (f.pclmul) {
        p.crc32 = {x86::crc32Clmul, "pclmul"};
    }
    if (f.sha) {
        p.sha1 = {x86::sha1CompressBlocksShaNi, "sha-ni"};
        p.sha256 = {x86::sha256CompressBlocksShaNi, "sha-ni"};
    }
    if (levelPresent(f, IsaLevel::avx512)) {
        p.md5 = {x86::md5CompressBlocksAvx512, "avx512"};
        p.ripemd128 = {x86::ripemd128CompressBlocksAvx512, "avx512"};
#if defined(__x86_64__)
        // With the eight vector registers of 32-bit code it spills and ends
        // level with the portable engine (bench/win32-throughput.sh).
        p.ripemd160 = {x86::ripemd160CompressBlocksAvx512, "avx512"};
#endif
        p.sha384 = p.sha512 = {x86::sha512CompressBlocksAvx512, "avx512"};
    }
    if (f.avx512) {
        p.blake3 = {x86::blake3Many16Avx512, "avx512"};
        p.blake3Lanes = 16;
    } else if (f.avx2) {
        p.blake3 = {x86::blake3Many8Avx2, "avx2"};
        p.blake3Lanes = 8;
    }
#endif
#if defined(__x86_64__)
    if (!levelPresent(f, IsaLevel::avx512) && levelPresent(f, IsaLevel::avx2)) {
        p.sha384 = p.sha512 = {x86::sha512CompressBlocksAvx2, "avx2"};
    }
#endif
    return p;
}

namespace {

// MB/s of one core: x86-64, then the 32-bit program (whose kernels spill out
// of eight vector registers) under Wine.
struct Rate {
    unsigned x86_64;
    unsigned x86_32;
};

constexpr unsigned here(Rate rate) {
#if defined(__i386__)
    return rate.x86_32;
#else
    return rate.x86_64;
#endif
}

// The measured rates every choice between the lanes and the single stream is
// made by, for each algorithm at each level that has lanes: over 16 streams
// of 64 KiB (in L2), kernels with every lane busy; x86-64 from
// bench/kelvask_bench.cpp ("lanes" rows), 32-bit from
// bench/win32-throughput.sh (docs/performance.md). Single: the engine's own
// path at that level, with the SHA extensions where they change it. Narrow
// and wide: the kernels chooseLanePaths takes there, zero where there is
// none. SHA-384 runs SHA-512's.
struct LaneRateRow {
    LaneAlgorithm algorithm;
    IsaLevel level;
    Rate single;
    Rate singleSha;  // with the SHA extensions; zero where they change nothing
    Rate narrow;
    Rate wide;
};

// clang-format off
constexpr LaneRateRow laneRates[] = {
    // algorithm               level             single        with SHA      narrow        wide
    {LaneAlgorithm::md5,       IsaLevel::avx2,   {730, 730},   {},           {3710, 3700}, {5430, 4530}},
    {LaneAlgorithm::md5,       IsaLevel::avx512, {820, 820},   {},           {3710, 3700}, {11100, 9370}},
    {LaneAlgorithm::ripemd128, IsaLevel::avx2,   {800, 570},   {},           {3480, 1760}, {3480, 1760}},
    {LaneAlgorithm::ripemd128, IsaLevel::avx512, {1000, 620},  {},           {3480, 1760}, {7510, 3320}},
    {LaneAlgorithm::ripemd160, IsaLevel::avx2,   {550, 260},   {},           {2450, 1340}, {2450, 1340}},
    {LaneAlgorithm::ripemd160, IsaLevel::avx512, {630, 300},   {},           {2450, 1340}, {5260, 1990}},
    {LaneAlgorithm::sha1,      IsaLevel::avx2,   {730, 730},   {1860, 1860}, {3320, 2980}, {3320, 2980}},
    {LaneAlgorithm::sha1,      IsaLevel::avx512, {730, 730},   {1860, 1860}, {4850, 3640}, {6690, 4330}},
    {LaneAlgorithm::sha256,    IsaLevel::avx2,   {350, 350},   {1700, 1700}, {1480, 1250}, {1480, 1250}},
    {LaneAlgorithm::sha256,    IsaLevel::avx512, {350, 350},   {1700, 1700}, {2860, 2270}, {3560, 2900}},
    {LaneAlgorithm::sha512,    IsaLevel::avx2,   {780, 60},    {},           {1140, 550},  {1140, 550}},
    {LaneAlgorithm::sha512,    IsaLevel::avx512, {810, 340},   {},           {1140, 550},  {2810, 1260}},
};
// clang-format on

// A choice's rates, from its row of the table.
template <class Run>
void rate(LaneChoice<Run>& choice, LaneAlgorithm algorithm, IsaLevel level, bool sha) {
    for (const LaneRateRow& row : laneRates) {
        if (row.algorithm != algorithm || row.level != level) continue;
        choice.singleRate = here(sha && row.singleSha.x86_64 != 0 ? row.singleSha : row.single);
        choice.narrow.rate = choice.narrow.run != nullptr ? here(row.narrow) : 0;
        choice.wide.rate = choice.wide.run != nullptr ? here(row.wide) : 0;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// clang-format off
constexpr LaneKernel laneKernelRows[] = {
    // algorithm               level             run32                     run64                        lanes wide   narrow yieldsToSha
    {LaneAlgorithm::ripemd128, IsaLevel::avx2,   x86::ripemd128CompressLanesAvx2, nullptr,              8,    true,  true,  false},
    {LaneAlgorithm::ripemd160, IsaLevel::avx2,   x86::ripemd160CompressLanesAvx2, nullptr,              8,    true,  true,  false},
    {LaneAlgorithm::sha512,    IsaLevel::avx2,   nullptr,                  x86::sha512CompressLanesAvx2, 4,    true,  true,  false},
    {LaneAlgorithm::md5,       IsaLevel::avx2,   x86::md5Lanes16Avx2,      nullptr,                     16,   true,  false, false},
    {LaneAlgorithm::md5,       IsaLevel::avx2,   x86::md5Lanes8Avx2,       nullptr,                     8,    false, true,  false},
    {LaneAlgorithm::sha1,      IsaLevel::avx2,   x86::sha1Lanes8Avx2,      nullptr,                     8,    true,  true,  false},
    // They lose to the SHA extensions even on one stream.
    {LaneAlgorithm::sha256,    IsaLevel::avx2,   x86::sha256Lanes8Avx2,    nullptr,                     8,    true,  true,  true},
    {LaneAlgorithm::ripemd128, IsaLevel::avx512, x86::ripemd128CompressLanesAvx512, nullptr,            16,   true,  false, false},
    {LaneAlgorithm::ripemd160, IsaLevel::avx512, x86::ripemd160CompressLanesAvx512, nullptr,            16,   true,  false, false},
    {LaneAlgorithm::sha512,    IsaLevel::avx512, nullptr,                  x86::sha512CompressLanesAvx512, 8,  true,  false, false},
    {LaneAlgorithm::md5,       IsaLevel::avx512, x86::md5Lanes16Avx512,    nullptr,                     16,   true,  false, false},
    // 8 lanes in 256-bit vectors keep their ternary logic and rotates,
    // where the 16 would give half their rate to 8 streams.
    {LaneAlgorithm::sha1,      IsaLevel::avx512, x86::sha1Lanes16Avx512,   nullptr,                     16,   true,  false, false},
    {LaneAlgorithm::sha1,      IsaLevel::avx512, x86::sha1Lanes8Avx512,    nullptr,                     8,    false, true,  false},
    {LaneAlgorithm::sha256,    IsaLevel::avx512, x86::sha256Lanes16Avx512, nullptr,                     16,   true,  false, false},
    {LaneAlgorithm::sha256,    IsaLevel::avx512, x86::sha256Lanes8Avx512,  nullptr,                     8,    false, true,  false},
};
// clang-format on
#endif

template <class Run>
void take(LaneChoice<Run>& choice, const LaneKernel& k, Run run) {
    const LanePath<Run> path{run, k.lanes, isaLevelName(k.level)};
    if (k.wide) choice.wide = path;
    if (k.narrow) choice.narrow = path;
}

}  // namespace

std::span<const LaneKernel> laneKernels() {
#if defined(__x86_64__) || defined(__i386__)
    return laneKernelRows;
#else
    return {};
#endif
}

// The lane forms, each taken only where it was measured faster than the
// single-stream path for several streams; their rates from the table above.
LanePaths chooseLanePaths(const CpuFeatures& f) {
    LanePaths p{};
    for (const LaneKernel& k : laneKernels()) {
        if (!levelPresent(f, k.level) || (k.yieldsToSha && f.sha)) continue;
        const LaneDescription& description = *describeLanes(k.algorithm);
        if (k.run64 != nullptr) {
            take(p.*description.lanes64, k, k.run64);
        } else {
            take(p.*description.lanes32, k, k.run32);
        }
    }
    if (!levelPresent(f, IsaLevel::avx2)) return p;
    const IsaLevel level = levelPresent(f, IsaLevel::avx512) ? IsaLevel::avx512 : IsaLevel::avx2;
    // SHA-384 has no rates of its own: it takes SHA-512's choice.
    for (const LaneDescription& description : laneDescriptions) {
        if (description.lanes32 != nullptr) {
            rate(p.*description.lanes32, description.algorithm, level, f.sha);
        } else if (description.algorithm == LaneAlgorithm::sha512) {
            rate(p.*description.lanes64, description.algorithm, level, f.sha);
        }
    }
    return p;
}

const DigestPaths& digestPaths() {
    return activePaths();
}

const LanePaths& lanePaths() {
    return activeLanePaths();
}

bool forceIsaLevel(IsaLevel level) {
    if (!levelPresent(cpuFeatures(), level)) return false;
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

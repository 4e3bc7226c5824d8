#include "digest/cpu_dispatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    const bool avx512fvl = zmmState && avx && bit(l7.ebx, 16) && bit(l7.ebx, 31);
    f.vpclmul512 = f.pclmul && avx512fvl && bit(l7.ecx, 10);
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

}  // namespace

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detect();
    return features;
}

bool portableForced() {
    static const bool forced = readPortableFlag();
    return forced;
}

const CpuFeatures& activeFeatures() {
    static const CpuFeatures none{};
    static const CpuFeatures& active = portableForced() ? none : cpuFeatures();
    return active;
}

}  // namespace kelvask

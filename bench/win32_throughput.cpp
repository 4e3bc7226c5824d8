// Digest throughput of the 32-bit Windows program's engines, run under Wine
// by bench/win32-throughput.sh: every algorithm of the table on each
// instruction-set level this processor has (portable being the MMX SHA-384/512
// and the one-byte CRC table), 1 MiB in cache, best of many short samples.
// Prints a markdown table in MB/s (10^6 bytes per second of wall time).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/cpu_dispatch.h"

namespace {

constexpr std::size_t bufferSize = 1u << 20;

// One short sample: short, so that on a shared machine many of them run
// without being preempted, and the best of them shows the engine's speed.
double sampleRate(const kelvask::AlgorithmEntry& entry, const std::vector<std::uint8_t>& buffer) {
    using Clock = std::chrono::steady_clock;
    std::size_t bytes = 0;
    const Clock::time_point start = Clock::now();
    double seconds = 0;
    std::uint32_t sink = 0;
    do {
        sink ^= entry.digest(buffer.data(), buffer.size()).words[0];
        bytes += buffer.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.02);
    const volatile std::uint32_t keep = sink;
    (void)keep;
    return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<std::uint8_t> buffer(bufferSize);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t& byte : buffer) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }

    std::vector<kelvask::IsaLevel> levels;
    for (kelvask::IsaLevel level : {kelvask::IsaLevel::portable, kelvask::IsaLevel::sse4,
                                    kelvask::IsaLevel::avx2, kelvask::IsaLevel::avx512}) {
        if (kelvask::forceIsaLevel(level)) levels.push_back(level);
    }
    kelvask::restoreDefaultPaths();

    std::printf("| Algorithm |");
    for (kelvask::IsaLevel level : levels) std::printf(" %s |", kelvask::isaLevelName(level));
    std::printf("\n|---|");
    for (std::size_t i = 0; i < levels.size(); ++i) std::printf("---:|");
    std::printf("\n");
    // Repetitions outermost, so that the machine's other load falls on every
    // cell alike.
    std::vector<std::vector<double>> rates(kelvask::algorithmTable.size(),
                                           std::vector<double>(levels.size(), 0.0));
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t l = 0; l < levels.size(); ++l) {
            kelvask::forceIsaLevel(levels[l]);
            for (std::size_t i = 0; i < kelvask::algorithmTable.size(); ++i) {
                const double rate = sampleRate(kelvask::algorithmTable[i], buffer);
                if (rate > rates[i][l]) rates[i][l] = rate;
            }
        }
    }
    kelvask::restoreDefaultPaths();
    for (std::size_t i = 0; i < kelvask::algorithmTable.size(); ++i) {
        std::printf("| %s |", kelvask::algorithmTable[i].displayName);
        for (double rate : rates[i]) std::printf(" %.0f |", rate);
        std::printf("\n");
    }
    std::printf("\nPaths per level:\n");
    for (kelvask::IsaLevel level : levels) {
        kelvask::forceIsaLevel(level);
        const kelvask::DigestPaths& p = kelvask::digestPaths();
        std::printf("- %s: %s %s %s %s %s %s %s %s\n", kelvask::isaLevelName(level), p.crc32.name,
                    p.md5.name, p.ripemd128.name, p.ripemd160.name, p.sha1.name, p.sha256.name,
                    p.sha384.name, p.sha512.name);
    }
    kelvask::restoreDefaultPaths();
    return 0;
}

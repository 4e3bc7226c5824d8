// Digest throughput of the 32-bit Windows program's engines, run under Wine
// by bench/win32-throughput.sh: every algorithm of the table on each
// instruction-set level this processor has (portable being the MMX SHA-384/512
// and the one-byte CRC table), 1 MiB in cache, best of many short samples.
// Prints a markdown table in MB/s (10^6 bytes per second of wall time).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/cpu_dispatch.h"

namespace {

// Every sample of the first table digests this whole buffer in one call, so its bytes are counted
// in steps of 1 MiB.
constexpr std::size_t bufferSize = 1u << 20;

// One short sample: short, so that on a shared machine many of them run
// without being preempted, and the best of them shows the engine's speed.
double sampleRate(const kelvask::AlgorithmEntry& entry, const std::vector<std::uint8_t>& buffer) {
    using Clock = std::chrono::steady_clock;
    std::size_t bytes = 0;
    const Clock::time_point start = Clock::now();
    double seconds = 0;
    std::uint32_t sink = 0;
    // Digests the buffer again and again until 0.02 s of wall time have passed; the loop only ends
    // with seconds at least 0.02, so the rate never divides by zero. For example, 40 passes in
    // 0.021 s give 41943040 / 0.021 / 1e6, about 1997 MB/s.
    do {
        // Folding each digest's first word into sink, then storing it to a volatile, keeps the
        // results in use so the compiler cannot drop the digest calls.
        sink ^= entry.digest(buffer.data(), buffer.size()).words[0];
        bytes += buffer.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.02);
    const volatile std::uint32_t keep = sink;
    (void)keep;
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The lane kernels of RIPEMD-128, RIPEMD-160 and SHA-512 on each level, beside
// the single-stream digest, all over the same 16 streams of 64 KiB: MB/s over
// all the streams, best of as many samples.
constexpr std::size_t laneStreams = 16;
// 16 streams of 64 KiB make 1 MiB, the size of the buffer, so the streams lie end to end over it.
constexpr std::size_t laneStreamSize = 64u << 10;

// Each call of work is counted as all 16 streams, whatever it does; the best of the repetitions
// samples is returned, and 0 if repetitions is zero or less.
template <class Work>
double bestRate(int repetitions, Work work) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int r = 0; r < repetitions; ++r) {
        std::size_t bytes = 0;
        const Clock::time_point start = Clock::now();
        double seconds = 0;
        do {
            work();
            bytes += laneStreams * laneStreamSize;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.02);
        const double rate = static_cast<double>(bytes) / seconds / 1e6;
        if (rate > best) best = rate;
    }
    return best;
}

template <class Word>
void printLaneRate(
    int repetitions,
    const kelvask::LanePath<void (*)(Word*, const std::uint8_t* const*, std::size_t)>& path,
    std::size_t stateWords, std::size_t blockSize, const std::uint8_t* data) {
    // A level with no kernel for this path prints a dash, so the row keeps its column count.
    if (path.run == nullptr) {
        std::printf(" - |");
        return;
    }
    std::vector<Word> words(stateWords * path.lanes);
    std::vector<const std::uint8_t*> blocks(path.lanes);
    const double rate = bestRate(repetitions, [&] {
        // Streams are taken a lane group at a time: with 4 lanes, four calls cover streams 0 to 3,
        // 4 to 7, 8 to 11 and 12 to 15, each hashing 65536 / 64 = 1024 blocks of every lane.
        for (std::size_t first = 0; first < laneStreams; first += path.lanes) {
            for (unsigned l = 0; l < path.lanes; ++l) {
                blocks[l] = data + (first + l) * laneStreamSize;
            }
            path.run(words.data(), blocks.data(), laneStreamSize / blockSize);
        }
    });
    const volatile Word keep = words[0];
    (void)keep;
    std::printf(" %.0f (%s x%u) |", rate, path.name, path.lanes);
}

// CRC-32 and SHA-384 are skipped; each other suffix not matched below is measured with the SHA-512
// kernels.
void printLaneTable(int repetitions, const std::vector<kelvask::IsaLevel>& levels,
                    const std::vector<std::uint8_t>& buffer) {
    std::printf("\nLane kernels, 16 streams of 64 KiB, MB/s:\n\n");
    std::printf("| Algorithm | level | one stream | wide | narrow |\n|---|---|---:|---:|---:|\n");
    for (kelvask::IsaLevel level : levels) {
        kelvask::forceIsaLevel(level);
        const kelvask::LanePaths& lanes = kelvask::lanePaths();
        for (const kelvask::AlgorithmEntry& entry : kelvask::algorithmTable) {
            const std::string_view name = entry.suffix;
            if (name == "crc32" || name == "sha384") continue;
            // The same 16 streams digested one at a time by the single-stream engine, so this
            // column compares directly with the lane columns.
            const double single = bestRate(repetitions, [&] {
                std::uint32_t sink = 0;
                for (std::size_t i = 0; i < laneStreams; ++i) {
                    sink ^=
                        entry.digest(buffer.data() + i * laneStreamSize, laneStreamSize).words[0];
                }
                const volatile std::uint32_t keep = sink;
                (void)keep;
            });
            std::printf("| %s | %s | %.0f |", entry.displayName, kelvask::isaLevelName(level),
                        single);
            // State words and block size per kernel: 4 words for MD5 and RIPEMD-128, 5 for SHA-1
            // and RIPEMD-160, 8 for SHA-256 and SHA-512; blocks are 64 bytes, except SHA-512's
            // 128.
            if (name == "md5") {
                printLaneRate(repetitions, lanes.md5.wide, 4, 64, buffer.data());
                printLaneRate(repetitions, lanes.md5.narrow, 4, 64, buffer.data());
            } else if (name == "sha160") {
                printLaneRate(repetitions, lanes.sha1.wide, 5, 64, buffer.data());
                printLaneRate(repetitions, lanes.sha1.narrow, 5, 64, buffer.data());
            } else if (name == "sha256") {
                printLaneRate(repetitions, lanes.sha256.wide, 8, 64, buffer.data());
                printLaneRate(repetitions, lanes.sha256.narrow, 8, 64, buffer.data());
            } else if (name == "ripemd128") {
                printLaneRate(repetitions, lanes.ripemd128.wide, 4, 64, buffer.data());
                printLaneRate(repetitions, lanes.ripemd128.narrow, 4, 64, buffer.data());
            } else if (name == "ripemd160") {
                printLaneRate(repetitions, lanes.ripemd160.wide, 5, 64, buffer.data());
                printLaneRate(repetitions, lanes.ripemd160.narrow, 5, 64, buffer.data());
            } else {
                printLaneRate(repetitions, lanes.sha512.wide, 8, 128, buffer.data());
                printLaneRate(repetitions, lanes.sha512.narrow, 8, 128, buffer.data());
            }
            std::printf("\n");
        }
    }
    // Undoes the last forced level so later digests use the default paths.
    kelvask::restoreDefaultPaths();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or zero count gives no samples, leaving every rate at 0.
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<std::uint8_t> buffer(bufferSize);
    // A xorshift generator fills the buffer with the same pseudo-random bytes on every run; its
    // state must start nonzero, since zero would stay zero.
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t& byte : buffer) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }

    std::vector<kelvask::IsaLevel> levels;
    // forceIsaLevel refuses levels this processor lacks; only the accepted ones become columns.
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
    // Each cell keeps the best rate over all repetitions, starting from 0.
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t l = 0; l < levels.size(); ++l) {
            // The level is forced once per pass, before every algorithm is sampled on it.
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
        // Names the engine chosen for each algorithm once this level is forced.
        const kelvask::DigestPaths& p = kelvask::digestPaths();
        std::printf("- %s: %s %s %s %s %s %s %s %s\n", kelvask::isaLevelName(level), p.crc32.name,
                    p.md5.name, p.ripemd128.name, p.ripemd160.name, p.sha1.name, p.sha256.name,
                    p.sha384.name, p.sha512.name);
    }
    kelvask::restoreDefaultPaths();
    // The lane table forces the levels again itself and restores the default paths at its end.
    printLaneTable(repetitions, levels, buffer);
    return 0;
}

// Throughput of the eight digest functions as the tool calls them (through the
// algorithm table), next to the peer libraries this machine has, over a 1 MiB
// buffer that stays in cache and over a 256 MiB file mapped read-only and
// faulted in beforehand. Ours also runs with the paths forced down to each
// lower instruction-set level (the dispatch's testing hook), interleaved with
// the rest, as a processor without those instructions would run it.
//
// Benchmark names are ALGORITHM/IMPLEMENTATION/DATASET, in table order;
// bench/report.py turns a JSON run into tables. KELVASK_BENCH_FILE overrides
// the large file's path.

#include <benchmark/benchmark.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <nettle/nettle-meta.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <rhash.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"
#include "digest/lane_digest.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

namespace {

// The in-cache buffer. The CRC sweep, the lane runs and the lane manager also read from it, at
// most 16 × 64 KiB = 1 MiB, so it must stay at least this large.
constexpr std::size_t cacheSize = 1u << 20;
// The file set's size; mapLargeFile rebuilds a file of any other size.
constexpr std::size_t largeSize = 256u << 20;

// A named span of bytes to digest. It is not owned: the data is the static in-cache buffer or the
// file mapping, and both last to the process's end.
struct Dataset {
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
};

// An xorshift64 generator with shifts 13, 7 and 17 from a fixed seed, so every run digests the
// same bytes; each step yields 8 bytes.
std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < count; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The last step copies only what is left: for count 12, 8 bytes and then 4.
        std::memcpy(out.data() + i, &state, count - i < 8 ? count - i : 8);
    }
    return out;
}

// Created once and kept between runs; mapped and every page touched so that
// page faults stay out of the measurement.
const std::uint8_t* mapLargeFile() {
    const char* override = std::getenv("KELVASK_BENCH_FILE");
    const std::string path = override ? override : "/tmp/kelvask_bench_256MiB.bin";
    struct stat info {};
    // The file is rebuilt only when it is missing or its size is not exactly 256 MiB.
    if (stat(path.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) != largeSize) {
        // The file is written under a .part name and renamed only after every write and the close
        // succeeded, so the final path only gets a file whose every write succeeded.
        const std::string partial = path + ".part";
        std::FILE* file = std::fopen(partial.c_str(), "wb");
        if (!file) return nullptr;
        // The same 1 MiB of pseudo-random bytes is the base of each of the 256 MiB written.
        const std::vector<std::uint8_t> chunk = randomBytes(1u << 20);
        bool ok = true;
        for (std::size_t written = 0; ok && written < largeSize; written += chunk.size()) {
            // Vary each MiB so no two are alike.
            std::vector<std::uint8_t> piece = chunk;
            // The first sizeof(size_t) bytes of each MiB take its offset (0, 1 MiB, 2 MiB, ...),
            // which is what makes the MiBs differ.
            std::memcpy(piece.data(), &written, sizeof written);
            ok = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
        }
        // fclose runs even after a failed write. A failed close also counts as failure, since
        // buffered data is flushed there.
        ok = std::fclose(file) == 0 && ok;
        if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    // MAP_POPULATE asks Linux to fault the pages in at map time. The descriptor can be closed at
    // once, since the mapping stays valid without it.
    void* view = mmap(nullptr, largeSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(view);
    // One byte per 4096-byte step is read through a volatile, so the loop is not optimised away
    // and every page is resident before timing.
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < largeSize; i += 4096) sink = sink + bytes[i];
    return bytes;
}

using Hex = std::string;
using kelvask::test::crcHex;
using kelvask::test::toUpperHex;

// Asks OpenSSL's default library context for the digest. If it is absent there, the legacy
// provider is loaded and the fetch tried once more. Null means neither has it, and OpenSSL is then
// left out for that algorithm.
const EVP_MD* fetchDigest(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr) {
        md = EVP_MD_fetch(nullptr, name, nullptr);
    }
    return md;
}

// One implementation to time. suffix is matched against the table entry's listing suffix. run gets
// context, which carries what the library needs: an EVP_MD, a numeric id packed by id(), or a
// nettle_hash. A null run marks the tool's own code, and context then points at an Ours.
struct Peer {
    const char* suffix;  // the algorithm's listing suffix
    const char* name;
    // Runs the peer once; returns its digest in uppercase hex for the check.
    Hex (*run)(const void* context, const std::uint8_t* data, std::size_t size);
    const void* context;
};

Hex runEvp(const void* context, const std::uint8_t* data, std::size_t size) {
    return kelvask::test::opensslHex(static_cast<const EVP_MD*>(context), data, size);
}

// crc32_z takes a size_t length, so even the 256 MiB set goes in one call; zlib's unsigned long
// result is cut to 32 bits.
Hex runZlib(const void*, const std::uint8_t* data, std::size_t size) {
    return crcHex(static_cast<std::uint32_t>(crc32_z(0, data, size)));
}

Hex runIsal(const void*, const std::uint8_t* data, std::size_t size) {
    return crcHex(crc32_gzip_refl(0, data, size));
}

Hex runLibdeflate(const void*, const std::uint8_t* data, std::size_t size) {
    return crcHex(libdeflate_crc32(0, data, size));
}

template <class Hash>
Hex runCryptopp(const void*, const std::uint8_t* data, std::size_t size) {
    return kelvask::test::cryptopp<Hash>(data, size);
}

// The rhash id travels in the context pointer's value, not in an object it points to. 64 bytes
// holds the largest digest listed, SHA-512's.
Hex runRhash(const void* context, const std::uint8_t* data, std::size_t size) {
    unsigned char out[64];
    const auto id = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context));
    rhash_msg(id, data, size, out);
    return toUpperHex(out, rhash_get_digest_size(id));
}

// The whole buffer goes in one call. libgcrypt gives the output length; it is at most 64 bytes for
// the algorithms listed.
Hex runGcrypt(const void* context, const std::uint8_t* data, std::size_t size) {
    unsigned char out[64];
    const int algorithm = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
    gcry_md_hash_buffer(algorithm, out, data, size);
    return toUpperHex(out, gcry_md_get_algo_dlen(algorithm));
}

// Runs nettle's generic init, update and digest through the nettle_hash's function pointers, in a
// 512-byte, 16-aligned local area that serves as that hash's context.
Hex runNettle(const void* context, const std::uint8_t* data, std::size_t size) {
    const auto* hash = static_cast<const nettle_hash*>(context);
    alignas(16) unsigned char state[512];
    unsigned char out[64];
    hash->init(state);
    hash->update(state, size, data);
    hash->digest(state, hash->digest_size, out);
    return toUpperHex(out, hash->digest_size);
}

// Packs a small integer id into a pointer so it can ride in Peer::context; runRhash and runGcrypt
// unpack it.
const void* id(unsigned value) {
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value));
}

// Every peer library's function for each algorithm it has.
std::vector<Peer> peerList() {
    // Both libraries need set-up before first use: rhash its library init, and libgcrypt a version
    // check (null accepts any) followed by marking initialisation finished.
    rhash_library_init();
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // The linked libraries are listed unconditionally. OpenSSL's digests are added below only
    // where the fetch succeeds.
    std::vector<Peer> peers = {
        {"crc32", "zlib", runZlib, nullptr},
        {"crc32", "isa-l", runIsal, nullptr},
        {"crc32", "libdeflate", runLibdeflate, nullptr},
        {"crc32", "librhash", runRhash, id(RHASH_CRC32)},
        {"crc32", "libgcrypt", runGcrypt, id(GCRY_MD_CRC32)},
        {"md5", "librhash", runRhash, id(RHASH_MD5)},
        {"md5", "libgcrypt", runGcrypt, id(GCRY_MD_MD5)},
        {"md5", "nettle", runNettle, &nettle_md5},
        {"ripemd128", "cryptopp", runCryptopp<CryptoPP::RIPEMD128>, nullptr},
        {"ripemd160", "cryptopp", runCryptopp<CryptoPP::RIPEMD160>, nullptr},
        {"ripemd160", "librhash", runRhash, id(RHASH_RIPEMD160)},
        {"ripemd160", "libgcrypt", runGcrypt, id(GCRY_MD_RMD160)},
        {"ripemd160", "nettle", runNettle, &nettle_ripemd160},
        {"sha160", "cryptopp", runCryptopp<CryptoPP::SHA1>, nullptr},
        {"sha160", "librhash", runRhash, id(RHASH_SHA1)},
        {"sha160", "libgcrypt", runGcrypt, id(GCRY_MD_SHA1)},
        {"sha160", "nettle", runNettle, &nettle_sha1},
        {"sha256", "cryptopp", runCryptopp<CryptoPP::SHA256>, nullptr},
        {"sha256", "librhash", runRhash, id(RHASH_SHA256)},
        {"sha256", "libgcrypt", runGcrypt, id(GCRY_MD_SHA256)},
        {"sha256", "nettle", runNettle, &nettle_sha256},
        {"sha384", "cryptopp", runCryptopp<CryptoPP::SHA384>, nullptr},
        {"sha384", "librhash", runRhash, id(RHASH_SHA384)},
        {"sha384", "libgcrypt", runGcrypt, id(GCRY_MD_SHA384)},
        {"sha384", "nettle", runNettle, &nettle_sha384},
        {"sha512", "cryptopp", runCryptopp<CryptoPP::SHA512>, nullptr},
        {"sha512", "librhash", runRhash, id(RHASH_SHA512)},
        {"sha512", "libgcrypt", runGcrypt, id(GCRY_MD_SHA512)},
        {"sha512", "nettle", runNettle, &nettle_sha512},
    };
    // Each listing suffix beside its OpenSSL digest name.
    const struct {
        const char* suffix;
        const char* name;
    } evp[] = {{"md5", "MD5"},       {"ripemd160", "RIPEMD160"}, {"sha160", "SHA1"},
               {"sha256", "SHA256"}, {"sha384", "SHA384"},       {"sha512", "SHA512"}};
    for (const auto& e : evp) {
        if (const EVP_MD* md = fetchDigest(e.name))
            peers.push_back({e.suffix, "openssl", runEvp, md});
    }
    return peers;
}

Hex runOurs(const void* context, const std::uint8_t* data, std::size_t size) {
    return kelvask::test::hexOf(*static_cast<const kelvask::AlgorithmEntry*>(context), data, size);
}

// Ours, run with the paths a processor limited to `level` would take, or
// the start-up choice when `level` is null.
struct Ours {
    // Points into the static algorithm table.
    const kelvask::AlgorithmEntry* entry;
    // Points into lowerLevels, which is filled before any Ours is made and never grown after, so
    // the pointer stays valid.
    const kelvask::IsaLevel* level;
};

// Runs the implementation once, outside the timing, and compares it with the oracle's digest; a
// mismatch only labels the result and the run still goes on. For ours at a lowered level, the
// forced paths hold for this benchmark's whole run and are put back afterwards, so the other
// benchmarks see the start-up choice again.
void measure(benchmark::State& state, const Peer& peer, const Dataset& dataset,
             const Hex& expected) {
    // A null run marks ours, with context holding an Ours.
    const auto* ours = peer.run == nullptr ? static_cast<const Ours*>(peer.context) : nullptr;
    if (ours && ours->level) kelvask::forceIsaLevel(*ours->level);
    const Hex got = ours ? kelvask::test::hexOf(*ours->entry, dataset.data, dataset.size)
                         : peer.run(peer.context, dataset.data, dataset.size);
    if (got != expected) state.SetLabel("WRONG DIGEST");
    for (auto _ : state) {
        if (ours) {
            // The digest function alone, as the scan calls it; rendering is not timed.
            kelvask::DigestWords words = ours->entry->digest(dataset.data, dataset.size);
            benchmark::DoNotOptimize(words);
        } else {
            Hex result = peer.run(peer.context, dataset.data, dataset.size);
            benchmark::DoNotOptimize(result);
        }
    }
    if (ours && ours->level) kelvask::restoreDefaultPaths();
    // Bytes per iteration times the iteration count gives the rate: 100 iterations over the 256
    // MiB set count 25600 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dataset.size));
}

// The CRC-32 paths by input size: where the kernels start to pay off.
void registerCrcSweep(const std::uint8_t* data) {
    using Kernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);
    // available comes from the CPU features, so a kernel the processor lacks gets no benchmark.
    struct Path {
        const char* name;
        Kernel kernel;
        bool available;
    };
    // Unused where only the table path is listed, off x86.
    [[maybe_unused]] const kelvask::CpuFeatures& f = kelvask::cpuFeatures();
    const Path paths[] = {
        {"table", kelvask::crc32::updateByTable, true},
#if defined(__x86_64__) || defined(__i386__)
        {"pclmul", kelvask::x86::crc32Clmul, f.pclmul},
        {"vpclmul512", kelvask::x86::crc32Vpclmul512, f.vpclmul512},
#endif
    };
    for (const Path& path : paths) {
        if (!path.available) continue;
        for (std::size_t size : {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 65536}) {
            // Names such as CRC-32 sweep/pclmul/64.
            const std::string name =
                std::string("CRC-32 sweep/") + path.name + "/" + std::to_string(size);
            // The lambda copies path, data and size, because it runs after this function returns,
            // when the loop's variables are gone.
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                for (auto _ : state) {
                    // Each call starts from the same all-ones state; the result is only kept from
                    // being optimised away.
                    std::uint32_t crc = path.kernel(0xFFFFFFFFu, data, size);
                    benchmark::DoNotOptimize(crc);
                }
                state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
            });
        }
    }
}

// The lane kernels beside the single-stream path at each level, all over
// the same 16 streams of 64 KiB (in L2); MB/s over all the streams. A lane
// kernel runs them a call per as many streams as it has lanes, the
// single-stream path a call per stream.
template <class Word>
struct LaneKernel {
    const char* name;
    // Takes one block pointer per lane and count blocks per stream, and updates stateWords words
    // per lane in words.
    void (*run)(Word* words, const std::uint8_t* const* blocks, std::size_t count);
    unsigned lanes;
    bool available;
};

// single is a pointer to the DigestPaths member holding this algorithm's single-stream path, so
// one template serves each algorithm. blockSize and stateWords size the calls.
template <class Word>
void registerLaneRuns(const char* algorithm, std::size_t blockSize, std::size_t stateWords,
                      kelvask::DigestPath<void (*)(Word*, const std::uint8_t*, std::size_t)>
                          kelvask::DigestPaths::*single,
                      std::vector<LaneKernel<Word>> kernels, const std::uint8_t* data) {
    constexpr std::size_t streams = 16;
    constexpr std::size_t streamSize = 64u << 10;
    // Blocks per stream: 64 KiB / 64 = 1024 for 64-byte blocks, and 512 for SHA-512's 128-byte
    // ones.
    const std::size_t count = streamSize / blockSize;
    const std::string dataset = "/16x64KiB";
    for (const LaneKernel<Word>& kernel : kernels) {
        if (!kernel.available) continue;
        const std::string name = std::string(algorithm) + " lanes/" + kernel.name + " x" +
                                 std::to_string(kernel.lanes) + dataset;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            // The words stay value-initialised zeros. Only speed is measured here and no digest is
            // checked.
            std::vector<Word> words(stateWords * kernel.lanes);
            std::vector<const std::uint8_t*> blocks(kernel.lanes);
            for (auto _ : state) {
                // The 16 streams are run in groups of lanes: once for 16 lanes, twice for 8, four
                // times for SHA-512's 4 on AVX2.
                for (std::size_t first = 0; first < streams; first += kernel.lanes) {
                    for (unsigned l = 0; l < kernel.lanes; ++l) {
                        blocks[l] = data + (first + l) * streamSize;
                    }
                    kernel.run(words.data(), blocks.data(), count);
                }
                // Nothing reads words, so these keep the kernel's stores from being dropped.
                benchmark::DoNotOptimize(words.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(
                static_cast<std::int64_t>(state.iterations() * streams * streamSize));
        })->Unit(benchmark::kMicrosecond);
    }
    // For each level the dispatch accepts, the single-stream path it would pick is copied and the
    // defaults are restored at once; the benchmark calls the copy, so the forced state need not
    // last.
    for (kelvask::IsaLevel level :
         {kelvask::IsaLevel::avx512, kelvask::IsaLevel::avx2, kelvask::IsaLevel::portable}) {
        // A level that forceIsaLevel refuses is skipped.
        if (!kelvask::forceIsaLevel(level)) continue;
        const auto path = kelvask::digestPaths().*single;
        kelvask::restoreDefaultPaths();
        // A level with no path for this algorithm gets no benchmark.
        if (path.run == nullptr) continue;
        const std::string name = std::string(algorithm) + " lanes/one stream@" +
                                 kelvask::isaLevelName(level) + " " + path.name + dataset;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            std::vector<Word> words(stateWords);
            for (auto _ : state) {
                for (std::size_t i = 0; i < streams; ++i) {
                    path.run(words.data(), data + i * streamSize, count);
                }
                benchmark::DoNotOptimize(words.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(
                static_cast<std::int64_t>(state.iterations() * streams * streamSize));
        })->Unit(benchmark::kMicrosecond);
    }
}

// These lane kernels are registered only on x86-64, while the MD5 and SHA ones below are also
// registered on 32-bit x86.
void registerRipemdSha512Lanes([[maybe_unused]] const std::uint8_t* data) {
#if defined(__x86_64__)
    const kelvask::CpuFeatures& f = kelvask::cpuFeatures();
    // RIPEMD-128 keeps 4 state words, RIPEMD-160 5, and SHA-512 8 of 64 bits; SHA-512's lane
    // counts are half those of the RIPEMD kernels at each level.
    registerLaneRuns<std::uint32_t>(
        "RIPEMD-128", 64, 4, &kelvask::DigestPaths::ripemd128,
        {{"avx512", kelvask::x86::ripemd128CompressLanesAvx512, 16, f.avx512},
         {"avx2", kelvask::x86::ripemd128CompressLanesAvx2, 8, f.avx2}},
        data);
    registerLaneRuns<std::uint32_t>(
        "RIPEMD-160", 64, 5, &kelvask::DigestPaths::ripemd160,
        {{"avx512", kelvask::x86::ripemd160CompressLanesAvx512, 16, f.avx512},
         {"avx2", kelvask::x86::ripemd160CompressLanesAvx2, 8, f.avx2}},
        data);
    registerLaneRuns<std::uint64_t>(
        "SHA-512", 128, 8, &kelvask::DigestPaths::sha512,
        {{"avx512", kelvask::x86::sha512CompressLanesAvx512, 8, f.avx512},
         {"avx2", kelvask::x86::sha512CompressLanesAvx2, 4, f.avx2}},
        data);
#endif
}

void registerMd5ShaLanes([[maybe_unused]] const std::uint8_t* data) {
#if defined(__x86_64__) || defined(__i386__)
    const kelvask::CpuFeatures& f = kelvask::cpuFeatures();
    // MD5 has two AVX2 forms, 16 lanes and 8; both are named avx2 and told apart by the x16 or x8
    // in the benchmark name.
    registerLaneRuns<std::uint32_t>("MD5", 64, 4, &kelvask::DigestPaths::md5,
                                    {{"avx512", kelvask::x86::md5Lanes16Avx512, 16, f.avx512},
                                     {"avx2", kelvask::x86::md5Lanes16Avx2, 16, f.avx2},
                                     {"avx2", kelvask::x86::md5Lanes8Avx2, 8, f.avx2}},
                                    data);
    registerLaneRuns<std::uint32_t>("SHA-1", 64, 5, &kelvask::DigestPaths::sha1,
                                    {{"avx512", kelvask::x86::sha1Lanes16Avx512, 16, f.avx512},
                                     {"avx512", kelvask::x86::sha1Lanes8Avx512, 8, f.avx512},
                                     {"avx2", kelvask::x86::sha1Lanes8Avx2, 8, f.avx2}},
                                    data);
    registerLaneRuns<std::uint32_t>("SHA-256", 64, 8, &kelvask::DigestPaths::sha256,
                                    {{"avx512", kelvask::x86::sha256Lanes16Avx512, 16, f.avx512},
                                     {"avx512", kelvask::x86::sha256Lanes8Avx512, 8, f.avx512},
                                     {"avx2", kelvask::x86::sha256Lanes8Avx2, 8, f.avx2}},
                                    data);
#endif
}

// The lane manager as a worker runs it, over the same 1 MiB: whole inputs
// through digestInLanes (8 and 16 of 64 KiB, 32 small ones of 4 KiB), and 16
// inputs of 8 to 128 KiB fed 4 KiB windows at a time, so that streams end one
// after the other and the rest move to narrower kernels and to one at a time.
// Where the manager declines (one stream at a time is faster), they go one at
// a time as the pipeline then digests them. MD5 and SHA-256 also run 8 inputs
// through each form alone, to hold the manager's choice at 8 to the others.
void runJobs(const kelvask::AlgorithmEntry& entry, kelvask::LaneJob* jobs, std::size_t count) {
    // A false return means digestInLanes declined; each job is then digested whole with the
    // entry's plain function.
    if (kelvask::digestInLanes(entry.lanes, jobs, count)) return;
    for (std::size_t i = 0; i < count; ++i)
        *jobs[i].result = entry.digest(jobs[i].data, jobs[i].size);
}

// Input i is (i+1) × 8 KiB, so the inputs run from 8 to 128 KiB, 136 × 8 KiB in all, each starting
// at data. Each pass feeds a hungry stream at most 4 KiB, so the 8 KiB input needs two windows and
// the 128 KiB one thirty-two.
void runWindows(const kelvask::AlgorithmEntry& entry, const std::uint8_t* data) {
    constexpr unsigned inputs = 16;
    constexpr std::size_t window = 4u << 10;
    const auto sizeOf = [](unsigned i) { return std::size_t{i + 1} * (8u << 10); };
    kelvask::LaneStreams streams;
    // If the streams won't start for this algorithm, each input is digested whole instead.
    if (!streams.start(entry.lanes, inputs)) {
        for (unsigned i = 0; i < inputs; ++i)
            benchmark::DoNotOptimize(entry.digest(data, sizeOf(i)));
        return;
    }
    const unsigned capacity = streams.capacity();
    // Indexed by slot id, below capacity: the input each slot holds and how far it has been fed.
    unsigned of[kelvask::maxLanes];
    std::size_t offset[kelvask::maxLanes];
    unsigned next = 0;
    // Each pass, per slot: collect a finished digest, give a free slot the next input, and feed a
    // hungry one; then run() advances the streams. The loop ends once every input has been handed
    // out and every slot is free again.
    for (bool running = true; running;) {
        running = false;
        for (unsigned id = 0; id < capacity; ++id) {
            using Status = kelvask::LaneStreams::Status;
            // If take() leaves the slot free, the next check gives it a new input in the same
            // pass.
            if (streams.status(id) == Status::ended) benchmark::DoNotOptimize(streams.take(id));
            if (streams.status(id) == Status::free && next < inputs) {
                of[id] = next++;
                offset[id] = 0;
                streams.add(id, sizeOf(of[id]));
            }
            if (streams.status(id) == Status::hungry) {
                const std::size_t left = sizeOf(of[id]) - offset[id];
                const std::size_t length = left < window ? left : window;
                streams.feed(id, data + offset[id], length);
                offset[id] += length;
            }
            running = running || streams.status(id) != Status::free;
        }
        streams.run();
    }
}

void registerLaneManager(const std::uint8_t* data) {
    for (const kelvask::AlgorithmEntry& entry : kelvask::algorithmTable) {
        // SHA-384 runs SHA-512's streams.
        if (entry.lanes == kelvask::LaneAlgorithm::none ||
            entry.lanes == kelvask::LaneAlgorithm::sha384)
            continue;
        const std::string prefix = std::string(entry.displayName) + " lane manager/";
        // 8 and 16 inputs of 64 KiB cover 512 KiB and 1 MiB of the buffer; 32 of 4 KiB cover 128
        // KiB.
        for (const auto& [count, size] :
             {std::pair<std::size_t, std::size_t>{8, 64u << 10}, {16, 64u << 10}, {32, 4u << 10}}) {
            const std::string name =
                prefix + "jobs/" + std::to_string(count) + "x" + std::to_string(size >> 10) + "KiB";
            // entry is captured by reference, since it lives in the static table; data, count and
            // size are captured by value.
            benchmark::RegisterBenchmark(name.c_str(), [=, &entry](benchmark::State& state) {
                std::vector<kelvask::DigestWords> words(count);
                // Each job's result points into words, and both vectors live for the benchmark's
                // whole run.
                std::vector<kelvask::LaneJob> jobs(count);
                for (std::size_t i = 0; i < count; ++i)
                    jobs[i] = {data + i * size, size, &words[i]};
                for (auto _ : state) {
                    runJobs(entry, jobs.data(), count);
                    benchmark::DoNotOptimize(words.data());
                }
                state.SetBytesProcessed(
                    static_cast<std::int64_t>(state.iterations() * count * size));
            })->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((prefix + "windows/16 of 8-128KiB").c_str(),
                                     [=, &entry](benchmark::State& state) {
                                         for (auto _ : state) runWindows(entry, data);
                                         // 136 × 8 KiB = 1088 KiB per iteration, the sum of the
                                         // sixteen input sizes.
                                         state.SetBytesProcessed(static_cast<std::int64_t>(
                                             state.iterations() * 136 * (8u << 10)));
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
    // Registers an 8-input run of one form, named DISPLAYNAME lane manager/FORM/8x64KiB.
    // digestEight is a generic parameter, so each form passes its own callable.
    const auto eight = [data](const kelvask::AlgorithmEntry& entry, const char* form,
                              auto digestEight) {
        const std::string name =
            std::string(entry.displayName) + " lane manager/" + form + "/8x64KiB";
        benchmark::RegisterBenchmark(name.c_str(), [=, &entry](benchmark::State& state) {
            constexpr std::size_t size = 64u << 10;
            kelvask::DigestWords words[8];
            kelvask::LaneJob jobs[8];
            for (std::size_t i = 0; i < 8; ++i) jobs[i] = {data + i * size, size, &words[i]};
            for (auto _ : state) {
                digestEight(entry, jobs);
                benchmark::DoNotOptimize(words);
            }
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 8 * size));
        })->Unit(benchmark::kMicrosecond);
    };
    const kelvask::LanePaths& paths = kelvask::lanePaths();
    for (const kelvask::AlgorithmEntry& entry : kelvask::algorithmTable) {
        // Only MD5 and SHA-256 get a choice; the null left for every other algorithm skips it.
        const kelvask::LaneChoice<kelvask::LaneRun32>* choice =
            entry.lanes == kelvask::LaneAlgorithm::md5      ? &paths.md5
            : entry.lanes == kelvask::LaneAlgorithm::sha256 ? &paths.sha256
                                                            : nullptr;
        if (choice == nullptr) continue;
        // Both the wide and the narrow path the dispatch chose, copied by value; a path without a
        // run is skipped.
        for (const kelvask::LanePath<kelvask::LaneRun32> path : {choice->wide, choice->narrow}) {
            if (path.run == nullptr) continue;
            const std::string form = std::string(path.name) + " x" + std::to_string(path.lanes);
            eight(entry, form.c_str(),
                  [path](const kelvask::AlgorithmEntry& e, kelvask::LaneJob* jobs) {
                      kelvask::digestInLanesWith(e.lanes, path, jobs, 8);
                  });
        }
        eight(entry, "one at a time", [](const kelvask::AlgorithmEntry& e, kelvask::LaneJob* jobs) {
            for (std::size_t i = 0; i < 8; ++i)
                *jobs[i].result = e.digest(jobs[i].data, jobs[i].size);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes its own flags out of argc and argv before anything is registered.
    benchmark::Initialize(&argc, argv);

    // Both are static because the registered lambdas keep pointers into them past this block.
    // datasets is not grown once the loop below starts, so references to its elements stay valid.
    static const std::vector<std::uint8_t> cacheBuffer = randomBytes(cacheSize);
    static std::vector<Dataset> datasets = {{"1MiB", cacheBuffer.data(), cacheSize}};
    // Without the large file, only the 1 MiB set runs.
    if (const std::uint8_t* large = mapLargeFile()) {
        datasets.push_back({"256MiB-file", large, largeSize});
    } else {
        std::fputs("kelvask_bench: no large file, in-cache runs only\n", stderr);
    }

    static const std::vector<Peer> peers = peerList();
    // The levels below this processor's best, for the in-cache data set.
    static std::vector<kelvask::IsaLevel> lowerLevels;
    // When portableForced() holds, no lower level is tried.
    if (!kelvask::portableForced()) {
        for (kelvask::IsaLevel level :
             {kelvask::IsaLevel::avx2, kelvask::IsaLevel::sse4, kelvask::IsaLevel::portable}) {
            // Each level is kept if forceIsaLevel accepts it; the forced state is undone just
            // after the loop.
            if (kelvask::forceIsaLevel(level)) lowerLevels.push_back(level);
        }
        kelvask::restoreDefaultPaths();
    }
    // A deque, since push_back keeps pointers to earlier elements valid, which a vector's growth
    // would not.
    static std::deque<Ours> ours;  // the benchmarks keep pointers into it

    for (const Dataset& dataset : datasets) {
        for (const kelvask::AlgorithmEntry& entry : kelvask::algorithmTable) {
            // The oracle's digest for this entry and data set; measure compares each run with it.
            const Hex expected = kelvask::test::oracleDigest(entry, dataset.data, dataset.size);
            const std::string_view suffix = kelvask::test::suffixOf(entry);
            std::vector<std::pair<std::string, Peer>> runs;
            // Ours at the start-up choice runs on every data set; the lowered levels only on the
            // in-cache set, the front of datasets.
            ours.push_back({&entry, nullptr});
            runs.push_back({"kelvask", {"", "", nullptr, &ours.back()}});
            if (&dataset == &datasets.front()) {
                for (const kelvask::IsaLevel& level : lowerLevels) {
                    ours.push_back({&entry, &level});
                    runs.push_back({std::string("kelvask@") + kelvask::isaLevelName(level),
                                    {"", "", nullptr, &ours.back()}});
                }
            }
            for (const Peer& peer : peers) {
                // suffix is a string_view, so == compares the text, not the pointers.
                if (peer.suffix == suffix) runs.push_back({peer.name, peer});
            }
            for (const auto& [implementation, peer] : runs) {
                const std::string name =
                    std::string(entry.displayName) + "/" + implementation + "/" + dataset.name;
                auto* bench = benchmark::RegisterBenchmark(
                    name.c_str(), [peer = peer, &dataset, expected](benchmark::State& state) {
                        measure(state, peer, dataset, expected);
                    });
                // Rates from CPU time: steadier than wall time on a shared machine.
                bench->Unit(benchmark::kMicrosecond);
            }
        }
    }
    // The sweeps and lane runs read only the in-cache buffer.
    registerCrcSweep(cacheBuffer.data());
    registerRipemdSha512Lanes(cacheBuffer.data());
    registerMd5ShaLanes(cacheBuffer.data());
    registerLaneManager(cacheBuffer.data());

    // Records in the run's context whether portable paths were forced and the name of the path
    // each algorithm got at start-up.
    benchmark::AddCustomContext("kelvask_portable", kelvask::portableForced() ? "1" : "0");
    const kelvask::DigestPaths& paths = kelvask::digestPaths();
    benchmark::AddCustomContext(
        "kelvask_paths", std::string(paths.crc32.name) + " " + paths.md5.name + " " +
                             paths.ripemd128.name + " " + paths.ripemd160.name + " " +
                             paths.sha1.name + " " + paths.sha256.name + " " + paths.sha384.name +
                             " " + paths.sha512.name);
    // Runs the registered benchmarks, as filtered by any benchmark flags Initialize took.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

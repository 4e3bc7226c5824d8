// Throughput of the eight digest functions as the tool calls them (through the
// algorithm table), next to peer libraries, over a 1 MiB buffer that stays in
// cache and over a 256 MiB file mapped read-only and faulted in beforehand.
//
// Benchmark names are ALGORITHM/IMPLEMENTATION/DATASET; bench/report.py turns
// a JSON run into tables. KELVASK_BENCH_FILE overrides the large file's path.

#include <benchmark/benchmark.h>
#include <cryptopp/ripemd.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/crc32.h"
#include "digest/x86/kernels.h"
#include "scan/algorithm_table.h"

namespace {

constexpr std::size_t cacheSize = 1u << 20;
constexpr std::size_t largeSize = 256u << 20;

struct Dataset {
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
};

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < count; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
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
    if (stat(path.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) != largeSize) {
        const std::string partial = path + ".part";
        std::FILE* file = std::fopen(partial.c_str(), "wb");
        if (!file) return nullptr;
        const std::vector<std::uint8_t> chunk = randomBytes(1u << 20);
        bool ok = true;
        for (std::size_t written = 0; ok && written < largeSize; written += chunk.size()) {
            // Vary each MiB so no two are alike.
            std::vector<std::uint8_t> piece = chunk;
            std::memcpy(piece.data(), &written, sizeof written);
            ok = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
        }
        ok = std::fclose(file) == 0 && ok;
        if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    void* view = mmap(nullptr, largeSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(view);
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < largeSize; i += 4096) sink = sink + bytes[i];
    return bytes;
}

using Hex = std::string;

Hex hexOf(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    Hex out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const EVP_MD* fetchDigest(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr) {
        md = EVP_MD_fetch(nullptr, name, nullptr);
    }
    return md;
}

struct Peer {
    const char* name;
    // Runs the peer once; returns its digest in uppercase hex for the check.
    Hex (*run)(const void* context, const std::uint8_t* data, std::size_t size);
    const void* context;
};

Hex runEvp(const void* context, const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, static_cast<const EVP_MD*>(context), nullptr);
    return hexOf(out, length);
}

Hex runZlib(const void*, const std::uint8_t* data, std::size_t size) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc32_z(0, data, size));
    return text;
}

template <class Hash>
Hex runCryptopp(const void*, const std::uint8_t* data, std::size_t size) {
    Hash hash;
    unsigned char out[Hash::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return hexOf(out, sizeof out);
}

Hex runOurs(const void* context, const std::uint8_t* data, std::size_t size) {
    const auto* entry = static_cast<const kelvask::AlgorithmEntry*>(context);
    const kelvask::DigestText text = kelvask::computeDigestText(*entry, data, size);
    return Hex(text.text, text.length);
}

void measure(benchmark::State& state, const Peer& peer, const Dataset& dataset,
             const Hex& expected) {
    // The digest function alone, as the scan calls it; rendering is not timed.
    const auto* entry =
        peer.run == runOurs ? static_cast<const kelvask::AlgorithmEntry*>(peer.context) : nullptr;
    const Hex got = peer.run(peer.context, dataset.data, dataset.size);
    if (got != expected) state.SetLabel("WRONG DIGEST");
    for (auto _ : state) {
        if (entry) {
            kelvask::DigestWords words = entry->digest(dataset.data, dataset.size);
            benchmark::DoNotOptimize(words);
        } else {
            Hex result = peer.run(peer.context, dataset.data, dataset.size);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dataset.size));
}

// Table, PCLMUL and VPCLMUL paths of CRC-32 by input size: where the kernels
// start to pay off.
void registerCrcSweep(const std::uint8_t* data) {
    using Kernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);
    struct Path {
        const char* name;
        Kernel kernel;
        bool available;
    };
    const kelvask::CpuFeatures& f = kelvask::cpuFeatures();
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
            const std::string name =
                std::string("CRC-32 sweep/") + path.name + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                for (auto _ : state) {
                    std::uint32_t crc = path.kernel(0xFFFFFFFFu, data, size);
                    benchmark::DoNotOptimize(crc);
                }
                state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    static const std::vector<std::uint8_t> cacheBuffer = randomBytes(cacheSize);
    static std::vector<Dataset> datasets = {{"1MiB", cacheBuffer.data(), cacheSize}};
    if (const std::uint8_t* large = mapLargeFile()) {
        datasets.push_back({"256MiB-file", large, largeSize});
    } else {
        std::fputs("kelvask_bench: no large file, in-cache runs only\n", stderr);
    }

    const EVP_MD* md5 = fetchDigest("MD5");
    const EVP_MD* sha1 = fetchDigest("SHA1");
    const EVP_MD* sha256 = fetchDigest("SHA256");
    const EVP_MD* sha384 = fetchDigest("SHA384");
    const EVP_MD* sha512 = fetchDigest("SHA512");
    const EVP_MD* ripemd160 = fetchDigest("RIPEMD160");

    // Peers per table index; the first is the reference for the digest check.
    static std::vector<Peer> peers[8];
    peers[0] = {{"zlib", runZlib, nullptr}};
    peers[1] = {{"openssl", runEvp, md5}};
    peers[2] = {{"cryptopp", runCryptopp<CryptoPP::RIPEMD128>, nullptr}};
    peers[3] = {{"cryptopp", runCryptopp<CryptoPP::RIPEMD160>, nullptr}};
    if (ripemd160) peers[3].insert(peers[3].begin(), {"openssl", runEvp, ripemd160});
    peers[4] = {{"openssl", runEvp, sha1}};
    peers[5] = {{"openssl", runEvp, sha256}};
    peers[6] = {{"openssl", runEvp, sha384}};
    peers[7] = {{"openssl", runEvp, sha512}};

    for (const Dataset& dataset : datasets) {
        for (std::size_t i = 0; i < kelvask::algorithmTable.size(); ++i) {
            const kelvask::AlgorithmEntry& entry = kelvask::algorithmTable[i];
            const Hex expected = peers[i][0].run(peers[i][0].context, dataset.data, dataset.size);
            std::vector<Peer> all = {{"kelvask", runOurs, &entry}};
            all.insert(all.end(), peers[i].begin(), peers[i].end());
            for (const Peer& peer : all) {
                const std::string name =
                    std::string(entry.displayName) + "/" + peer.name + "/" + dataset.name;
                auto* bench = benchmark::RegisterBenchmark(
                    name.c_str(), [peer, &dataset, expected](benchmark::State& state) {
                        measure(state, peer, dataset, expected);
                    });
                // Rates from CPU time: steadier than wall time on a shared machine.
                bench->Unit(benchmark::kMicrosecond);
            }
        }
    }
    registerCrcSweep(cacheBuffer.data());

    benchmark::AddCustomContext("kelvask_portable", kelvask::portableForced() ? "1" : "0");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "digest/crc32.h"

#include <array>

#include "digest/cpu_dispatch.h"
#include "digest/x86/kernels.h"

namespace kelvask::crc32 {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0u);
        table[n] = value;
    }
    return table;
}

// Computed by the compiler, stored as constant data.
constexpr std::array<std::uint32_t, 256> table = makeTable();
static_assert(table[1] == 0x77073096u && table[128] == 0xEDB88320u && table[255] == 0x2D02EF8Du);

#if defined(__x86_64__) || defined(__i386__)
// Below these sizes the set-up and reduction cost more than they save
// (measured with kelvask_bench's CRC size sweep).
constexpr std::size_t clmulFrom = 16;
constexpr std::size_t vpclmulFrom = 1024;
#endif

}  // namespace

std::uint32_t updateByTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {

// The register without initial value or final complement, on the fastest
// path the processor offers for the size.
std::uint32_t update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if defined(__x86_64__) || defined(__i386__)
    if (size >= clmulFrom) {
        const CpuFeatures& features = activeFeatures();
        if (features.vpclmul512 && size >= vpclmulFrom)
            return x86::crc32Vpclmul512(crc, data, size);
        if (features.pclmul) return x86::crc32Clmul(crc, data, size);
    }
#endif
    return updateByTable(crc, data, size);
}

std::uint32_t running;

void begin() {
    running = 0xFFFFFFFFu;
}

void feed(const std::uint8_t* data, std::size_t size) {
    running = update(running, data, size);
}

DigestWords finish(const std::uint8_t* rest, std::size_t size, std::uint64_t) {
    feed(rest, size);
    return DigestWords{1, {running ^ 0xFFFFFFFFu}};
}

}  // namespace

DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return DigestWords{1, {update(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu}};
}

constinit const WindowedDigest windowed = {1, begin, feed, finish};

}  // namespace kelvask::crc32

/*
 * Computes the reflected CRC-32 either in one shot or in windows, both through the update function
 * digestPaths() selected, with the byte table as the portable path. The windowed form keeps its
 * register in the caller's context: begin must run first to set it to all ones, feed advances it,
 * and finish feeds the tail and complements it.
 */
#include "digest/crc32.h"

#include <array>

#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"

namespace kelvask::crc32 {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        // Shifts one bit per step and xors the polynomial whenever a one falls out; for n = 128,
        // seven shifts leave 1 and the eighth yields 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0u);
        table[n] = value;
    }
    return table;
}

// Computed by the compiler, stored as constant data.
constexpr std::array<std::uint32_t, 256> table = makeTable();
static_assert(table[1] == 0x77073096u && table[128] == 0xEDB88320u && table[255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t updateByTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {

// The running value between windows lives in the caller's context.
struct Running {
    std::uint32_t crc;
};

void begin(DigestContext& context) {
    startIn<Running>(context).crc = 0xFFFFFFFFu;
}

void feed(DigestContext& context, const std::uint8_t* data, std::size_t size) {
    Running& running = heldIn<Running>(context);
    running.crc = digestPaths().crc32.run(running.crc, data, size);
}

DigestWords finish(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                   std::uint64_t) {
    feed(context, rest, size);
    return DigestWords{1, {heldIn<Running>(context).crc ^ 0xFFFFFFFFu}};
}

}  // namespace

DigestWords digest(const std::uint8_t* data, std::size_t size) {
    // Empty input leaves all ones, so the digest of no bytes is 0.
    const std::uint32_t crc = digestPaths().crc32.run(0xFFFFFFFFu, data, size);
    return DigestWords{1, {crc ^ 0xFFFFFFFFu}};
}

constinit const WindowedDigest windowed = {1, begin, feed, finish};

}  // namespace kelvask::crc32

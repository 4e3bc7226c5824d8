#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#include "digest/x86/ripemd_tables.h"
#include "digest/x86/ternary.h"

// Both lines of a RIPEMD block in one vector register: the left line in lane
// 0, the right line in lane 1, so every operation serves both. Rotation
// amounts differ per lane (a variable rotate); so do the Boolean functions,
// which a single ternary-logic instruction cannot choose per lane. Every
// function is affine in its first operand x, the word the previous step has
// just made: f(x, y, z) = h(y, z) XOR (x AND g(y, z)) with h = f(0, y, z) and
// g = f(0, y, z) XOR f(1, y, z). g and h are formed early, each lane its own,
// from y, z and a lane mask; the step then waits on x for one instruction
// only.
#include "digest/x86/targets.h"

namespace kelvask::x86 {
namespace {

// Left and right word of each step side by side, as the sums are laid out.
constexpr std::array<std::uint32_t, 160> pairedOrder() {
    std::array<std::uint32_t, 160> out{};
    for (int j = 0; j < 80; ++j) {
        out[2 * j] = static_cast<std::uint32_t>(leftWord[j]);
        out[2 * j + 1] = static_cast<std::uint32_t>(rightWord[j]);
    }
    return out;
}
alignas(64) constexpr std::array<std::uint32_t, 160> messageOrder = pairedOrder();

// The paper's Boolean functions, in its own forms.
constexpr unsigned f1(unsigned x, unsigned y, unsigned z) {
    return x ^ y ^ z;
}
constexpr unsigned f2(unsigned x, unsigned y, unsigned z) {
    return (x & y) | (~x & z);
}
constexpr unsigned f3(unsigned x, unsigned y, unsigned z) {
    return (x | ~y) ^ z;
}
constexpr unsigned f4(unsigned x, unsigned y, unsigned z) {
    return (x & z) | (y & ~z);
}
constexpr unsigned f5(unsigned x, unsigned y, unsigned z) {
    return x ^ (y | ~z);
}
using Function = unsigned (*)(unsigned, unsigned, unsigned);
constexpr Function functions[5] = {f1, f2, f3, f4, f5};

// For a step whose lines use functions `left` and `right`.
struct StepLogic {
    int whole;    // f(x, y, z), when both lines use the same function
    int affineG;  // lane mask s, y, z -> g of the lane's function
    int affineH;  // lane mask s, y, z -> h of the lane's function
    bool same;
};
constexpr StepLogic stepLogic(Function left, Function right) {
    StepLogic out{};
    out.same = left == right;
    out.whole = ternaryImmediate(left);
    out.affineG = ternaryImmediate([=](unsigned s, unsigned y, unsigned z) {
        const unsigned g =
            (s & (right(0u, y, z) ^ right(~0u, y, z))) | (~s & (left(0u, y, z) ^ left(~0u, y, z)));
        return g;
    });
    out.affineH = ternaryImmediate([=](unsigned s, unsigned y, unsigned z) {
        return (s & right(0u, y, z)) | (~s & left(0u, y, z));
    });
    return out;
}
constexpr int affineJoin =
    ternaryImmediate([](unsigned x, unsigned g, unsigned h) { return h ^ (x & g); });

template <class Shape>
constexpr std::array<std::uint32_t, 32 * Shape::rounds> pairedConstants() {
    std::array<std::uint32_t, 32 * Shape::rounds> out{};
    for (int j = 0; j < 16 * Shape::rounds; ++j) {
        out[2 * j] = Shape::leftConstant[j / 16];
        out[2 * j + 1] = Shape::rightConstant[j / 16];
    }
    return out;
}
template <class Shape>
alignas(64) constexpr std::array<std::uint32_t, 32 * Shape::rounds> stepConstants =
    pairedConstants<Shape>();

// X + K of every step, both lines: left at 2j, right at 2j + 1. 256-bit
// vectors: while a 512-bit operation is in flight, one of the three vector
// ports that the steps use is closed to them.
template <class Shape>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void sumMessage(const std::uint8_t* block,
                                                            std::uint32_t* sums) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    for (int i = 0; i < 4 * Shape::rounds; ++i) {
        const __m256i order =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(messageOrder.data() + 8 * i));
        const __m256i constants = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(stepConstants<Shape>.data() + 8 * i));
        const __m256i words = _mm256_permutex2var_epi32(low, order, high);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 8 * i),
                           _mm256_add_epi32(words, constants));
    }
}

// f(B, C, D) of step j, left line in lane 0 and right line in lane 1.
template <class Shape, int j>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m128i boolean(__m128i x, __m128i y, __m128i z,
                                                            __m128i rightLane) {
    constexpr int round = j / 16;
    constexpr StepLogic logic = stepLogic(functions[round], functions[Shape::rounds - 1 - round]);
    if constexpr (logic.same) {
        constexpr int whole = logic.whole;
        return _mm_ternarylogic_epi32(x, y, z, whole);
    } else {
        constexpr int affineG = logic.affineG;
        constexpr int affineH = logic.affineH;
        const __m128i g = _mm_ternarylogic_epi32(rightLane, y, z, affineG);
        const __m128i h = _mm_ternarylogic_epi32(rightLane, y, z, affineH);
        return _mm_ternarylogic_epi32(x, g, h, affineJoin);
    }
}

// One step of both lines; the roles move on by one word per step.
template <class Shape, int j>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void step(__m128i (&v)[Shape::words],
                                                      const std::uint32_t* sums,
                                                      __m128i rightLane) {
    constexpr int n = Shape::words;
    __m128i& a = v[(80 * n - j) % n];
    const __m128i b = v[(80 * n + 1 - j) % n];
    __m128i& c = v[(80 * n + 2 - j) % n];
    const __m128i d = v[(80 * n + 3 - j) % n];
    const __m128i counts = _mm_setr_epi32(leftRotation[j], rightRotation[j], 0, 0);
    __m128i early =
        _mm_add_epi32(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 2 * j)));
    // Left alone, GCC adds the sum after f, one more operation after b.
    __asm__("" : "+v"(early));
    const __m128i f = boolean<Shape, j>(b, c, d, rightLane);
    a = _mm_rolv_epi32(_mm_add_epi32(early, f), counts);
    if constexpr (n == 5) {
        a = _mm_add_epi32(a, v[(80 * n + 4 - j) % n]);
        c = _mm_rol_epi32(c, 10);
    }
}

template <class Shape, int... j>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void steps(__m128i (&v)[Shape::words],
                                                       const std::uint32_t* sums, __m128i rightLane,
                                                       std::integer_sequence<int, j...>) {
    (step<Shape, j>(v, sums, rightLane), ...);
}

// The line's word in every lane.
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m128i left(__m128i v) {
    return _mm_shuffle_epi32(v, 0x00);
}
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m128i right(__m128i v) {
    return _mm_shuffle_epi32(v, 0x55);
}

// The chaining words are kept with the word in every lane, ready to start
// both lines of the next block.
template <class Shape>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void compress(std::uint32_t* state,
                                                          const std::uint8_t* blocks,
                                                          std::size_t count) {
    constexpr int n = Shape::words;
    __m128i h[n];
    for (int i = 0; i < n; ++i) h[i] = _mm_set1_epi32(static_cast<int>(state[i]));
    const __m128i rightLane = _mm_setr_epi32(0, -1, 0, 0);
    alignas(64) std::uint32_t sums[32 * Shape::rounds];
    for (; count != 0; --count, blocks += 64) {
        sumMessage<Shape>(blocks, sums);
        // Each step loads its sums: GCC would otherwise pick them out of the
        // vectors with shuffles, which compete with the steps.
        __asm__ volatile("" ::: "memory");
        __m128i v[n];
        for (int i = 0; i < n; ++i) v[i] = h[i];
        steps<Shape>(v, sums, rightLane, std::make_integer_sequence<int, 16 * Shape::rounds>{});
        if constexpr (n == 5) {
            const __m128i t = _mm_add_epi32(h[1], _mm_add_epi32(left(v[2]), right(v[3])));
            h[1] = _mm_add_epi32(h[2], _mm_add_epi32(left(v[3]), right(v[4])));
            h[2] = _mm_add_epi32(h[3], _mm_add_epi32(left(v[4]), right(v[0])));
            h[3] = _mm_add_epi32(h[4], _mm_add_epi32(left(v[0]), right(v[1])));
            h[4] = _mm_add_epi32(h[0], _mm_add_epi32(left(v[1]), right(v[2])));
            h[0] = t;
        } else {
            const __m128i t = _mm_add_epi32(h[1], _mm_add_epi32(left(v[2]), right(v[3])));
            h[1] = _mm_add_epi32(h[2], _mm_add_epi32(left(v[3]), right(v[0])));
            h[2] = _mm_add_epi32(h[3], _mm_add_epi32(left(v[0]), right(v[1])));
            h[3] = _mm_add_epi32(h[0], _mm_add_epi32(left(v[1]), right(v[2])));
            h[0] = t;
        }
    }
    for (int i = 0; i < n; ++i) state[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h[i]));
}

}  // namespace

KELVASK_TARGET_AVX512 void ripemd128CompressBlocksAvx512(std::uint32_t* state,
                                                         const std::uint8_t* blocks,
                                                         std::size_t count) {
    compress<Ripemd128Shape>(state, blocks, count);
}

KELVASK_TARGET_AVX512 void ripemd160CompressBlocksAvx512(std::uint32_t* state,
                                                         const std::uint8_t* blocks,
                                                         std::size_t count) {
    compress<Ripemd160Shape>(state, blocks, count);
}

}  // namespace kelvask::x86

#endif

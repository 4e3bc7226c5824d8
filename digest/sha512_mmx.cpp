#include "digest/sha512_mmx.h"

#if defined(KELVASK_HAVE_SHA512_MMX)

#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "digest/block_engine.h"
#include "digest/sha512.h"
#include "digest/sha512_common.h"

namespace kelvask {
namespace {

// memcpy keeps the 64-bit moves between storage and MMX values free of
// aliasing and alignment traps; each compiles to one movq. Inlining is forced
// throughout, or GCC keeps many of the written-out steps as calls.
[[gnu::always_inline]] inline __m64 loadMmx(const std::uint64_t& word) {
    __m64 v;
    std::memcpy(&v, &word, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void storeMmx(std::uint64_t& word, __m64 v) {
    std::memcpy(&word, &v, sizeof v);
}
[[gnu::always_inline]] inline std::uint32_t lowHalf(__m64 v) {
    return static_cast<std::uint32_t>(_mm_cvtsi64_si32(v));
}

// MMX adds 32-bit lanes only. The low halves are added again on the integer
// unit; when that carries out, the carry constant lifts the high lane by one.
// The constant is masked in rather than branched on: the carry is a coin toss
// for the branch predictor, and the masked form runs twice as fast.
[[gnu::always_inline]] inline __m64 add(__m64 x, __m64 y, __m64 carry) {
    const __m64 sum = _mm_add_pi32(x, y);
    std::uint32_t low;
    const int carried = __builtin_add_overflow(lowHalf(x), lowHalf(y), &low) ? 1 : 0;
    return _mm_add_pi32(sum, _mm_and_si64(carry, _mm_set1_pi32(-carried)));
}

template <int n>
[[gnu::always_inline]] inline __m64 rotr(__m64 x) {
    return _mm_or_si64(_mm_srli_si64(x, n), _mm_slli_si64(x, 64 - n));
}

[[gnu::always_inline]] inline __m64 choose(__m64 e, __m64 f, __m64 g) {
    return _mm_xor_si64(_mm_and_si64(_mm_xor_si64(f, g), e), g);
}
[[gnu::always_inline]] inline __m64 majority(__m64 a, __m64 b, __m64 c) {
    return _mm_or_si64(_mm_and_si64(_mm_or_si64(a, b), c), _mm_and_si64(a, b));
}
[[gnu::always_inline]] inline __m64 bigSigma0(__m64 x) {
    return _mm_xor_si64(_mm_xor_si64(rotr<28>(x), rotr<34>(x)), rotr<39>(x));
}
[[gnu::always_inline]] inline __m64 bigSigma1(__m64 x) {
    return _mm_xor_si64(_mm_xor_si64(rotr<14>(x), rotr<18>(x)), rotr<41>(x));
}
[[gnu::always_inline]] inline __m64 smallSigma0(__m64 x) {
    return _mm_xor_si64(_mm_xor_si64(rotr<1>(x), rotr<8>(x)), _mm_srli_si64(x, 7));
}
[[gnu::always_inline]] inline __m64 smallSigma1(__m64 x) {
    return _mm_xor_si64(_mm_xor_si64(rotr<19>(x), rotr<61>(x)), _mm_srli_si64(x, 6));
}

// One instantiation per variant, each with its own constant tables.
// The MMX registers alias the x87 stack, so every call clears the MMX state on
// entry and again before anything else can touch floating point.
template <class Variant>
struct Sha512MmxEngine {
    static constexpr std::size_t blockSize = frames::sha512.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::sha512.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::sha512.bigEndian;

    alignas(64) static constexpr std::array<std::uint64_t, 80> roundConstants =
        sha512common::roundConstants;
    static constexpr std::array<std::uint64_t, 8> initialHash = Variant::initialHash;
    static constexpr std::uint64_t carryConstant = 0x0000000100000000;

    // The carry constant rides with the chaining state: a plain 64-bit word,
    // so that the frame holding it needs no more than the stack's alignment.
    struct State {
        std::uint64_t words[8];
        std::uint64_t carry;
    };

    static void enterCompression() { _mm_empty(); }

    static void resetState(State& state) {
        for (std::size_t i = 0; i < 8; ++i) storeMmx(state.words[i], loadMmx(initialHash[i]));
    }

    // Loaded once per call, after resetState has been through the MMX unit.
    static void afterTailSetup(State& state) { storeMmx(state.carry, loadMmx(carryConstant)); }

    static void leaveCompression() { _mm_empty(); }

    template <std::size_t t>
    [[gnu::always_inline]] static void scheduleStep(std::uint64_t (&schedule)[80], __m64 k) {
        __m64 w = add(smallSigma1(loadMmx(schedule[t - 2])), loadMmx(schedule[t - 7]), k);
        w = add(w, smallSigma0(loadMmx(schedule[t - 15])), k);
        storeMmx(schedule[t], add(w, loadMmx(schedule[t - 16]), k));
    }

    template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::size_t e,
              std::size_t f, std::size_t g, std::size_t h, std::size_t t>
    [[gnu::always_inline]] static void round(std::uint64_t (&state)[8],
                                             const std::uint64_t (&schedule)[80], __m64 k) {
        const __m64 ve = loadMmx(state[e]);
        __m64 t1 = choose(ve, loadMmx(state[f]), loadMmx(state[g]));
        t1 = add(t1, loadMmx(roundConstants[t]), k);
        t1 = add(t1, loadMmx(schedule[t]), k);
        t1 = add(t1, loadMmx(state[h]), k);
        t1 = add(t1, bigSigma1(ve), k);
        storeMmx(state[d], add(loadMmx(state[d]), t1, k));
        const __m64 va = loadMmx(state[a]);
        const __m64 partial = add(t1, bigSigma0(va), k);
        storeMmx(state[h], add(partial, majority(va, loadMmx(state[b]), loadMmx(state[c])), k));
    }

    // The block-start copy goes back in on the integer unit: add, then add
    // with the carry out of the low halves (x86 keeps the low half first).
    static void addBlockStart(std::uint64_t& word, const std::uint64_t& start) {
        std::uint32_t w[2];
        std::uint32_t s[2];
        std::memcpy(w, &word, sizeof w);
        std::memcpy(s, &start, sizeof s);
        const std::uint32_t low = w[0] + s[0];
        w[1] = w[1] + s[1] + (low < w[0] ? 1u : 0u);
        w[0] = low;
        std::memcpy(&word, w, sizeof w);
    }

    // The schedule and the block-start copy live in the call.
    static void compressBlock(State& frameState, const std::uint8_t* block) {
        std::uint64_t(&state)[8] = frameState.words;
        std::uint64_t schedule[80];
        std::uint64_t blockStart[8];
        const __m64 k = loadMmx(frameState.carry);
        for (std::size_t i = 0; i < 8; ++i) storeMmx(blockStart[i], loadMmx(state[i]));
#define KELVASK_LOAD(t) schedule[t] = sha512common::loadMessageWord(block + 8 * t);
        KELVASK_SHA512_MESSAGE_LOADS(KELVASK_LOAD)
#undef KELVASK_LOAD
#define KELVASK_STEP(t) scheduleStep<t>(schedule, k);
        KELVASK_SHA512_SCHEDULE_STEPS(KELVASK_STEP)
#undef KELVASK_STEP
#define KELVASK_ROUND(a, b, c, d, e, f, g, h, t) \
    round<a, b, c, d, e, f, g, h, t>(state, schedule, k);
        KELVASK_SHA512_ROUNDS(KELVASK_ROUND)
#undef KELVASK_ROUND
        for (std::size_t i = 0; i < 8; ++i) addBlockStart(state[i], blockStart[i]);
    }

    static DigestWords deliver(State& state) {
        return sha512common::deliverHalves<Variant::deliveredHalves>(state.words);
    }
};

using Sha384Mmx = BlockEngine<Sha512MmxEngine<sha512common::Sha384Variant>>;
using Sha512Mmx = BlockEngine<Sha512MmxEngine<sha512common::Sha512Variant>>;
using Sha512_224Mmx = BlockEngine<Sha512MmxEngine<sha512common::Sha512_224Variant>>;
using Sha512_256Mmx = BlockEngine<Sha512MmxEngine<sha512common::Sha512_256Variant>>;
// On 32-bit x86 the windowed SHA-384/512 keeps its choice of engine behind the frame.
static_assert(sizeof(Sha384Mmx::Frame) <= sha512common::frameRoom);
static_assert(sizeof(Sha512Mmx::Frame) <= sha512common::frameRoom);
static_assert(sizeof(Sha512_224Mmx::Frame) <= sha512common::frameRoom);
static_assert(sizeof(Sha512_256Mmx::Frame) <= sha512common::frameRoom);

}  // namespace

DigestWords sha384mmx::digest(const std::uint8_t* data, std::size_t size) {
    return Sha384Mmx::digest(data, size);
}
DigestWords sha512mmx::digest(const std::uint8_t* data, std::size_t size) {
    return Sha512Mmx::digest(data, size);
}

constinit const WindowedDigest sha384mmx::windowed = Sha384Mmx::windowed();
DigestWords sha512_224mmx::digest(const std::uint8_t* data, std::size_t size) {
    return Sha512_224Mmx::digest(data, size);
}
DigestWords sha512_256mmx::digest(const std::uint8_t* data, std::size_t size) {
    return Sha512_256Mmx::digest(data, size);
}

constinit const WindowedDigest sha512mmx::windowed = Sha512Mmx::windowed();
constinit const WindowedDigest sha512_224mmx::windowed = Sha512_224Mmx::windowed();
constinit const WindowedDigest sha512_256mmx::windowed = Sha512_256Mmx::windowed();

}  // namespace kelvask

#endif

// The block engine frame as the scan uses it: inputs read in place from a
// read-only mapping, sizes at the tail boundaries, bit counts wider than 32
// bits, and no heap use.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVASK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVASK_TEST_ASAN 1
#endif
#endif

namespace {

std::atomic<bool> countingAllocations{false};
std::atomic<int> allocationCount{0};

void noteAllocation() {
    if (countingAllocations.load(std::memory_order_relaxed)) allocationCount.fetch_add(1);
}

}  // namespace

#if defined(KELVASK_TEST_ASAN)
// ASan owns malloc and operator new; its hook sees both.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*,
                                                                  std::size_t),
                                                         void (*)(const volatile void*));
namespace {
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, std::size_t) { noteAllocation(); }, [](const volatile void*) {});
}  // namespace
#else
// The library's other forms of operator new forward to these two; kept out of
// line so the compiler still pairs them with the library's operator delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    noteAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
    noteAllocation();
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
#endif

namespace kelvask {
namespace {

// Every row but CRC-32, which has no blocks.
std::vector<AlgorithmEntry> blockEngines() {
    std::vector<AlgorithmEntry> out;
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (test::suffixOf(entry) != "crc32") out.push_back(entry);
    }
    return out;
}

const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Anonymous mapping of zero bytes, read-only unless asked otherwise.
class Mapping {
  public:
    explicit Mapping(std::size_t size, int protection = PROT_READ)
        : size_(size),
          base_(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                     0)) {}
    ~Mapping() {
        if (valid()) munmap(base_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool valid() const { return base_ != MAP_FAILED; }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(base_); }

  private:
    std::size_t size_;
    void* base_;
};

// Input bytes in a read-only page run fenced by inaccessible pages, placed
// either flush against the page before or against the page after, so any
// read outside the range or any write faults.
class FencedInput {
  public:
    FencedInput(const std::vector<std::uint8_t>& content, bool flushWithEnd)
        : dataPages_((content.size() + pageSize - 1) / pageSize + 1),
          mapping_((dataPages_ + 2) * pageSize, PROT_READ | PROT_WRITE) {
        if (!mapping_.valid()) return;
        std::uint8_t* first = mapping_.bytes() + pageSize;
        data_ = flushWithEnd ? first + dataPages_ * pageSize - content.size() : first;
        if (!content.empty()) std::memcpy(data_, content.data(), content.size());
        ready_ = mprotect(mapping_.bytes(), pageSize, PROT_NONE) == 0 &&
                 mprotect(first, dataPages_ * pageSize, PROT_READ) == 0 &&
                 mprotect(first + dataPages_ * pageSize, pageSize, PROT_NONE) == 0;
    }
    bool ready() const { return ready_; }
    const std::uint8_t* data() const { return data_; }

  private:
    std::size_t dataPages_;
    Mapping mapping_;
    std::uint8_t* data_ = nullptr;
    bool ready_ = false;
};

TEST(BlockFrame, TailBoundariesReadOnlyTheInputInPlace) {
    // Around the 56/64 and 112/128 thresholds, and one and two blocks on.
    const std::size_t sizes[] = {0,   1,   55,  56,  63,  64,  65,  111, 112,
                                 127, 128, 183, 184, 239, 240, 255, 256, 257};
    const std::vector<std::uint8_t> content = test::randomBytes(256 + 1, 7);
    for (const AlgorithmEntry& entry : blockEngines()) {
        for (std::size_t size : sizes) {
            const std::vector<std::uint8_t> input(content.begin(), content.begin() + size);
            const std::string expected = test::oracleDigest(entry, input.data(), size);
            for (bool flushWithEnd : {false, true}) {
                const FencedInput fenced(input, flushWithEnd);
                ASSERT_TRUE(fenced.ready());
                EXPECT_EQ(test::hexOf(entry, fenced.data(), size), expected)
                    << entry.displayName << " size " << size
                    << (flushWithEnd ? " at page end" : " at page start");
            }
        }
    }
}

class LargeInput : public ::testing::TestWithParam<AlgorithmEntry> {};

// 2^29 + 5 bytes: the bit count is 2^32 + 40, so a frame that dropped its
// high half would still agree on every block and differ only in the length.
// One case per engine, since each takes a while in unoptimised builds.
TEST_P(LargeInput, BitCountAbove32Bits) {
    const std::size_t size = (std::size_t{1} << 29) + 5;
    const Mapping zeros(size);
    ASSERT_TRUE(zeros.valid());
    EXPECT_EQ(test::hexOf(GetParam(), zeros.bytes(), size),
              test::oracleDigest(GetParam(), zeros.bytes(), size));
}

INSTANTIATE_TEST_SUITE_P(BlockEngines, LargeInput, ::testing::ValuesIn(blockEngines()),
                         test::SuffixName());

// Files of 4 GiB and more on 64-bit builds: the size and the block count must
// not be cut to 32 bits anywhere on the way.
TEST(BlockFrame, InputAbove4GiB) {
#if defined(KELVASK_TEST_ASAN)
    GTEST_SKIP() << "takes minutes under AddressSanitizer";
#endif
    if constexpr (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "32-bit build";
    } else {
        const std::size_t size = (std::size_t{1} << 32) + 3;
        const Mapping zeros(size);
        ASSERT_TRUE(zeros.valid());
        const AlgorithmEntry& sha1 = test::entryFor("sha160");
        EXPECT_EQ(test::hexOf(sha1, zeros.bytes(), size),
                  test::oracleDigest(sha1, zeros.bytes(), size));
    }
}

TEST(BlockFrame, NoHeapAllocation) {
    const std::vector<std::uint8_t> input = test::randomBytes(1000, 3);

    // The hook itself must see an allocation, or the check below is empty.
    allocationCount = 0;
    countingAllocations = true;
    void* volatile probe = std::malloc(16);
    std::free(probe);
    void* volatile object = ::operator new(16);
    ::operator delete(object);
    countingAllocations = false;
    ASSERT_GE(allocationCount.load(), 1);

    for (const AlgorithmEntry& entry : algorithmTable) {
        for (std::size_t size : {std::size_t{0}, std::size_t{55}, std::size_t{200}, input.size()}) {
            allocationCount = 0;
            countingAllocations = true;
            const test::DigestText text = test::computeDigestText(entry, input.data(), size);
            countingAllocations = false;
            EXPECT_EQ(allocationCount.load(), 0) << entry.displayName << " size " << size;
            EXPECT_GT(text.length, 0u);
        }
        // In windows, with the state in a context on the caller's stack.
        const WindowedDigest& windowed = *entry.windowed;
        const std::size_t fed = 512 / windowed.blockSize * windowed.blockSize;
        DigestContext context;
        allocationCount = 0;
        countingAllocations = true;
        windowed.begin(context);
        windowed.feed(context, input.data(), fed);
        const DigestWords words =
            windowed.finish(context, input.data() + fed, input.size() - fed, input.size());
        countingAllocations = false;
        EXPECT_EQ(allocationCount.load(), 0) << entry.displayName << " in windows";
        EXPECT_EQ(test::wordsHex(words), test::wordsHex(entry.digest(input.data(), input.size())))
            << entry.displayName;
    }
}

}  // namespace
}  // namespace kelvask

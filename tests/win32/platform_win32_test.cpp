// The KERNEL32 platform layer and a scan through it, on a real 32-bit build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "digest_test_support.h"
#include "platform/platform.h"
#include "scan/algorithm_table.h"
#include "scan/input_digest.h"
#include "scan/scan_worker.h"
#include "win32_test_support.h"

namespace kelvask {
namespace {

using platform::calls;
using platform::FileHandle;
using platform::invalidFile;
using test::TempDir;

// This layer opens inputs by path; the enumeration's handle is not needed.
FileHandle openByPath(const std::string& path) {
    const platform::DirectoryEntry entry{platform::EntryKind::file, ""};
    return calls.openInput(platform::invalidDirectory, entry, path.c_str()).file;
}

FileHandle createByPath(const std::string& path) {
    return calls.createListing(platform::invalidDirectory, "", path.c_str());
}

std::uint64_t sizeOf(const std::string& path) {
    const platform::DirectoryEntry entry{platform::EntryKind::file, ""};
    const platform::InputFile input =
        calls.openInput(platform::invalidDirectory, entry, path.c_str());
    if (input.file != invalidFile) calls.closeFile(input.file);
    return input.size;
}

std::uint64_t sizeOf(FileHandle file) {
    DWORD high = 0;
    const DWORD low =
        GetFileSize(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file)), &high);
    return (std::uint64_t{high} << 32) | low;
}

std::string sizedPattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST(Win32Files, ListingIsExclusiveAndStartsEmpty) {
    TempDir dir;
    dir.write("kelvask.crc32", "an earlier listing");
    const FileHandle listing = createByPath(dir / "kelvask.crc32");
    ASSERT_NE(listing, invalidFile);
    EXPECT_EQ(sizeOf(listing), 0u);

    // Share mode 0: nobody, the scan included, opens it while it is held.
    EXPECT_EQ(openByPath(dir / "kelvask.crc32"), invalidFile);
    EXPECT_EQ(createByPath(dir / "kelvask.crc32"), invalidFile);
    EXPECT_EQ(CreateFileA((dir / "kelvask.crc32").c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    calls.closeFile(listing);

    const FileHandle input = openByPath(dir / "kelvask.crc32");
    EXPECT_NE(input, invalidFile);
    calls.closeFile(input);
}

TEST(Win32Files, HeldInputIsRefusedAndLeftUntouched) {
    TempDir dir;
    dir.write("kelvask.md5", "keep me");
    const FileHandle input = openByPath(dir / "kelvask.md5");
    ASSERT_NE(input, invalidFile);
    EXPECT_EQ(openByPath(dir / "kelvask.md5"), invalidFile);
    // A listing that cannot be had must not be truncated on the way.
    EXPECT_EQ(createByPath(dir / "kelvask.md5"), invalidFile);
    calls.closeFile(input);
    EXPECT_EQ(test::readFile(dir / "kelvask.md5"), "keep me");
}

TEST(Win32Files, ListingNameWithOtherNamesLeavesThemTheirBytes) {
    TempDir dir;
    dir.write("report.txt", "quarterly figures");
    ASSERT_TRUE(
        CreateHardLinkA((dir / "kelvask.sha160").c_str(), (dir / "report.txt").c_str(), nullptr));
    // Held: nothing changes.
    const FileHandle held = openByPath(dir / "report.txt");
    ASSERT_NE(held, invalidFile);
    EXPECT_EQ(createByPath(dir / "kelvask.sha160"), invalidFile);
    calls.closeFile(held);
    EXPECT_EQ(test::readFile(dir / "kelvask.sha160"), "quarterly figures");

    const FileHandle listing = createByPath(dir / "kelvask.sha160");
    ASSERT_NE(listing, invalidFile);
    ASSERT_TRUE(calls.writeAll(listing, "listing", 7));
    calls.closeFile(listing);
    EXPECT_EQ(test::readFile(dir / "report.txt"), "quarterly figures");
    EXPECT_EQ(test::readFile(dir / "kelvask.sha160"), "listing");
}

TEST(Win32Files, OpenInputRefusesWhatIsNotAFileOnDisk) {
    TempDir dir;
    dir.makeDirectory("sub");
    for (const char* name : {"sub", "missing", "NUL", "CON"}) {
        const FileHandle input = openByPath(dir / name);
        EXPECT_EQ(input, invalidFile) << name;
        if (input != invalidFile) calls.closeFile(input);
    }
}

TEST(Win32Files, WrittenBytesComeBackThroughTheMapping) {
    TempDir dir;
    const std::string bytes = sizedPattern(70001);
    const FileHandle listing = createByPath(dir / "data");
    ASSERT_NE(listing, invalidFile);
    ASSERT_TRUE(calls.writeAll(listing, bytes.data(), 65536));
    ASSERT_TRUE(calls.writeAll(listing, bytes.data() + 65536, bytes.size() - 65536));
    calls.closeFile(listing);

    const FileHandle input = openByPath(dir / "data");
    ASSERT_NE(input, invalidFile);
    ASSERT_EQ(sizeOf(input), bytes.size());
    platform::MappedView view{};
    ASSERT_TRUE(calls.mapView(input, bytes.size(), platform::MapUse::whole, &view));
    EXPECT_EQ(std::memcmp(view.data, bytes.data(), bytes.size()), 0);
    calls.unmapView(&view);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.mapping, 0);
    // More than the file holds is refused rather than faulting later.
    EXPECT_FALSE(calls.mapView(input, bytes.size() + 4096, platform::MapUse::whole, &view));

    // Ranges at any offset, on either side of the 64 KiB granularity.
    const std::pair<std::uint64_t, std::size_t> ranges[] = {
        {0, 1}, {1, 65535}, {65535, 2}, {65536, 4465}, {70000, 1}, {4097, bytes.size() - 4097}};
    for (const auto& [offset, size] : ranges) {
        ASSERT_TRUE(calls.mapRange(input, offset, size, &view)) << offset;
        EXPECT_EQ(view.size, size);
        EXPECT_EQ(std::memcmp(view.data, bytes.data() + offset, size), 0) << offset;
        calls.unmapView(&view);
        EXPECT_EQ(view.data, nullptr);
    }
    EXPECT_FALSE(calls.mapRange(input, 65536, bytes.size() - 65535, &view));
    EXPECT_FALSE(calls.mapRange(input, bytes.size() + 1, 1, &view));
    calls.closeFile(input);

    dir.write("empty", "");
    EXPECT_EQ(sizeOf(dir / "empty"), 0u);
}

TEST(Win32Files, TruncateToCutsAndMovesThePosition) {
    TempDir dir;
    const FileHandle listing = createByPath(dir / "out");
    ASSERT_NE(listing, invalidFile);
    ASSERT_TRUE(calls.writeAll(listing, "0123456789", 10));
    ASSERT_TRUE(calls.truncateTo(listing, 4));
    ASSERT_TRUE(calls.writeAll(listing, "XY", 2));
    calls.closeFile(listing);
    EXPECT_EQ(test::readFile(dir / "out"), "0123XY");
}

TEST(Win32Files, SizeAndViewsAbove4GiB) {
    TempDir dir;
    const HANDLE file = CreateFileA((dir / "huge").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LONG high = 1;
    SetFilePointer(file, 5, &high, FILE_BEGIN);
    const bool extended = SetEndOfFile(file) != FALSE;
    CloseHandle(file);
    if (!extended) GTEST_SKIP() << "no room for a sparse 4 GiB file";

    EXPECT_EQ(sizeOf(dir / "huge"), 0x100000005ull);

    // Views past 4 GiB, where the offset's high half counts.
    dir.write("huge", "");
    const HANDLE again = CreateFileA((dir / "huge").c_str(), GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    high = 1;
    SetFilePointer(again, 2, &high, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(again, "xyz", 3, &written, nullptr);
    CloseHandle(again);
    const FileHandle input = openByPath(dir / "huge");
    ASSERT_NE(input, invalidFile);
    platform::MappedView view{};
    ASSERT_TRUE(calls.mapRange(input, 0xFFFFFFFFull, 6, &view));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.size),
              std::string("\0\0\0xyz", 6));
    calls.unmapView(&view);
    EXPECT_FALSE(calls.mapRange(input, 0x100000003ull, 3, &view));
    calls.closeFile(input);
}

TEST(Win32Files, EnumerationGivesNamesAndTheDirectoryFlag) {
    TempDir dir;
    dir.write("a.txt", "a");
    dir.write(".profile", "");
    dir.write("..x", "");
    dir.makeDirectory("sub");
    SetFileAttributesA((dir / "a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    std::map<std::string, bool> seen;
    platform::DirectoryEntry entry{};
    const platform::DirectoryHandle directory = calls.openDirectory(dir.path().c_str());
    ASSERT_NE(directory, platform::invalidDirectory);
    while (calls.nextEntry(directory, &entry) == platform::NextEntry::entry) {
        seen[entry.name] = entry.kind == platform::EntryKind::directory;
    }
    calls.closeDirectory(directory);
    SetFileAttributesA((dir / "a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);

    const std::map<std::string, bool> expected = {{".", true},      {"..", true},
                                                  {"..x", false},   {".profile", false},
                                                  {"a.txt", false}, {"sub", true}};
    EXPECT_EQ(seen, expected);
    // This layer enumerates by path: a missing directory shows at the first
    // entry, as a failure rather than an empty directory.
    const platform::DirectoryHandle missing = calls.openDirectory((dir / "missing").c_str());
    ASSERT_NE(missing, platform::invalidDirectory);
    EXPECT_EQ(calls.nextEntry(missing, &entry), platform::NextEntry::failed);
    calls.closeDirectory(missing);
}

TEST(Win32Process, CurrentDirectoryHonoursTheLimit) {
    char expected[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof expected, expected);
    ASSERT_GT(length, 0u);

    char buffer[MAX_PATH + 1];
    ASSERT_TRUE(calls.currentDirectory(buffer, length + 1));
    EXPECT_STREQ(buffer, expected);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(calls.currentDirectory(buffer, length));
    EXPECT_STREQ(buffer, "");
}

TEST(Win32Process, StartThreadRunsEveryEntry) {
    // More starts than the hand-over table has slots, some threads still
    // blocked while the next ones start.
    static std::atomic<int> ran{0};
    const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto body = [](void* event) {
        WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
        ++ran;
    };
    ran = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(calls.startThread(body, release)) << i;
        Sleep(1);
    }
    SetEvent(release);
    for (int i = 0; i < 500 && ran < 20; ++i) Sleep(10);
    EXPECT_EQ(ran.load(), 20);
    CloseHandle(release);
}

void raisePageError(void*) {
#if defined(__MMX__)
    // Leave the x87 unit in MMX state, as the SHA-512 engines do mid-block.
    __asm__ __volatile__("pxor %%mm0, %%mm0" ::: "mm0");
#endif
    const ULONG_PTR info[3] = {0, 0x1000, 0xC000000E};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, info);
}

TEST(Win32Guard, PageErrorEndsTheBodyOnly) {
    int ran = 0;
    EXPECT_EQ(calls.runGuarded(raisePageError, nullptr), platform::Guarded::pageLost);
    EXPECT_EQ(calls.runGuarded([](void* count) { ++*static_cast<int*>(count); }, &ran),
              platform::Guarded::finished);
    EXPECT_EQ(ran, 1);
    // Floating point must work again after a fault in MMX code.
    volatile double half = 0.5;
    EXPECT_EQ(half * 6.0, 3.0);
    EXPECT_EQ(calls.runGuarded(raisePageError, nullptr), platform::Guarded::pageLost);
}

// A fault that is not a lost page must reach the next handler: here one of the
// test's own, which steps out of the body as the guard would.
std::jmp_buf testJump;
std::atomic<bool> testHandlerSaw{false};

[[noreturn]] void leaveToTest() {
    std::longjmp(testJump, 1);
}

LONG CALLBACK testHandler(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    testHandlerSaw = true;
    CONTEXT* context = info->ContextRecord;
    DWORD stack = ((context->Esp - 64) & ~DWORD{15}) - sizeof(DWORD);
    *reinterpret_cast<DWORD*>(stack) = 0;
    context->Esp = stack;
    context->Eip = reinterpret_cast<DWORD>(&leaveToTest);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(Win32Guard, OtherFaultsAreNotSwallowed) {
    calls.runGuarded([](void*) {}, nullptr);  // the guard's handler is in place first
    const PVOID handler = AddVectoredExceptionHandler(0, testHandler);
    testHandlerSaw = false;
    bool returned = false;
    if (setjmp(testJump) == 0) {
        calls.runGuarded(
            [](void*) {
                // Nothing is mapped at the first page.
                volatile std::uintptr_t nowhere = 16;
                (void)*reinterpret_cast<volatile const int*>(nowhere);
            },
            nullptr);
        returned = true;
    }
    RemoveVectoredExceptionHandler(handler);
    EXPECT_TRUE(testHandlerSaw.load());
    EXPECT_FALSE(returned);
    // The guard still works after a foreign handler took a fault out of it.
    EXPECT_EQ(calls.runGuarded([](void*) {}, nullptr), platform::Guarded::finished);
}

// Under Wine a Unix program can cut the file short behind the Windows share
// mode, as a vanished network or removable medium would.
bool cutShortBehindOurBack(const std::string& path, unsigned keep) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (unixName == nullptr || dosName == nullptr) return false;
    WCHAR widePath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH);
    const char* unixPath = unixName(widePath);
    const WCHAR* truncateProgram = dosName("/usr/bin/truncate");
    if (unixPath == nullptr || truncateProgram == nullptr) return false;
    char program[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, truncateProgram, -1, program, MAX_PATH, nullptr, nullptr);
    std::string command = "truncate -s " + std::to_string(keep) + " \"" + unixPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    return true;
}

bool waitForSize(FileHandle file, std::uint64_t wanted) {
    for (int i = 0; i < 500; ++i) {
        if (sizeOf(file) == wanted) return true;
        Sleep(10);
    }
    return false;
}

TEST(Win32Guard, CutShortMappedFileUnderWine) {
    if (!test::runningUnderWine()) GTEST_SKIP() << "needs Wine to cut the file short";
    TempDir dir;
    dir.write("cut", sizedPattern(256 * 1024));
    const FileHandle input = openByPath(dir / "cut");
    ASSERT_NE(input, invalidFile);
    platform::MappedView view{};
    ASSERT_TRUE(calls.mapView(input, 256 * 1024, platform::MapUse::whole, &view));
    ASSERT_TRUE(cutShortBehindOurBack(dir / "cut", 4096));
    ASSERT_TRUE(waitForSize(input, 4096));

    struct Job {
        const platform::MappedView* view;
        unsigned sum;
    } job{&view, 0};
    EXPECT_EQ(calls.runGuarded(
                  [](void* context) {
                      Job& job = *static_cast<Job*>(context);
                      for (std::size_t at = 0; at < job.view->size; at += 4096)
                          job.sum += job.view->data[at];
                  },
                  &job),
              platform::Guarded::pageLost);
    calls.unmapView(&view);
    calls.closeFile(input);
}

// --- A scan through this layer -------------------------------------------

std::atomic<std::uint32_t> fullPathOff{0};
std::atomic<std::uint32_t> fullPathOn{1};

std::vector<std::string> scan(const std::string& directory, const std::string& suffix,
                              const std::atomic<std::uint32_t>& fullPath,
                              std::size_t digestWindow = defaultDigestWindow) {
    static ScanRequest request;
    test::CollectingSink sink;
    EXPECT_TRUE(setWorkingDirectory(request, directory.c_str()));
    request.entry = &test::entryFor(suffix);
    request.fullPathOption = &fullPath;
    request.progress = &sink;
    request.limits.window = digestWindow;
    // Small inputs mapped too, so the mapped path is the one under test.
    request.limits.readLimit = 0;
    runScan(request);
    EXPECT_EQ(sink.finished, 1);
    return sink.lines;
}

void expectTimingLast(std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    unsigned seconds = 0, millis = 0;
    char tail[16] = {};
    EXPECT_EQ(std::sscanf(lines.back().c_str(), "********** Computation time : %u.%3u %15s",
                          &seconds, &millis, tail),
              3)
        << lines.back();
    EXPECT_STREQ(tail, "seconds");
    lines.pop_back();
}

ULONGLONG ticksOf(const SYSTEMTIME& time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return (ULONGLONG{file.dwHighDateTime} << 32) | file.dwLowDateTime;
}

TEST(Win32Scan, Crc32ListingBytes) {
    TempDir dir;
    dir.write("123", "123456789");
    dir.write("empty", "");
    dir.makeDirectory("sub");

    SYSTEMTIME before{}, after{};
    GetLocalTime(&before);
    before.wMilliseconds = 0;
    std::vector<std::string> lines = scan(dir.path(), "crc32", fullPathOff);
    GetLocalTime(&after);

    expectTimingLast(lines);
    const std::vector<std::string> expectedLog = {"********** Computing...", "adding...123",
                                                  "adding...empty",          "fail...kelvask.crc32",
                                                  "skip directory...sub",    "********** Done :)"};
    EXPECT_EQ(lines, expectedLog);

    const std::string listing = test::readFile(dir / "kelvask.crc32");
    ASSERT_GE(listing.size(), 77u);
    // The stamp is the local time between the two readings, zero-padded.
    SYSTEMTIME stamp{};
    ASSERT_EQ(std::sscanf(listing.c_str() + 47, "// (%2hu/%2hu/%4hu %2hu:%2hu:%2hu)", &stamp.wMonth,
                          &stamp.wDay, &stamp.wYear, &stamp.wHour, &stamp.wMinute, &stamp.wSecond),
              6)
        << listing.substr(0, 77);
    char header[80];
    std::snprintf(header, sizeof header,
                  "//\r\n// This file was created by kelvask v1.50\r\n// (%02u/%02u/%04u "
                  "%02u:%02u:%02u)\r\n//\r\n",
                  stamp.wMonth, stamp.wDay, stamp.wYear, stamp.wHour, stamp.wMinute, stamp.wSecond);
    EXPECT_EQ(listing.substr(0, 77), header);
    EXPECT_LE(ticksOf(before), ticksOf(stamp));
    EXPECT_LE(ticksOf(stamp), ticksOf(after));

    EXPECT_EQ(listing.substr(77), "123\r\nCBF43926\r\nempty\r\n00000000\r\n");
}

TEST(Win32Scan, FullPathNameLines) {
    TempDir dir;
    dir.write("abc", "abc");
    std::vector<std::string> lines = scan(dir.path(), "md5", fullPathOn);
    expectTimingLast(lines);
    EXPECT_EQ(lines.at(1), "adding...abc");  // the log keeps the bare name
    const std::string listing = test::readFile(dir / "kelvask.md5");
    EXPECT_EQ(listing.substr(77), dir / "abc" + "\r\n900150983CD24FB0D6963F7D28E17F72\r\n");
}

// Read in windows (SHA-384 and SHA-512 on the engine this level takes),
// every listing is the one read whole gives.
TEST(Win32Scan, ListingIsTheSameReadInWindows) {
    TempDir dir;
    dir.write("f4095", sizedPattern(4095));
    dir.write("f8193", sizedPattern(8193));
    dir.write("f100000", sizedPattern(100000));
    for (const AlgorithmEntry& entry : algorithmTable) {
        const std::string suffix = std::string(entry.listingFileName).substr(8);
        scan(dir.path(), suffix, fullPathOff);
        const std::string whole = test::readFile(dir / entry.listingFileName);
        ASSERT_GT(whole.size(), 77u + 3 * 12) << entry.displayName;
        scan(dir.path(), suffix, fullPathOff, 8192);
        EXPECT_EQ(test::readFile(dir / entry.listingFileName).substr(77), whole.substr(77))
            << entry.displayName;
        DeleteFileA((dir / entry.listingFileName).c_str());
    }
}

TEST(Win32Scan, MissingDirectoryGivesTheOneErrorLine) {
    TempDir dir;
    const std::vector<std::string> lines = scan(dir / "missing", "crc32", fullPathOff);
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR : Can't create output file, aborted"});
}

// Takes the address space in reservations of 1 GiB, then halves down to
// 128 MiB, and gives one of 128 MiB back: room for 64 MiB views, none for a
// view of 384 MiB (the free stretches beside the one given back are smaller
// than 128 MiB each). What a 32-bit program meets with a file of a few GiB.
// Released when it goes.
class AddressSpaceSqueeze {
  public:
    AddressSpaceSqueeze() {
        for (std::size_t size = std::size_t{1} << 30; size >= (std::size_t{128} << 20); size /= 2) {
            while (count_ < std::size(reserved_)) {
                void* reserved = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (reserved == nullptr) break;
                reserved_[count_++] = reserved;
            }
        }
        if (count_ > 0) VirtualFree(reserved_[--count_], 0, MEM_RELEASE);
    }
    ~AddressSpaceSqueeze() {
        for (std::size_t i = 0; i < count_; ++i) VirtualFree(reserved_[i], 0, MEM_RELEASE);
    }
    AddressSpaceSqueeze(const AddressSpaceSqueeze&) = delete;
    AddressSpaceSqueeze& operator=(const AddressSpaceSqueeze&) = delete;

  private:
    void* reserved_[64] = {};
    std::size_t count_ = 0;
};

// A file larger than any view the address space leaves room for is read a
// bounded view at a time. The views are real here, not a forced failure.
TEST(Win32Scan, FileAboveTheMappableSizeIsDigestedInViews) {
    TempDir dir;
    dir.write("a", "abc");
    // "abc", a hole of 400 MiB, "xyz". Expected value from Python's zlib.
    const HANDLE file = CreateFileA((dir / "large").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, "abc", 3, &written, nullptr);
    SetFilePointer(file, (400 << 20) + 3, nullptr, FILE_BEGIN);
    WriteFile(file, "xyz", 3, &written, nullptr);
    CloseHandle(file);

    std::vector<std::string> lines;
    {
        const AddressSpaceSqueeze squeeze;
        lines = scan(dir.path(), "crc32", fullPathOff);
    }
    expectTimingLast(lines);
    const std::vector<std::string> expectedLog = {"********** Computing...", "adding...a",
                                                  "fail...kelvask.crc32", "adding...large",
                                                  "********** Done :)"};
    EXPECT_EQ(lines, expectedLog);
    EXPECT_EQ(test::readFile(dir / "kelvask.crc32").substr(77),
              "a\r\n352441C2\r\nlarge\r\nE71D71DB\r\n");
}

// The same views for what maps whole here, forced with a small limit: every
// algorithm (SHA-384/512 on this level's engine) gives the one-call digest,
// whichever side of the 64 KiB granularity a view starts.
std::string digestInViews(const AlgorithmEntry& entry, const std::string& path,
                          std::size_t viewLimit) {
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input =
        calls.openInput(platform::invalidDirectory, unlisted, path.c_str());
    EXPECT_NE(input.file, invalidFile) << path;
    if (input.file == invalidFile) return {};
    calls.mapView = [](FileHandle, std::size_t, platform::MapUse, platform::MappedView*) {
        return false;
    };
    static DigestWorkspace workspace;
    DigestLimits limits;
    limits.window = 4096;
    limits.viewLimit = viewLimit;
    DigestWords words{};
    const bool read = digestMappedInput(workspace, entry, input, limits, words);
    calls.mapView = platform::nativeCalls.mapView;
    calls.closeFile(input.file);
    char text[129];
    return read ? std::string(text, entry.renderDigest(words, text)) : std::string("failed");
}

TEST(Win32Scan, InputThatCannotBeMappedWholeIsReadInViews) {
    TempDir dir;
    const std::string bytes = sizedPattern(200000);
    for (const std::size_t size : {1u, 8191u, 8192u, 8193u, 8192u + 112u, 65536u + 100u, 200000u}) {
        dir.write("f", bytes.substr(0, size));
        for (const AlgorithmEntry& entry : algorithmTable) {
            const DigestText whole =
                computeDigestText(entry, reinterpret_cast<const std::uint8_t*>(bytes.data()), size);
            const std::string expected(whole.text, whole.length);
            EXPECT_EQ(digestInViews(entry, dir / "f", 8192), expected)
                << entry.displayName << " size " << size;
        }
    }
}

// The scan's own recovery from a lost page: the file leaves nothing in the
// listing and the next file is digested as usual.
TEST(Win32Scan, CutShortFileLeavesNoRecordUnderWine) {
    if (!test::runningUnderWine()) GTEST_SKIP() << "needs Wine to cut the file short";
    TempDir dir;
    dir.write("a", "abc");
    dir.write("b-cut", sizedPattern(512 * 1024));
    dir.write("c", "abc");
    static std::string cutPath;
    cutPath = dir / "b-cut";

    static decltype(calls.mapView) realMapView;
    realMapView = calls.mapView;
    calls.mapView = [](FileHandle file, std::size_t size, platform::MapUse use,
                       platform::MappedView* view) {
        if (!realMapView(file, size, use, view)) return false;
        if (size == 512 * 1024 && cutShortBehindOurBack(cutPath, 100)) waitForSize(file, 100);
        return true;
    };
    std::vector<std::string> lines = scan(dir.path(), "sha512", fullPathOff);
    calls.mapView = platform::nativeCalls.mapView;

    expectTimingLast(lines);
    const std::vector<std::string> expectedLog = {
        "********** Computing...", "adding...a",        "fail...b-cut", "adding...c",
        "fail...kelvask.sha512",   "********** Done :)"};
    EXPECT_EQ(lines, expectedLog);
    const std::string abc512 =
        "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
        "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F";
    EXPECT_EQ(test::readFile(dir / "kelvask.sha512").substr(77),
              "a\r\n" + abc512 + "\r\nc\r\n" + abc512 + "\r\n");
}

// Cut short by another program between two views: the next view is refused
// (it passes the new end), or the lost pages of the view held are caught.
TEST(Win32Scan, FileCutShortBetweenViewsGivesNoDigestUnderWine) {
    if (!test::runningUnderWine()) GTEST_SKIP() << "needs Wine to cut the file short";
    TempDir dir;
    static std::string cutPath;
    static int views;
    static int cutAfter;
    cutPath = dir / "cut";
    calls.mapRange = [](FileHandle file, std::uint64_t offset, std::size_t size,
                        platform::MappedView* view) {
        if (!platform::nativeCalls.mapRange(file, offset, size, view)) return false;
        if (++views == cutAfter && cutShortBehindOurBack(cutPath, 9000)) waitForSize(file, 9000);
        return true;
    };
    for (const int after : {1, 2}) {
        dir.write("cut", sizedPattern(40000));
        views = 0;
        cutAfter = after;
        EXPECT_EQ(digestInViews(test::entryFor("sha512"), dir / "cut", 8192), "failed") << after;
        EXPECT_EQ(views, after);
    }
    calls.mapRange = platform::nativeCalls.mapRange;
}

}  // namespace
}  // namespace kelvask

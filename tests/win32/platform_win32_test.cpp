// The KERNEL32 platform layer and a scan through it, on a real 32-bit build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/commands.h"
#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "core/scan/scan_worker.h"
#include "digest_test_support.h"
#include "platform/platform.h"
#include "read_queue.h"
#include "win32_test_support.h"

namespace kelvask {
namespace {

using platform::calls;
using platform::FileHandle;
using platform::invalidFile;
using test::TempDir;

// --- Files, listings and directories -------------------------------------

// The path alone, as kelvask-cli check opens the files of a listing.
FileHandle openByPath(const std::string& path) {
    const platform::DirectoryEntry entry{platform::EntryKind::file, ""};
    return calls.openInput(platform::invalidDirectory, entry, path.c_str()).file;
}

// A directory held for the calls that take one, closed when it goes.
class Held {
  public:
    explicit Held(const std::string& path) : handle_(calls.openDirectory(path.c_str())) {}
    ~Held() {
        if (handle_ != platform::invalidDirectory) calls.closeDirectory(handle_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    platform::DirectoryHandle handle() const { return handle_; }

  private:
    platform::DirectoryHandle handle_;
};

// An entry of the held directory, as a scan opens it.
FileHandle openIn(const Held& held, const std::string& name,
                  platform::EntryKind kind = platform::EntryKind::file) {
    platform::DirectoryEntry entry{kind, ""};
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    return calls.openInput(held.handle(), entry, "path unused").file;
}

FileHandle createIn(const TempDir& dir, const std::string& name) {
    const Held held(dir.path());
    return calls.createListing(held.handle(), name.c_str(), (dir / name).c_str());
}

std::uint64_t sizeOf(const std::string& path) {
    const platform::DirectoryEntry entry{platform::EntryKind::file, ""};
    const platform::InputFile input =
        calls.openInput(platform::invalidDirectory, entry, path.c_str());
    if (input.file != invalidFile) calls.closeInput(input);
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
    const FileHandle listing = createIn(dir, "kelvask.crc32");
    ASSERT_NE(listing, invalidFile);
    EXPECT_EQ(sizeOf(listing), 0u);

    // Share mode 0: nobody, the scan included, opens it while it is held.
    EXPECT_EQ(openByPath(dir / "kelvask.crc32"), invalidFile);
    EXPECT_EQ(createIn(dir, "kelvask.crc32"), invalidFile);
    EXPECT_EQ(CreateFileA((dir / "kelvask.crc32").c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    calls.closeFile(listing);

    const FileHandle input = openByPath(dir / "kelvask.crc32");
    EXPECT_NE(input, invalidFile);
    calls.closeFile(input);
}

TEST(Win32Files, HeldInputKeepsWritersOutButNotOurOtherReaders) {
    TempDir dir;
    dir.write("kelvask.md5", "keep me");
    const FileHandle input = openByPath(dir / "kelvask.md5");
    ASSERT_NE(input, invalidFile);
    // A second worker reading the same file (another name of it) is let in.
    const FileHandle again = openByPath(dir / "kelvask.md5");
    EXPECT_NE(again, invalidFile);
    if (again != invalidFile) calls.closeFile(again);
    // A writer is not, and a listing that cannot be had must not be
    // truncated on the way.
    EXPECT_EQ(CreateFileA((dir / "kelvask.md5").c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(createIn(dir, "kelvask.md5"), invalidFile);
    calls.closeFile(input);
    EXPECT_EQ(test::readFile(dir / "kelvask.md5"), "keep me");
}

TEST(Win32Files, FileOpenForWritingIsRefusedAsInUse) {
    // A copy or download under way, even by a writer that shares everything.
    TempDir dir;
    dir.write("copying", "partial");
    const HANDLE writer = CreateFileA((dir / "copying").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const Held held(dir.path());
    const platform::DirectoryEntry entry{platform::EntryKind::file, "copying"};
    const platform::InputFile input =
        calls.openInput(held.handle(), entry, (dir / "copying").c_str());
    EXPECT_EQ(input.file, invalidFile);
    EXPECT_EQ(input.failure, platform::OpenFailure::inUse);
    CloseHandle(writer);
    const platform::InputFile after =
        calls.openInput(held.handle(), entry, (dir / "copying").c_str());
    EXPECT_NE(after.file, invalidFile);
    if (after.file != invalidFile) calls.closeFile(after.file);
}

TEST(Win32Files, ListingNameWithOtherNamesLeavesThemTheirBytes) {
    TempDir dir;
    dir.write("report.txt", "quarterly figures");
    ASSERT_TRUE(
        CreateHardLinkA((dir / "kelvask.sha160").c_str(), (dir / "report.txt").c_str(), nullptr));
    // Held: nothing changes.
    const FileHandle held = openByPath(dir / "report.txt");
    ASSERT_NE(held, invalidFile);
    EXPECT_EQ(createIn(dir, "kelvask.sha160"), invalidFile);
    calls.closeFile(held);
    EXPECT_EQ(test::readFile(dir / "kelvask.sha160"), "quarterly figures");

    const FileHandle listing = createIn(dir, "kelvask.sha160");
    ASSERT_NE(listing, invalidFile);
    ASSERT_TRUE(calls.writeAll(listing, "listing", 7));
    calls.closeFile(listing);
    EXPECT_EQ(test::readFile(dir / "report.txt"), "quarterly figures");
    EXPECT_EQ(test::readFile(dir / "kelvask.sha160"), "listing");
}

TEST(Win32Files, OpenInputRefusesWhatIsNotAFileOnDisk) {
    TempDir dir;
    dir.makeDirectory("sub");
    dir.write("sub\\inner", "x");
    dir.write("file", "x");
    const auto refused = [](FileHandle input, const std::string& what) {
        EXPECT_EQ(input, invalidFile) << what;
        if (input != invalidFile) calls.closeFile(input);
    };
    for (const char* name : {"sub", "missing", "NUL", "CON"}) refused(openByPath(dir / name), name);
    // In the held directory: a device name is just a missing file there, and
    // a name that is no entry of its own does not lead out of it.
    const Held held(dir.path());
    for (const char* name : {"sub", "missing", "NUL", "CON", "..", ".", "", "sub\\inner",
                             "sub/inner", "file:stream"}) {
        refused(openIn(held, name), std::string("in the held directory: ") + name);
    }
    refused(openIn(held, "file", platform::EntryKind::special), "a special entry");
    refused(openIn(held, "file", platform::EntryKind::directory), "a directory entry");
    const FileHandle file = openIn(held, "file");
    EXPECT_NE(file, invalidFile);
    if (file != invalidFile) calls.closeFile(file);
}

TEST(Win32Files, WrittenBytesComeBackThroughTheMapping) {
    TempDir dir;
    const std::string bytes = sizedPattern(70001);
    const FileHandle listing = createIn(dir, "data");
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

// Reads in flight side by side bring each its own bytes, on an input a scan
// opens (read asynchronously) and one opened by path (synchronously): more
// requests than the queue takes at once, empty ones, two on one input, and
// one past the end, which fails alone.
TEST(Win32Files, QueuedReadsBringEachItsOwnBytes) {
    TempDir dir;
    const std::string bytes = sizedPattern(300000);
    dir.write("data", bytes);
    dir.write("empty", "");
    const Held held(dir.path());
    platform::DirectoryEntry entries[2] = {{platform::EntryKind::file, "data"},
                                           {platform::EntryKind::file, "empty"}};
    platform::OpenRequest opens[2];
    for (int i = 0; i < 2; ++i) {
        opens[i] = platform::OpenRequest{held.handle(), &entries[i], "path unused", 0, {}};
    }
    platform::ReadQueue queue;
    ASSERT_TRUE(calls.openReadQueue(queue));
    calls.openInputs(queue, opens, 2);
    ASSERT_NE(opens[0].input.file, invalidFile);
    ASSERT_NE(opens[1].input.file, invalidFile);
    const platform::DirectoryEntry named{platform::EntryKind::file, ""};
    const platform::InputFile byPath =
        calls.openInput(platform::invalidDirectory, named, (dir / "data").c_str());
    ASSERT_NE(byPath.file, invalidFile);

    constexpr std::size_t count = 40;
    std::vector<std::string> buffers(count);
    platform::ReadRequest reads[count];
    for (std::size_t i = 0; i < count; ++i) {
        const platform::InputFile* input = i % 3 == 2 ? &byPath : &opens[0].input;
        const std::uint64_t offset = i * 7001;
        const std::size_t size = i % 5 == 4 ? 0 : 1 + i * 211;
        buffers[i].assign(size, '\0');
        reads[i] = platform::ReadRequest{input, offset, buffers[i].data(), size, false};
    }
    std::string past(100, '\0');
    reads[count - 1] =
        platform::ReadRequest{&opens[0].input, bytes.size() - 50, past.data(), past.size(), true};
    std::string none;
    reads[count - 2] = platform::ReadRequest{&opens[1].input, 0, none.data(), 0, false};
    calls.readInputs(queue, reads, count);
    EXPECT_TRUE(reads[count - 2].read);
    for (std::size_t i = 0; i + 2 < count; ++i) {
        ASSERT_TRUE(reads[i].read) << i;
        EXPECT_EQ(buffers[i], bytes.substr(reads[i].offset, reads[i].size)) << i;
    }
    EXPECT_FALSE(reads[count - 1].read);

    calls.closeInput(byPath);
    for (const platform::OpenRequest& open : opens) calls.closeInput(open.input);
    calls.closeReadQueue(queue);
}

// An update's new listing goes in place by a rename that replaces a file
// alone, and a copy that could not is removed; a directory at either name is
// left as it is.
TEST(Win32Files, ReplacedOrRemovedListingIsOnlyEverAFile) {
    TempDir dir;
    dir.makeDirectory("directory");
    dir.write("kelvask.crc32", "old");
    const Held held(dir.path());
    for (const char* to : {"directory", "kelvask.crc32"}) {
        dir.write("new", "listing");
        EXPECT_EQ(calls.replaceListing(held.handle(), "new", to, (dir / "new").c_str(),
                                       (dir / to).c_str()),
                  std::string(to) != "directory")
            << to;
    }
    EXPECT_EQ(test::readFile(dir / "kelvask.crc32"), "listing");
    EXPECT_EQ(GetFileAttributesA((dir / "new").c_str()), INVALID_FILE_ATTRIBUTES);

    dir.write("copy", "left over");
    EXPECT_FALSE(calls.removeListing(held.handle(), "directory", (dir / "directory").c_str()));
    EXPECT_TRUE(calls.removeListing(held.handle(), "copy", (dir / "copy").c_str()));
    EXPECT_NE(GetFileAttributesA((dir / "directory").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((dir / "copy").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Files, TruncateToCutsAndMovesThePosition) {
    TempDir dir;
    const FileHandle listing = createIn(dir, "out");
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
    EXPECT_EQ(calls.openDirectory((dir / "missing").c_str()), platform::invalidDirectory);
    EXPECT_EQ(calls.openDirectory((dir / "a.txt").c_str()), platform::invalidDirectory);
}

// The cause of a failure, as kelvask-cli names it: the system's code, set
// where the call failed, also by the native calls and the layer's refusals.
TEST(Win32Files, FailuresLeaveTheSystemsCause) {
    TempDir dir;
    dir.write("file", "f");
    dir.makeDirectory("kelvask.crc32");
    const auto causeOf = [](bool failed) {
        const DWORD error = failed ? static_cast<DWORD>(calls.lastError()) : 0;
        char text[256] = "";
        calls.describeError(platform::SystemError{error}, text, sizeof text);
        const std::string shown = text;
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos) << shown;
        EXPECT_NE(shown.back(), '.') << shown;
        return error;
    };
    const DWORD missing =
        causeOf(calls.openDirectory((dir / "missing").c_str()) == platform::invalidDirectory);
    EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
    EXPECT_EQ(causeOf(calls.openDirectory((dir / "file").c_str()) == platform::invalidDirectory),
              DWORD{ERROR_DIRECTORY});

    const Held held(dir.path());
    const auto subdirectory = [&](const char* name) {
        return calls.openSubdirectory(held.handle(), name, "path unused") ==
               platform::invalidDirectory;
    };
    EXPECT_EQ(causeOf(subdirectory("file")), DWORD{ERROR_DIRECTORY});
    const DWORD gone = causeOf(subdirectory("missing"));
    EXPECT_TRUE(gone == ERROR_FILE_NOT_FOUND || gone == ERROR_PATH_NOT_FOUND) << gone;
    EXPECT_EQ(causeOf(subdirectory("a\\b")), DWORD{ERROR_INVALID_NAME});
    // A directory where the listing goes: what Windows makes of the native
    // status.
    const FileHandle listing =
        calls.createListing(held.handle(), "kelvask.crc32", (dir / "kelvask.crc32").c_str());
    EXPECT_EQ(causeOf(listing == invalidFile), DWORD{ERROR_ACCESS_DENIED});
}

// What kelvask-cli scan asks of a directory it could not open: whether there
// is one at all, and the cause to name if not.
TEST(Win32Files, PathKindTellsWhetherThereIsADirectory) {
    using platform::PathKind;
    TempDir dir;
    dir.write("file", "f");
    dir.makeDirectory("sub");
    const struct {
        std::string path;
        PathKind kind;
    } cases[] = {
        {dir.path(), PathKind::directory},
        {dir / "sub", PathKind::directory},
        {"", PathKind::directory},
        {dir / "file", PathKind::notDirectory},
        {dir / "missing", PathKind::missing},
        {dir / "missing\\deeper", PathKind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(calls.pathKind(c.path.c_str()), c.kind);
        const DWORD cause = static_cast<DWORD>(calls.lastError());
        if (c.kind == PathKind::notDirectory) {
            EXPECT_EQ(cause, DWORD{ERROR_DIRECTORY});
        } else if (c.kind == PathKind::missing) {
            EXPECT_TRUE(cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND) << cause;
        }
    }
}

// --- Working directory and threads ---------------------------------------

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
        ASSERT_TRUE(calls.startThread(body, release, nullptr)) << i;
        Sleep(1);
    }
    SetEvent(release);
    for (int i = 0; i < 500 && ran < 20; ++i) Sleep(10);
    EXPECT_EQ(ran.load(), 20);
    CloseHandle(release);
}

// --- The guard against lost pages ----------------------------------------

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
    const std::string name = test::unixPath(path);
    return !name.empty() &&
           test::runUnix("truncate -s " + std::to_string(keep) + " " + test::shellQuoted(name));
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
    static ScanState state;
    test::CollectingSink sink;
    EXPECT_TRUE(setWorkingDirectory(request, directory.c_str()));
    request.entry = &test::entryFor(suffix);
    request.fullPathOption = &fullPath;
    request.progress = &sink;
    request.limits.window = digestWindow;
    // Small inputs mapped too, so the mapped path is the one under test.
    request.limits.readLimit = 0;
    runScan(state, request);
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
    calls.closeInput(input);
    char text[129];
    return read ? std::string(text, entry.renderDigest(words, text)) : std::string("failed");
}

TEST(Win32Scan, InputThatCannotBeMappedWholeIsReadInViews) {
    TempDir dir;
    const std::string bytes = sizedPattern(200000);
    for (const std::size_t size : {1u, 8191u, 8192u, 8193u, 8192u + 112u, 65536u + 100u, 200000u}) {
        dir.write("f", bytes.substr(0, size));
        for (const AlgorithmEntry& entry : algorithmTable) {
            const std::string expected = test::hexOf(entry, bytes.substr(0, size));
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

    // Cut once it is open and its size known, before the first read, however
    // the scan then reads it.
    test::readOneCallAtATime();
    calls.openInput = [](platform::DirectoryHandle directory, const platform::DirectoryEntry& entry,
                         const char* path) {
        const platform::InputFile input = platform::nativeCalls.openInput(directory, entry, path);
        if (input.size == 512 * 1024 && cutShortBehindOurBack(cutPath, 100)) {
            waitForSize(input.file, 100);
        }
        return input;
    };
    std::vector<std::string> lines = scan(dir.path(), "sha512", fullPathOff);
    calls.openInput = platform::nativeCalls.openInput;
    calls.openReadQueue = platform::nativeCalls.openReadQueue;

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

// --- Names in any script --------------------------------------------------

// Records of a listing as (name line, digest line) pairs, in any order.
std::multiset<std::pair<std::string, std::string>> recordsOf(const std::string& listing) {
    std::multiset<std::pair<std::string, std::string>> records;
    std::vector<std::string> lines;
    for (std::size_t at = 77; at < listing.size();) {
        const std::size_t end = listing.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(listing.substr(at, end - at));
        at = end + 2;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) records.emplace(lines[i], lines[i + 1]);
    return records;
}

const std::string crcOfAbc = "352441C2";

TEST(Win32Names, NamesInAnyScriptAreListedOpenedAndWrittenAsUtf8) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the manifest's code page is not in force";
    TempDir dir;
    const std::set<std::string> names = {"café au lait.txt", "日本語のファイル.txt",
                                         "Ελληνικά.dat",     "emoji 😀 party.bin",
                                         "Ünïcödé.md",       "plain.txt"};
    for (const std::string& name : names) dir.write(name, "abc");
    {
        const Held held(dir.path());
        std::set<std::string> listed;
        platform::DirectoryEntry entry{};
        while (calls.nextEntry(held.handle(), &entry) == platform::NextEntry::entry) {
            if (entry.name != std::string(".") && entry.name != std::string("..")) {
                listed.insert(entry.name);
                EXPECT_EQ(entry.kind, platform::EntryKind::file) << entry.name;
            }
        }
        EXPECT_EQ(listed, names);
        for (const std::string& name : names) {
            for (const bool inHeld : {true, false}) {
                const FileHandle input = inHeld ? openIn(held, name) : openByPath(dir / name);
                EXPECT_NE(input, invalidFile) << name << (inHeld ? " in the held directory" : "");
                if (input != invalidFile) calls.closeFile(input);
            }
        }
    }
    // The listing holds the names in UTF-8, byte for byte what Linux writes.
    std::vector<std::string> lines = scan(dir.path(), "crc32", fullPathOff);
    expectTimingLast(lines);
    std::multiset<std::pair<std::string, std::string>> expected;
    std::set<std::string> expectedLog = {"********** Computing...", "fail...kelvask.crc32",
                                         "********** Done :)"};
    for (const std::string& name : names) {
        expected.emplace(name, crcOfAbc);
        expectedLog.insert("adding..." + name);
    }
    EXPECT_EQ(recordsOf(test::readFile(dir / "kelvask.crc32")), expected);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expectedLog);
    EXPECT_EQ(lines.size(), expectedLog.size());
}

// 86 whole characters of three bytes: as much of the name as an entry holds.
std::string firstWholeCharacters(const std::string& threeByteCharacter) {
    std::string name;
    for (int i = 0; i < 86; ++i) name += threeByteCharacter;
    return name;
}

TEST(Win32Names, NameLongerThanAnEntryHoldsGivesFail) {
    TempDir dir;
    dir.write("a", "abc");
    // 90 characters of three bytes in UTF-8: 270 bytes, more than the 259 an
    // entry holds. Linux takes no name over 255 bytes (Wine cuts a longer one
    // when it creates it, silently); there a Unix name of 100 bytes that are
    // not UTF-8 stands in, each listed by Wine as U+FFFD, three bytes in
    // UTF-8 too.
    std::wstring wide;
    const int pathUnits = MultiByteToWideChar(CP_ACP, 0, dir.path().c_str(), -1, nullptr, 0);
    wide.resize(static_cast<std::size_t>(pathUnits - 1));
    MultiByteToWideChar(CP_ACP, 0, dir.path().c_str(), -1, wide.data(), pathUnits);
    wide += L"\\" + std::wstring(90, L'\x65E5');
    std::string shown;
    if (!test::runningUnderWine()) {
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        shown = firstWholeCharacters("日");
    } else {
        std::string bytes;
        for (int i = 0; i < 100; ++i) bytes += "\\377";
        ASSERT_TRUE(test::runUnix("cd " + test::shellQuoted(test::unixPath(dir.path())) +
                                  " && touch \"$(printf '" + bytes + "')\""));
        shown = firstWholeCharacters("\xEF\xBF\xBD");
    }
    {
        const Held held(dir.path());
        std::vector<platform::DirectoryEntry> entries;
        platform::DirectoryEntry entry{};
        while (calls.nextEntry(held.handle(), &entry) == platform::NextEntry::entry) {
            if (entry.kind == platform::EntryKind::special) entries.push_back(entry);
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, shown);
        EXPECT_EQ(openIn(held, shown, platform::EntryKind::special), invalidFile);
    }
    // Shown with "fail...", never skipped without a word.
    std::vector<std::string> lines = scan(dir.path(), "crc32", fullPathOff);
    expectTimingLast(lines);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{"********** Computing...", "adding...a", "fail..." + shown,
                                     "fail...kelvask.crc32", "********** Done :)"}));
    EXPECT_EQ(recordsOf(test::readFile(dir / "kelvask.crc32")),
              (std::multiset<std::pair<std::string, std::string>>{{"a", crcOfAbc}}));
}

// A listing written before the manifest holds its names in the system's
// legacy code page; kelvask-cli check opens them by path.
TEST(Win32Names, PathNotInUtf8IsReadInTheLegacyCodePage) {
    char page[8] = {};
    GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, page, sizeof page);
    if (std::string(page) != "1252") GTEST_SKIP() << "legacy code page " << page << ", not 1252";
    TempDir dir;
    dir.makeDirectory("日本");
    dir.write("日本\\café Ünï.txt", "abc");
    // The directory as given in UTF-8, the name from the old listing.
    const FileHandle legacy = openByPath(dir / "日本\\caf\xE9 \xDCn\xEF.txt");
    EXPECT_NE(legacy, invalidFile);
    if (legacy != invalidFile) calls.closeFile(legacy);
    EXPECT_EQ(openByPath(dir / "日本\\caf\xE9-missing.txt"), invalidFile);
}

// --- The held directory ---------------------------------------------------

// Public: the hooks below reach the fixture through a pointer.
class UnixLinkOutside : public ::testing::Test {
  public:
    void SetUp() override {
        if (!test::runningUnderWine()) GTEST_SKIP() << "links made from the Unix side";
        outside.write("secret.txt", "secret");
        tree.write("top.txt", "abc");
        tree.makeDirectory("sub");
        tree.write("sub\\in.txt", "abc");
    }
    // Makes name in the tree a Unix link to the outside directory.
    bool linkOutside(const std::string& name) const {
        return test::runUnix("ln -s " + test::shellQuoted(test::unixPath(outside.path())) + " " +
                             test::shellQuoted(test::unixPath(tree / name)));
    }
    static bool moved(const std::string& from, const std::string& to) {
        return test::runUnix("mv " + test::shellQuoted(test::unixPath(from)) + " " +
                             test::shellQuoted(test::unixPath(to)));
    }

    TempDir outside;
    TempDir tree;
};

TEST_F(UnixLinkOutside, SubdirectoryOpensInsideItsParentNeverThroughALink) {
    ASSERT_TRUE(linkOutside("link"));
    // Wine lists it as a directory that is a reparse point, and opens it as
    // the directory it leads to even when asked for the reparse point.
    EXPECT_EQ(GetFileAttributesA((tree / "link").c_str()),
              DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT});
    const Held held(tree.path());
    const platform::DirectoryHandle sub =
        calls.openSubdirectory(held.handle(), "sub", (tree / "sub").c_str());
    ASSERT_NE(sub, platform::invalidDirectory);
    std::set<std::string> inSub;
    platform::DirectoryEntry entry{};
    while (calls.nextEntry(sub, &entry) == platform::NextEntry::entry) inSub.insert(entry.name);
    EXPECT_EQ(inSub, (std::set<std::string>{".", "..", "in.txt"}));
    calls.closeDirectory(sub);
    for (const char* name : {"link", "missing", "top.txt", "..", ".", "sub\\..", ""}) {
        const platform::DirectoryHandle refused =
            calls.openSubdirectory(held.handle(), name, (tree / name).c_str());
        EXPECT_EQ(refused, platform::invalidDirectory) << name;
        if (refused != platform::invalidDirectory) calls.closeDirectory(refused);
    }
    // A link is no directory to enter, as kelvask-cli scan -r says.
    EXPECT_EQ(calls.openSubdirectory(held.handle(), "link", (tree / "link").c_str()),
              platform::invalidDirectory);
    EXPECT_EQ(static_cast<DWORD>(calls.lastError()), DWORD{ERROR_DIRECTORY});
}

// kelvask-cli scan -r, in-process on this layer: the sub-directory is
// swapped for a link to a directory outside the tree after the parent was
// enumerated and before it is entered.
TEST_F(UnixLinkOutside, RecursiveScanDoesNotFollowASubdirectorySwappedForALink) {
    static const UnixLinkOutside* fixture;
    static bool swapped;
    fixture = this;
    swapped = false;
    calls.openSubdirectory = [](platform::DirectoryHandle parent, const char* name,
                                const char* path) {
        if (!swapped) {
            swapped = moved(fixture->tree / "sub", fixture->tree / "sub-moved") &&
                      fixture->linkOutside("sub");
        }
        return platform::nativeCalls.openSubdirectory(parent, name, path);
    };
    std::string directory = tree.path();
    char quiet[] = "-q";
    char recursive[] = "-r";
    char* arguments[] = {quiet, recursive, directory.data(), nullptr};
    const int status = cli::scanCommand(3, arguments);
    calls.openSubdirectory = platform::nativeCalls.openSubdirectory;

    ASSERT_TRUE(swapped);
    EXPECT_EQ(status, 2);  // reported, not scanned
    EXPECT_FALSE(test::fileExists(outside / "kelvask.crc32"));
    EXPECT_FALSE(test::fileExists(tree / "sub-moved\\kelvask.crc32"));
    EXPECT_EQ(recordsOf(test::readFile(tree / "kelvask.crc32")),
              (std::multiset<std::pair<std::string, std::string>>{{"top.txt", crcOfAbc}}));
}

// The directory is moved away and its path made a link to another while it
// is scanned: the listing is written, and only files are read, where it began.
TEST_F(UnixLinkOutside, ScanStaysInTheDirectoryItStartedIn) {
    static const UnixLinkOutside* fixture;
    static bool swapped;
    static std::atomic<bool> tried;
    fixture = this;
    swapped = false;
    tried = false;
    tree.write("z.txt", "abc");
    test::readOneCallAtATime();
    calls.openInput = [](platform::DirectoryHandle directory, const platform::DirectoryEntry& entry,
                         const char* path) {
        // Once, by whichever worker opens first; the other waits for it in
        // its own open, since the swap is done before this one opens.
        static std::mutex once;
        const std::lock_guard<std::mutex> hold(once);
        if (!tried.exchange(true)) {
            const std::string& top = fixture->tree.path();
            // Windows itself keeps a held directory from being renamed.
            EXPECT_FALSE(MoveFileA(top.c_str(), (top + "-renamed").c_str()));
            const std::string outsideName = test::unixPath(fixture->outside.path());
            swapped = moved(top, top + "-moved") &&
                      test::runUnix("ln -s " + test::shellQuoted(outsideName) + " " +
                                    test::shellQuoted(test::unixPath(top))) &&
                      test::runUnix("printf decoy > " + test::shellQuoted(outsideName + "/z.txt"));
        }
        return platform::nativeCalls.openInput(directory, entry, path);
    };
    std::vector<std::string> lines = scan(tree.path(), "crc32", fullPathOff);
    calls.openInput = platform::nativeCalls.openInput;
    calls.openReadQueue = platform::nativeCalls.openReadQueue;
    ASSERT_TRUE(swapped);
    const std::string moved = tree.path() + "-moved";
    EXPECT_EQ(recordsOf(test::readFile(moved + "\\kelvask.crc32")),
              (std::multiset<std::pair<std::string, std::string>>{{"top.txt", crcOfAbc},
                                                                  {"z.txt", crcOfAbc}}));
    EXPECT_FALSE(test::fileExists(outside / "kelvask.crc32"));
    // Put back for the clean-up.
    test::runUnix("rm " + test::shellQuoted(test::unixPath(tree.path())));
    ASSERT_TRUE(UnixLinkOutside::moved(moved, tree.path()));
}

// Settings are values of HKCU\Software\Kelvask: kept and read back, one
// beside another; a value missing, of another type or too long for the
// caller's buffer is none, and the caller keeps its default.
TEST(Win32Settings, KeptUnderTheUsersKey) {
    const auto& calls = platform::nativeCalls;
    ASSERT_TRUE(calls.writeSetting("test.first", "crc32,md5", 9));
    ASSERT_TRUE(calls.writeSetting("test.second", "", 0));
    char value[16] = {};
    ASSERT_TRUE(calls.readSetting("test.first", value, sizeof value));
    EXPECT_STREQ(value, "crc32,md5");
    ASSERT_TRUE(calls.readSetting("test.second", value, sizeof value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(calls.readSetting("test.first", value, 5));
    EXPECT_FALSE(calls.readSetting("test.none", value, sizeof value));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvask", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExA(key, "test.number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    EXPECT_FALSE(calls.readSetting("test.number", value, sizeof value));
    for (const char* name : {"test.first", "test.second", "test.number"})
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

}  // namespace
}  // namespace kelvask

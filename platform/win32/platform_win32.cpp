// KERNEL32 implementation of the core's platform calls (ANSI entry points).
//
// Share mode 0 on the listing and on every input: a file that someone else
// holds is refused, and the listing cannot be read by its own scan.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "platform/platform.h"

namespace kelvask::platform {
namespace {

HANDLE toHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

FileHandle fromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? invalidFile
                                          : FileHandle{reinterpret_cast<std::intptr_t>(handle)};
}

// An enumeration by search pattern. It starts at the first entry asked for,
// after the listing has been created, so the listing is among its entries.
struct Enumeration {
    volatile LONG busy;
    HANDLE find;  // null until started
    char pattern[MAX_PATH + 3];
};
// One per level of a chain held while descending (a path of 260 bytes names
// at most 130), and one for a scan of its own.
Enumeration enumerations[132];

Enumeration& enumerationOf(DirectoryHandle directory) {
    return *reinterpret_cast<Enumeration*>(static_cast<std::intptr_t>(directory));
}

std::uint32_t tickCount() {
    return GetTickCount();
}

LocalTime localTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// This layer works by path: the directory is not held open.
FileHandle createListing(DirectoryHandle, const char*, const char* path) {
    // CREATE_ALWAYS would empty a file that has other names too (a hard link
    // planted at the listing's name) under all of them: such a name is
    // deleted and the listing created anew, the bytes staying with the other
    // names. Looked at with share mode 0, so a held file is left alone.
    const HANDLE existing =
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool shared = GetFileInformationByHandle(existing, &info) && info.nNumberOfLinks > 1;
        CloseHandle(existing);
        if (shared) {
            if (!DeleteFileA(path)) return invalidFile;
            return fromHandle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    }
    // CREATE_ALWAYS truncates only after the share check has passed, so a
    // listing held elsewhere is left as it was.
    return fromHandle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool writeAll(FileHandle file, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(toHandle(file), next, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        next += written;
        count -= written;
    }
    return true;
}

bool truncateTo(FileHandle file, std::uint64_t length) {
    LONG high = static_cast<LONG>(length >> 32);
    const DWORD low =
        SetFilePointer(toHandle(file), static_cast<LONG>(length & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return SetEndOfFile(toHandle(file)) != FALSE;
}

InputFile openInput(DirectoryHandle, const DirectoryEntry& entry, const char* path) {
    constexpr InputFile refused{invalidFile, 0};
    if (entry.kind == EntryKind::directory || entry.kind == EntryKind::special) return refused;
    if (entry.kind == EntryKind::unknown) {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return refused;
        }
    }
    const HANDLE file =
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refused;
    // A directory entry named like a device (CON, COM1, ...) opens the
    // device; only files on disk are read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return refused;
    }
    // The high part too: a file of 4 GiB or more must not pass for a small one.
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return refused;
    }
    return InputFile{fromHandle(file), (static_cast<std::uint64_t>(high) << 32) | low};
}

bool readInput(const InputFile& input, void* buffer, std::size_t size) {
    auto* next = static_cast<char*>(buffer);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(toHandle(input.file), next, chunk, &got, nullptr) || got == 0) return false;
        next += got;
        size -= got;
    }
    return true;
}

// Share mode 0 keeps every writer out while the input is held, and only
// files on disk are opened: nothing to look at again.
bool unchangedSinceOpened(const InputFile&) {
    return true;
}

// Windows maps a view whole; pages fault in as they are read.
bool mapView(FileHandle file, std::size_t size, MapUse, MappedView* view) {
    const HANDLE mapping =
        CreateFileMappingA(toHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    // Asking for exactly `size` bytes makes a file shorter than expected fail
    // here rather than fault in the digest.
    const void* address = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (address == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    view->data = static_cast<const std::uint8_t*>(address);
    view->size = size;
    view->mapping = reinterpret_cast<std::intptr_t>(mapping);
    view->lead = 0;
    return true;
}

// Views start at multiples of the allocation granularity (64 KiB).
DWORD allocationGranularity() {
    static const DWORD granularity = [] {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        return system.dwAllocationGranularity != 0 ? system.dwAllocationGranularity : 65536;
    }();
    return granularity;
}

bool mapRange(FileHandle file, std::uint64_t offset, std::size_t size, MappedView* view) {
    const std::size_t lead = static_cast<std::size_t>(offset % allocationGranularity());
    if (size > SIZE_MAX - lead) return false;
    // A mapping of the file as it is now: a range past its end (the file
    // shrank since it was opened) fails here instead of faulting later.
    const HANDLE mapping =
        CreateFileMappingA(toHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    const std::uint64_t start = offset - lead;
    const void* address = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                        static_cast<DWORD>(start), lead + size);
    if (address == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    view->data = static_cast<const std::uint8_t*>(address) + lead;
    view->size = size;
    view->mapping = reinterpret_cast<std::intptr_t>(mapping);
    view->lead = lead;
    return true;
}

void moveWindow(const MappedView&, std::size_t, std::size_t) {}

void unmapView(MappedView* view) {
    if (view->data != nullptr) UnmapViewOfFile(view->data - view->lead);
    if (view->mapping != 0) CloseHandle(reinterpret_cast<HANDLE>(view->mapping));
    *view = MappedView{};
}

void closeFile(FileHandle file) {
    CloseHandle(toHandle(file));
}

void copyEntry(const WIN32_FIND_DATAA& found, DirectoryEntry* entry) {
    entry->kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                           : EntryKind::file;
    static_assert(sizeof entry->name == sizeof found.cFileName);
    std::memcpy(entry->name, found.cFileName, sizeof entry->name);
    entry->name[sizeof entry->name - 1] = '\0';
}

DirectoryHandle openDirectory(const char* directory) {
    // The directory, a backslash and "*"; the working directory is at most
    // 258 bytes, and a longer one cannot be enumerated anyway.
    const std::size_t length = std::strlen(directory);
    if (length + 3 > sizeof Enumeration::pattern) return invalidDirectory;
    for (Enumeration& enumeration : enumerations) {
        if (InterlockedCompareExchange(&enumeration.busy, 1, 0) != 0) continue;
        std::memcpy(enumeration.pattern, directory, length);
        std::memcpy(enumeration.pattern + length, "\\*", 3);
        enumeration.find = nullptr;
        return DirectoryHandle{reinterpret_cast<std::intptr_t>(&enumeration)};
    }
    return invalidDirectory;
}

NextEntry nextEntry(DirectoryHandle directory, DirectoryEntry* entry) {
    Enumeration& enumeration = enumerationOf(directory);
    WIN32_FIND_DATAA found{};
    if (enumeration.find == nullptr) {
        enumeration.find = FindFirstFileA(enumeration.pattern, &found);
        if (enumeration.find == INVALID_HANDLE_VALUE) {
            // Only a drive's root can be empty: any other directory holds
            // "." and "..".
            return GetLastError() == ERROR_FILE_NOT_FOUND ? NextEntry::end : NextEntry::failed;
        }
    } else if (enumeration.find == INVALID_HANDLE_VALUE) {
        return NextEntry::end;
    } else if (!FindNextFileA(enumeration.find, &found)) {
        return GetLastError() == ERROR_NO_MORE_FILES ? NextEntry::end : NextEntry::failed;
    }
    copyEntry(found, entry);
    return NextEntry::entry;
}

// Directories are enumerated by path here; FindFirstFileA finds what the
// path names when the enumeration starts.
DirectoryHandle openSubdirectory(DirectoryHandle, const char*, const char* path) {
    return openDirectory(path);
}

void closeDirectory(DirectoryHandle directory) {
    Enumeration& enumeration = enumerationOf(directory);
    if (enumeration.find != nullptr && enumeration.find != INVALID_HANDLE_VALUE) {
        FindClose(enumeration.find);
    }
    enumeration.find = nullptr;
    InterlockedExchange(&enumeration.busy, 0);
}

// A page of a mapped view that cannot be read (network or removable media
// gone, file cut short elsewhere) raises an exception. A vectored handler
// takes it only on a thread inside runGuarded: it dismisses the exception and
// resumes the thread in resumeAfterFault, which leaves the body by longjmp.
// The body is digest code: no destructors are skipped.
LONG CALLBACK onException(EXCEPTION_POINTERS* info);

// TLS slot holding the guarded thread's jmp_buf, or null outside runGuarded.
volatile DWORD guardSlot = TLS_OUT_OF_INDEXES;

void installGuard() {
    static const bool installed = [] {
        const DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) return false;
        guardSlot = slot;
        return AddVectoredExceptionHandler(1, onException) != nullptr;
    }();
    (void)installed;
}

std::jmp_buf* guardedJump() {
    const DWORD slot = guardSlot;
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<std::jmp_buf*>(TlsGetValue(slot));
}

[[noreturn]] void resumeAfterFault() {
    std::longjmp(*guardedJump(), 1);
}

// Windows reports a lost page as EXCEPTION_IN_PAGE_ERROR; Wine turns the
// SIGBUS of a cut-short file into an access violation. A read fault inside a
// mapped file view can only be such a page: anything else is a fault of the
// program and goes on to crash it.
bool isLostPage(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) return true;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2 ||
        record.ExceptionInformation[0] != 0) {
        return false;
    }
    MEMORY_BASIC_INFORMATION region{};
    const void* address = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
    return VirtualQuery(address, &region, sizeof region) == sizeof region &&
           region.State == MEM_COMMIT && region.Type == MEM_MAPPED;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
    const DWORD lastError = GetLastError();
    const bool guarded = guardedJump() != nullptr && isLostPage(*info->ExceptionRecord);
    SetLastError(lastError);
    if (!guarded) return EXCEPTION_CONTINUE_SEARCH;
#if defined(_M_IX86) || defined(__i386__)
    CONTEXT* context = info->ContextRecord;
    // A fresh, aligned frame below the faulting one, as if resumeAfterFault
    // had been called from there.
    DWORD stack = (context->Esp - 64) & ~DWORD{15};
    stack -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(stack) = 0;
    context->Esp = stack;
    context->Eip = reinterpret_cast<DWORD>(&resumeAfterFault);
    context->EFlags &= ~DWORD{0x400};  // direction flag clear, as calls expect
#else
    CONTEXT* context = info->ContextRecord;
    DWORD64 stack = (context->Rsp - 128) & ~DWORD64{15};
    stack -= sizeof(DWORD64);
    *reinterpret_cast<DWORD64*>(stack) = 0;
    context->Rsp = stack;
    context->Rip = reinterpret_cast<DWORD64>(&resumeAfterFault);
    context->EFlags &= ~DWORD{0x400};
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

Guarded runGuarded(void (*body)(void*), void* context) {
    installGuard();
    const DWORD slot = guardSlot;
    if (slot == TLS_OUT_OF_INDEXES) {
        body(context);
        return Guarded::finished;
    }
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        TlsSetValue(slot, nullptr);
#if defined(__MMX__)
        // The fault may have come in the middle of MMX code.
        __asm__ __volatile__("emms");
#endif
        return Guarded::pageLost;
    }
    TlsSetValue(slot, &jump);
    body(context);
    TlsSetValue(slot, nullptr);
    return Guarded::finished;
}

bool currentDirectory(char* buffer, std::size_t limit) {
    if (limit == 0) return false;
    const DWORD capacity = limit < 32768 ? static_cast<DWORD>(limit) : 32768;
    const DWORD length = GetCurrentDirectoryA(capacity, buffer);
    // On overflow the call returns the size it would need, terminator included.
    if (length == 0 || length >= capacity) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Starting a thread hands over entry and context through a small static
// table rather than the heap; a slot is free again once the thread has
// copied it.
struct ThreadStart {
    void (*entry)(void*);
    void* context;
    volatile LONG busy;
};
ThreadStart threadStarts[32];

DWORD WINAPI threadMain(void* parameter) {
    ThreadStart* start = static_cast<ThreadStart*>(parameter);
    void (*const entry)(void*) = start->entry;
    void* const context = start->context;
    InterlockedExchange(&start->busy, 0);
    entry(context);
    return 0;
}

bool startThread(void (*entry)(void*), void* context) {
    for (ThreadStart& start : threadStarts) {
        if (InterlockedCompareExchange(&start.busy, 1, 0) != 0) continue;
        start.entry = entry;
        start.context = context;
        const HANDLE thread = CreateThread(nullptr, 0, threadMain, &start, 0, nullptr);
        if (thread == nullptr) {
            InterlockedExchange(&start.busy, 0);
            return false;
        }
        CloseHandle(thread);
        return true;
    }
    return false;
}

int processorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// WaitOnAddress and WakeByAddressAll came with Windows 8; before it, a
// waiter sleeps its time out, which only makes waits coarser.
using WaitOnAddressCall = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressCall = void(WINAPI*)(void*);
struct AddressWaits {
    WaitOnAddressCall wait;
    WakeByAddressCall wakeAll;
};

const AddressWaits& addressWaits() {
    static const AddressWaits calls = [] {
        AddressWaits found{};
        for (const char* module : {"api-ms-win-core-synch-l1-2-0.dll", "kernelbase.dll"}) {
            const HMODULE library = GetModuleHandleA(module) != nullptr ? GetModuleHandleA(module)
                                                                        : LoadLibraryA(module);
            if (library == nullptr) continue;
            found.wait =
                reinterpret_cast<WaitOnAddressCall>(GetProcAddress(library, "WaitOnAddress"));
            found.wakeAll =
                reinterpret_cast<WakeByAddressCall>(GetProcAddress(library, "WakeByAddressAll"));
            if (found.wait != nullptr && found.wakeAll != nullptr) return found;
        }
        return AddressWaits{};
    }();
    return calls;
}

void waitWhileEqual(const std::atomic<std::uint32_t>* word, std::uint32_t value,
                    std::uint32_t milliseconds) {
    const AddressWaits& calls = addressWaits();
    if (calls.wait == nullptr) {
        Sleep(milliseconds < 5 ? milliseconds : 5);
        return;
    }
    calls.wait(const_cast<std::atomic<std::uint32_t>*>(word), &value, sizeof value, milliseconds);
}

void wakeWaiters(const std::atomic<std::uint32_t>* word) {
    const AddressWaits& calls = addressWaits();
    if (calls.wakeAll != nullptr) calls.wakeAll(const_cast<std::atomic<std::uint32_t>*>(word));
}

// No seek-penalty query here: every volume is read as a solid-state one.
bool readOneAtATime(DirectoryHandle) {
    return false;
}

// Never asked here: no volume is read one input at a time.
Residence inputResidence(const InputFile&) {
    return Residence::mayNeedDisk;
}

OpenFailure failureOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OpenFailure::missing;
        case ERROR_ACCESS_DENIED:
            return OpenFailure::denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OpenFailure::inUse;
        default:
            return OpenFailure::other;
    }
}

ReadableFile openReadable(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return {invalidFile, failureOf(GetLastError())};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {invalidFile, OpenFailure::notRegularFile};
    }
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {invalidFile, failureOf(GetLastError())};
    // Pipes, the console and devices named like files (CON, COM1) are not
    // listings.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return {invalidFile, OpenFailure::notRegularFile};
    }
    return {fromHandle(file), OpenFailure::none};
}

std::ptrdiff_t readHandle(HANDLE handle, void* buffer, std::size_t capacity) {
    const DWORD chunk = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (ReadFile(handle, buffer, chunk, &got, nullptr)) return static_cast<std::ptrdiff_t>(got);
    // The writing end of a pipe closed: its end.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::ptrdiff_t readFile(FileHandle file, void* buffer, std::size_t capacity) {
    return readHandle(toHandle(file), buffer, capacity);
}

std::ptrdiff_t readStandardInput(void* buffer, std::size_t capacity) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
    return readHandle(input, buffer, capacity);
}

constexpr PlatformCalls win32Calls = {
    .tickCount = tickCount,
    .localTime = localTime,
    .createListing = createListing,
    .writeAll = writeAll,
    .truncateTo = truncateTo,
    .closeFile = closeFile,
    .openDirectory = openDirectory,
    .nextEntry = nextEntry,
    .openSubdirectory = openSubdirectory,
    .closeDirectory = closeDirectory,
    .openInput = openInput,
    .readInput = readInput,
    .unchangedSinceOpened = unchangedSinceOpened,
    .mapView = mapView,
    .mapRange = mapRange,
    .moveWindow = moveWindow,
    .unmapView = unmapView,
    .runGuarded = runGuarded,
    .currentDirectory = currentDirectory,
    .startThread = startThread,
    .processorCount = processorCount,
    .waitWhileEqual = waitWhileEqual,
    .wakeWaiters = wakeWaiters,
    .readOneAtATime = readOneAtATime,
    .inputResidence = inputResidence,
    .openReadable = openReadable,
    .readFile = readFile,
    .readStandardInput = readStandardInput,
};
static_assert(fillsEveryCall(win32Calls));

}  // namespace

const PlatformCalls nativeCalls = win32Calls;
PlatformCalls calls = win32Calls;

}  // namespace kelvask::platform

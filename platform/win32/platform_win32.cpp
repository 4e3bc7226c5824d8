// KERNEL32 implementation of the core's platform calls (ANSI entry points),
// with the NT calls of ntdll for what KERNEL32 cannot do: open a name
// relative to a held directory, and enumerate through its handle.
//
// Share mode 0 on the listing, so that its own scan cannot read it; inputs
// share reading only, so that a file someone else holds or is writing is
// refused while our own workers never refuse each other.
//
// Names are in the process code page, UTF-8 under the programs' manifest,
// so that a name in any script comes and goes byte for byte as on Linux.
//
// Sections, in this order:
//   Handles, refusals, wide names and the native calls
//   Clock
//   Held directories: opened, enumerated, descended into
//   The listing: created, written, cut back
//   Ending the process between listing writes
//   Inputs: looked at, opened, read
//   Mapped views, and the guard against lost pages
//   Working directory, threads and processors
//   How to read: rotational disks and the page cache
//   Files by path, and standard input
//   Errors, standard streams and names
//   Settings kept between runs
//   The table

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/platform.h"

// Exported by ntdll on every Windows since NT and by Wine; declared only in
// the driver kit's headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK status,
                                               PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS kind,
                                               BOOLEAN returnSingleEntry, PUNICODE_STRING pattern,
                                               BOOLEAN restartScan);
extern "C" ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR path);

namespace kelvask::platform {
namespace {

// --- Handles, refusals, wide names and the native calls ------------------

HANDLE toHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

FileHandle fromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? invalidFile
                                          : FileHandle{reinterpret_cast<std::intptr_t>(handle)};
}

// A refusal of our own, given the system error nearest to it; returns what a
// failed call returns.
template <class Result>
Result failWith(DWORD error, Result result) {
    SetLastError(error);
    return result;
}

// A native call's failure, as the system error code the KERNEL32 call would
// have left.
NTSTATUS noteStatus(NTSTATUS status) {
    if (!NT_SUCCESS(status)) SetLastError(RtlNtStatusToDosError(status));
    return status;
}

// Closes a handle opened on the way to a failure without losing its cause.
void closeKeepingCause(HANDLE handle) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
}

constexpr NTSTATUS objectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS accessDenied = static_cast<NTSTATUS>(0xC0000022);

void closeFile(FileHandle file) {
    CloseHandle(toHandle(file));
}

// A name as an entry of one directory: no separator, no stream, not "." or
// "..", so that an open relative to a held directory stays in it.
bool isPlainName(const char* name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strpbrk(name, "\\/:") == nullptr;
}

// The UTF-16 form of an entry name in the process code page; false if it is
// not valid there.
struct WideName {
    WCHAR text[sizeof DirectoryEntry::name];
    int units = 0;
};

bool toWide(const char* name, WideName* wide) {
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide->text,
                                           static_cast<int>(std::size(wide->text)));
    if (length <= 0) return false;
    wide->units = length - 1;
    return true;
}

// `synchronous` false for an input: its reads may then be in flight side by
// side (readInputs), and each read says where it starts.
NTSTATUS openRelative(HANDLE directory, const WideName& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE* handle, bool synchronous = true) {
    const USHORT bytes = static_cast<USHORT>(name.units * sizeof(WCHAR));
    UNICODE_STRING text{bytes, bytes, const_cast<PWSTR>(name.text)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK status{};
    *handle = nullptr;
    const NTSTATUS result = noteStatus(NtCreateFile(
        handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, synchronous ? options | FILE_SYNCHRONOUS_IO_NONALERT : options, nullptr, 0));
    if (!NT_SUCCESS(result)) *handle = nullptr;
    return result;
}

template <class Information>
bool query(HANDLE file, Information* information, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK status{};
    return NT_SUCCESS(
        noteStatus(NtQueryInformationFile(file, &status, information, sizeof *information, kind)));
}

// A symbolic link, junction or mount point. Wine shows a Unix link to a
// directory as a reparse point with no tag, in listings only.
bool isLink(ULONG attributes, ULONG tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

bool sameFile(HANDLE file, LONGLONG id) {
    FILE_INTERNAL_INFORMATION internal{};
    return query(file, &internal, FileInternalInformation) && internal.IndexNumber.QuadPart == id;
}

// --- Clock ---------------------------------------------------------------

std::uint32_t tickCount() {
    return GetTickCount();
}

LocalTime localTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// --- Held directories: opened, enumerated, descended into ----------------

// A directory held open for a scan: its entries are enumerated through the
// handle and opened relative to it, so renaming the directory or making its
// path lead elsewhere meanwhile changes nothing. Held without delete
// sharing, Windows itself refuses to rename or remove it.
struct HeldDirectory {
    volatile LONG busy;
    HANDLE handle;
    bool started;  // the first listing call restarts the scan
    bool ended;
    bool failed;   // ended on an error, not at the last entry
    DWORD error;   // why it failed
    bool inBatch;  // records left in batch, from offset next
    ULONG next;
    alignas(8) std::uint8_t batch[4096];
};
// One per level of a chain held while descending (a path of 260 bytes names
// at most 130), and one for a scan of its own.
HeldDirectory heldDirectories[132];

HeldDirectory& heldOf(DirectoryHandle directory) {
    return *reinterpret_cast<HeldDirectory*>(static_cast<std::intptr_t>(directory));
}

// The entry's name in the process code page. One longer than an entry
// holds there (255 characters can take 765 bytes in UTF-8) could never be
// named to be opened: it is shown as far as it fits, and never opened.
void copyEntry(const FILE_DIRECTORY_INFORMATION& found, DirectoryEntry* entry) {
    const ULONG attributes = found.FileAttributes;
    entry->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0       ? EntryKind::file
                  : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::linkToDirectory
                                                                     : EntryKind::directory;
    const WCHAR* const name = found.FileName;
    int units = static_cast<int>(found.FileNameLength / sizeof(WCHAR));
    constexpr int room = sizeof entry->name - 1;
    int length = WideCharToMultiByte(CP_ACP, 0, name, units, entry->name, room, nullptr, nullptr);
    if (length == 0 && units > 0) {
        entry->kind = EntryKind::special;
        do {
            --units;
            if (units > 0 && IS_HIGH_SURROGATE(name[units - 1])) --units;
            length =
                WideCharToMultiByte(CP_ACP, 0, name, units, entry->name, room, nullptr, nullptr);
        } while (length == 0 && units > 0);
    }
    entry->name[length] = '\0';
}

constexpr ACCESS_MASK directoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// A directory that cannot be listed may still hold the listing.
constexpr ACCESS_MASK unlistedDirectoryAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// No delete sharing: not renamed or removed while held.
constexpr ULONG directoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

DirectoryHandle hold(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!query(handle, &tag, FileAttributeTagInformation)) {
        closeKeepingCause(handle);
        return invalidDirectory;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return failWith(ERROR_DIRECTORY, invalidDirectory);
    }
    for (HeldDirectory& held : heldDirectories) {
        if (InterlockedCompareExchange(&held.busy, 1, 0) != 0) continue;
        held.handle = handle;
        held.started = false;
        held.ended = false;
        held.failed = false;
        held.error = ERROR_SUCCESS;
        held.inBatch = false;
        held.next = 0;
        return DirectoryHandle{reinterpret_cast<std::intptr_t>(&held)};
    }
    CloseHandle(handle);
    return failWith(ERROR_TOO_MANY_OPEN_FILES, invalidDirectory);
}

DirectoryHandle openDirectory(const char* directory) {
    // With a separator: "C:" alone names the drive's current directory, and
    // "" nothing, where the scan means the root.
    char path[MAX_PATH + 2];
    const std::size_t length = std::strlen(directory);
    if (length + 2 > sizeof path) return failWith(ERROR_FILENAME_EXCED_RANGE, invalidDirectory);
    std::memcpy(path, directory, length);
    std::memcpy(path + length, "\\", 2);
    const auto open = [&](ACCESS_MASK access) {
        return CreateFileA(path, access | SYNCHRONIZE, directoryShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    HANDLE handle = open(directoryAccess);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = open(unlistedDirectoryAccess);
    }
    if (handle != INVALID_HANDLE_VALUE) return hold(handle);
    // A file named with a separator after it is only an invalid name to
    // Windows: said as what it is.
    const DWORD error = GetLastError();
    path[length] = '\0';
    const DWORD attributes = length == 0 ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path);
    const bool file =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return failWith(file ? DWORD{ERROR_DIRECTORY} : error, invalidDirectory);
}

NextEntry nextEntry(DirectoryHandle directory, DirectoryEntry* entry) {
    HeldDirectory& held = heldOf(directory);
    if (!held.inBatch) {
        if (held.ended)
            return held.failed ? failWith(held.error, NextEntry::failed) : NextEntry::end;
        IO_STATUS_BLOCK status{};
        const NTSTATUS result = NtQueryDirectoryFile(
            held.handle, nullptr, nullptr, nullptr, &status, held.batch, sizeof held.batch,
            FileDirectoryInformation, FALSE, nullptr, held.started ? FALSE : TRUE);
        held.started = true;
        // The end is STATUS_NO_MORE_FILES (or, for a directory with nothing
        // in it at all, STATUS_NO_SUCH_FILE); anything else, such as a
        // directory held without the right to list it, is a failure.
        if (!NT_SUCCESS(result) || status.Information == 0) {
            held.ended = true;
            constexpr auto noMoreFiles = static_cast<NTSTATUS>(0x80000006);
            constexpr auto noSuchFile = static_cast<NTSTATUS>(0xC000000F);
            held.failed = !NT_SUCCESS(result) && result != noMoreFiles && result != noSuchFile;
            if (!held.failed) return NextEntry::end;
            held.error = RtlNtStatusToDosError(result);
            return failWith(held.error, NextEntry::failed);
        }
        held.inBatch = true;
        held.next = 0;
    }
    const auto& found =
        *reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(held.batch + held.next);
    if (found.NextEntryOffset == 0) {
        held.inBatch = false;
    } else {
        held.next += found.NextEntryOffset;
    }
    copyEntry(found, entry);
    return NextEntry::entry;
}

// Wine follows a Unix link to a directory even when asked to open the
// reparse point, and shows the handle as the directory it leads to; only a
// listing of the parent marks the link. So the parent's listing must show,
// under this name, a directory that is no link and is the one opened: a link
// swapped in before the open, or swapped back out after it, does not pass.
bool listedAsOpened(HANDLE parent, const WideName& name, HANDLE opened) {
    FILE_INTERNAL_INFORMATION internal{};
    if (!query(opened, &internal, FileInternalInformation)) return false;
    // A handle's search pattern is fixed by its first listing: a fresh one.
    HANDLE lookup = nullptr;
    const WideName itself{};
    if (!NT_SUCCESS(openRelative(parent, itself, FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_DIRECTORY_FILE, &lookup))) {
        return false;
    }
    union {
        FILE_ID_BOTH_DIR_INFORMATION information;
        std::uint8_t bytes[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + sizeof WideName::text];
    } found{};
    const USHORT bytes = static_cast<USHORT>(name.units * sizeof(WCHAR));
    UNICODE_STRING pattern{bytes, bytes, const_cast<PWSTR>(name.text)};
    IO_STATUS_BLOCK status{};
    const NTSTATUS result =
        NtQueryDirectoryFile(lookup, nullptr, nullptr, nullptr, &status, &found, sizeof found,
                             FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
    CloseHandle(lookup);
    const FILE_ID_BOTH_DIR_INFORMATION& entry = found.information;
    // For a reparse point the listing gives its tag in place of the EA size.
    return NT_SUCCESS(result) && entry.FileNameLength == bytes &&
           CompareStringOrdinal(entry.FileName, name.units, name.text, name.units, TRUE) ==
               CSTR_EQUAL &&
           (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !isLink(entry.FileAttributes, entry.EaSize) &&
           entry.FileId.QuadPart == internal.IndexNumber.QuadPart;
}

DirectoryHandle openSubdirectory(DirectoryHandle parent, const char* name, const char*) {
    WideName wide;
    if (parent == invalidDirectory) return failWith(ERROR_INVALID_HANDLE, invalidDirectory);
    if (!isPlainName(name)) return failWith(ERROR_INVALID_NAME, invalidDirectory);
    if (!toWide(name, &wide)) return failWith(ERROR_NO_UNICODE_TRANSLATION, invalidDirectory);
    const HANDLE parentHandle = heldOf(parent).handle;
    // The reparse point itself, if the name is one, rather than where it leads.
    const auto open = [&](ACCESS_MASK access, HANDLE* handle) {
        return openRelative(
            parentHandle, wide, access, directoryShare, FILE_OPEN,
            FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, handle);
    };
    HANDLE handle = nullptr;
    NTSTATUS opened = open(directoryAccess, &handle);
    if (opened == accessDenied) opened = open(unlistedDirectoryAccess, &handle);
    if (!NT_SUCCESS(opened)) return invalidDirectory;
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!query(handle, &tag, FileAttributeTagInformation)) {
        closeKeepingCause(handle);
        return invalidDirectory;
    }
    // A link now, or no longer the directory listed under that name: what
    // Windows says of a name that is no directory.
    if (isLink(tag.FileAttributes, tag.ReparseTag) || !listedAsOpened(parentHandle, wide, handle)) {
        CloseHandle(handle);
        return failWith(ERROR_DIRECTORY, invalidDirectory);
    }
    return hold(handle);
}

void closeDirectory(DirectoryHandle directory) {
    HeldDirectory& held = heldOf(directory);
    CloseHandle(held.handle);
    held.handle = nullptr;
    InterlockedExchange(&held.busy, 0);
}

// --- The listing: created, written, cut back -----------------------------

bool truncateTo(FileHandle file, std::uint64_t length) {
    LONG high = static_cast<LONG>(length >> 32);
    const DWORD low =
        SetFilePointer(toHandle(file), static_cast<LONG>(length & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return SetEndOfFile(toHandle(file)) != FALSE;
}

FileHandle createNewListing(HANDLE directory, const WideName& name) {
    HANDLE file = nullptr;
    // FILE_CREATE: whatever appeared at the name since it was looked at is
    // neither opened nor followed.
    if (!NT_SUCCESS(openRelative(directory, name, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE,
                                 FILE_NON_DIRECTORY_FILE, &file))) {
        return invalidFile;
    }
    return fromHandle(file);
}

FileHandle createListing(DirectoryHandle directory, const char* name, const char*) {
    WideName wide;
    if (directory == invalidDirectory) return failWith(ERROR_INVALID_HANDLE, invalidFile);
    if (!isPlainName(name)) return failWith(ERROR_INVALID_NAME, invalidFile);
    if (!toWide(name, &wide)) return failWith(ERROR_NO_UNICODE_TRANSLATION, invalidFile);
    const HANDLE parent = heldOf(directory).handle;
    // On a link itself, not where it leads, and with share mode 0: nothing
    // is changed before the hold is ours, so a held file stays as it was.
    HANDLE file = nullptr;
    const NTSTATUS opened =
        openRelative(parent, wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file);
    if (opened == objectNameNotFound) return createNewListing(parent, wide);
    if (!NT_SUCCESS(opened)) return invalidFile;
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    FILE_STANDARD_INFORMATION standard{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return failWith(ERROR_FILE_EXISTS, invalidFile);  // a device or pipe is in the way
    }
    if (!query(file, &tag, FileAttributeTagInformation) ||
        !query(file, &standard, FileStandardInformation)) {
        closeKeepingCause(file);
        return invalidFile;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        return failWith(ERROR_FILE_EXISTS, invalidFile);  // a link is in the way
    }
    if (standard.NumberOfLinks <= 1) {
        if (!truncateTo(fromHandle(file), 0)) {
            closeKeepingCause(file);
            return invalidFile;
        }
        return fromHandle(file);
    }
    // Its bytes are also another file's (a hard link planted at the name):
    // this name goes, and the listing is created anew under it.
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK status{};
    const bool deleted = NT_SUCCESS(noteStatus(NtSetInformationFile(
        file, &status, &disposition, sizeof disposition,
        static_cast<FILE_INFORMATION_CLASS>(13 /* FileDispositionInformation */))));
    closeKeepingCause(file);
    return deleted ? createNewListing(parent, wide) : invalidFile;
}

bool replaceListing(DirectoryHandle directory, const char*, const char*, const char* fromPath,
                    const char* toPath) {
    if (directory == invalidDirectory) return failWith(ERROR_INVALID_HANDLE, false);
    const DWORD attributes = GetFileAttributesA(toPath);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return failWith(ERROR_FILE_EXISTS, false);
    }
    return MoveFileExA(fromPath, toPath, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeListing(DirectoryHandle directory, const char*, const char* path) {
    if (directory == invalidDirectory) return failWith(ERROR_INVALID_HANDLE, false);
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return failWith(ERROR_ACCESS_DENIED, false);
    }
    return DeleteFileA(path) != 0;
}

// Set around every listing write. Invariant: while it is clear, each listing
// ends where its last whole write ended (a failed write is cut back before it
// is cleared). Whatever ends the process on purpose sets it first and keeps
// it: endProcess, and the console's Ctrl+C, Ctrl+Break or close, whose
// handler lets the system end the process only then. So no such ending
// cuts a write, and none starts after it.
volatile LONG listingWriteHeld = 0;

void holdListingWrites() {
    // Writes are a few milliseconds at most, and rarely wait on each other.
    while (InterlockedCompareExchange(&listingWriteHeld, 1, 0) != 0) Sleep(1);
}

bool writeAll(FileHandle file, const void* bytes, std::size_t count) {
    holdListingWrites();
    const char* const start = static_cast<const char*>(bytes);
    std::size_t done = 0;
    bool whole = true;
    while (done < count) {
        const std::size_t left = count - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        const BOOL wrote = WriteFile(toHandle(file), start + done, chunk, &written, nullptr);
        if (!wrote || written == 0) {
            const DWORD error = wrote ? ERROR_WRITE_FAULT : GetLastError();
            LARGE_INTEGER end{};
            if (done > 0 && SetFilePointerEx(toHandle(file), LARGE_INTEGER{}, &end, FILE_CURRENT) &&
                static_cast<std::uint64_t>(end.QuadPart) >= done) {
                truncateTo(file, static_cast<std::uint64_t>(end.QuadPart) - done);
            }
            SetLastError(error);
            whole = false;
            break;
        }
        done += written;
    }
    InterlockedExchange(&listingWriteHeld, 0);
    return whole;
}

// --- Ending the process between listing writes ---------------------------

[[noreturn]] void endProcess(int status) {
    holdListingWrites();  // never let go: the process ends holding it
    std::_Exit(status);
}

BOOL WINAPI endBetweenWrites(DWORD) {
    holdListingWrites();  // never let go: the process ends holding it
    return FALSE;         // the system's own handler goes on to end the process
}

// Ctrl+C that the parent disabled never reaches the handler, so it stays
// ignored.
void endOnRequestBetweenWrites() {
    SetConsoleCtrlHandler(endBetweenWrites, TRUE);
}

// No job control to stop a process, and no lease to keep a writer waiting:
// a writer is refused by the inputs' sharing instead.
bool stopOnRequestBetweenLeases() {
    return false;
}

// --- Inputs: looked at, opened, read -------------------------------------

// An input opened and held: only a file on disk is read, whatever its name.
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
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NO_SYSTEM_RESOURCES:
            return OpenFailure::noDescriptors;
        default:
            return OpenFailure::other;
    }
}

// The same for a status of the native calls.
OpenFailure failureOfStatus(NTSTATUS status) {
    switch (static_cast<std::uint32_t>(status)) {
        case 0xC0000034u:  // object name not found
        case 0xC000003Au:  // object path not found
            return OpenFailure::missing;
        case 0xC0000022u:  // access denied
            return OpenFailure::denied;
        case 0xC0000043u:  // sharing violation
            return OpenFailure::inUse;
        case 0xC000009Au:  // insufficient resources
        case 0xC000011Fu:  // too many opened files
            return OpenFailure::noDescriptors;
        case 0xC00000BAu:  // a directory
            return OpenFailure::notRegularFile;
        default:
            return OpenFailure::other;
    }
}

// Inputs are opened sharing reads only: a file another program holds without
// sharing, or has open for writing, is refused as in use, while our own
// workers, reading a file met under two names, never refuse each other.
constexpr DWORD inputShare = FILE_SHARE_READ;

InputFile describeInput(HANDLE file) {
    constexpr InputFile refused{invalidFile, 0, 0, OpenFailure::other};
    // A name of a device (CON, COM1, ...) or a pipe opens that, not a file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return InputFile{invalidFile, 0, 0, OpenFailure::notRegularFile};
    }
    // The high part too: a file of 4 GiB or more must not pass for a small one.
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return refused;
    }
    return InputFile{fromHandle(file), (static_cast<std::uint64_t>(high) << 32) | low, 0,
                     OpenFailure::none};
}

// Starts a read at `offset` (where the handle's own position means nothing);
// false if it failed at once. On a synchronous handle it is over on return;
// on an input's, it may still be under way: finishRead waits for it.
bool startRead(HANDLE file, std::uint64_t offset, void* buffer, DWORD size, OVERLAPPED* at) {
    at->Offset = static_cast<DWORD>(offset);
    at->OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ReadFile(file, buffer, size, nullptr, at) || GetLastError() == ERROR_IO_PENDING;
}

// The bytes a started read brought, once it is over; 0 for an error or the
// end of the file.
DWORD finishRead(HANDLE file, OVERLAPPED* at) {
    DWORD got = 0;
    return GetOverlappedResult(file, at, &got, TRUE) ? got : 0;
}

bool readInput(const InputFile& input, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* next = static_cast<char*>(buffer);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        // One read at a time on this handle: its own signal tells the end.
        OVERLAPPED at{};
        const HANDLE file = toHandle(input.file);
        const DWORD got = startRead(file, offset, next, chunk, &at) ? finishRead(file, &at) : 0;
        if (got == 0) return false;
        next += got;
        offset += got;
        size -= got;
    }
    return true;
}

// The code page this system gives a program that declares none, in which
// listings written before the manifest hold their names. GetACP() says UTF-8
// under the manifest; the system locale still tells.
UINT legacyCodePage() {
    static const UINT page = [] {
        DWORD number = 0;
        const int got = GetLocaleInfoW(
            LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
            reinterpret_cast<LPWSTR>(&number), sizeof number / sizeof(WCHAR));
        return got > 0 ? static_cast<UINT>(number) : 0u;
    }();
    return page;
}

bool isUtf8(const char* text, int length) {
    return length == 0 ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0) != 0;
}

// A path that is not valid UTF-8 under the UTF-8 code page comes from such a
// listing: its UTF-8 form into out, each part of it that is not UTF-8 read in
// the legacy code page (the directory part may come from elsewhere, in UTF-8).
bool fromLegacyCodePage(const char* path, char* out, int capacity) {
    const int length = static_cast<int>(std::strlen(path));
    if (GetACP() != CP_UTF8 || isUtf8(path, length)) return false;
    const UINT legacy = legacyCodePage();
    if (legacy == 0 || legacy == CP_UTF8) return false;
    int written = 0;
    for (int start = 0; start <= length;) {
        int end = start;
        while (end < length && path[end] != '\\' && path[end] != '/') ++end;
        const int part = end - start;
        if (isUtf8(path + start, part)) {
            if (written + part >= capacity) return false;
            std::memcpy(out + written, path + start, static_cast<std::size_t>(part));
            written += part;
        } else {
            WCHAR wide[sizeof DirectoryEntry::name];
            const int units = MultiByteToWideChar(legacy, 0, path + start, part, wide,
                                                  static_cast<int>(std::size(wide)));
            const int bytes = units == 0
                                  ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, wide, units, out + written,
                                                        capacity - written - 1, nullptr, nullptr);
            if (bytes == 0) return false;
            written += bytes;
        }
        if (end < length) {
            if (written + 1 >= capacity) return false;
            out[written++] = path[end];
        }
        start = end + 1;
    }
    out[written] = '\0';
    return true;
}

// A device name (CON, NUL, COM1, ...), in any directory.
bool namesDevice(const char* path) {
    WCHAR wide[1024];
    return MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(std::size(wide))) == 0 ||
           RtlIsDosDeviceName_U(wide) != 0;
}

// With no enumeration to say what the path names, that is found out before
// it is opened: nothing but an existing file that is no directory and no
// device. Links on the way are followed.
InputFile openByPath(const char* path) {
    const auto refused = [](OpenFailure why) { return InputFile{invalidFile, 0, 0, why}; };
    char converted[3 * 1024];
    if (fromLegacyCodePage(path, converted, sizeof converted)) path = converted;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return refused(failureOf(GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || namesDevice(path)) {
        return refused(OpenFailure::notRegularFile);
    }
    const HANDLE file = CreateFileA(path, GENERIC_READ, inputShare, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refused(failureOf(GetLastError()));
    return describeInput(file);
}

// A name from a listing written before the UTF-8 code page: not UTF-8, so
// read in the legacy code page, as when it was written.
bool toWideFromListing(const char* name, WideName* wide) {
    if (toWide(name, wide)) return true;
    const UINT legacy = legacyCodePage();
    if (GetACP() != CP_UTF8 || legacy == 0 || legacy == CP_UTF8) return false;
    const int length = MultiByteToWideChar(legacy, MB_ERR_INVALID_CHARS, name, -1, wide->text,
                                           static_cast<int>(std::size(wide->text)));
    if (length <= 0) return false;
    wide->units = length - 1;
    return true;
}

InputFile openInput(DirectoryHandle directory, const DirectoryEntry& entry, const char* path) {
    constexpr InputFile refused{invalidFile, 0, 0, OpenFailure::other};
    if (directory == invalidDirectory || entry.kind == EntryKind::named) return openByPath(path);
    WideName name;
    if (entry.kind == EntryKind::directory || entry.kind == EntryKind::linkToDirectory ||
        entry.kind == EntryKind::special) {
        return InputFile{invalidFile, 0, 0, OpenFailure::notRegularFile};
    }
    if (!isPlainName(entry.name) || !toWideFromListing(entry.name, &name)) return refused;
    const HANDLE parent = heldOf(directory).handle;
    constexpr ULONG options = FILE_NON_DIRECTORY_FILE;
    // First the reparse point itself, if the name is one: a link is never
    // followed here (Wine shows a Unix link to a file as that file, though).
    HANDLE file = nullptr;
    const NTSTATUS opened = openRelative(parent, name, GENERIC_READ, inputShare, FILE_OPEN,
                                         options | FILE_OPEN_REPARSE_POINT, &file, false);
    if (!NT_SUCCESS(opened)) return InputFile{invalidFile, 0, 0, failureOfStatus(opened)};
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!query(file, &tag, FileAttributeTagInformation) ||
        isLink(tag.FileAttributes, tag.ReparseTag)) {
        CloseHandle(file);
        return refused;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Content behind a file-system filter (deduplicated, compressed by
        // the system, held in the cloud): read through the filter, provided
        // the name still names the same file.
        FILE_INTERNAL_INFORMATION internal{};
        const bool known = query(file, &internal, FileInternalInformation);
        CloseHandle(file);
        if (!known || !NT_SUCCESS(openRelative(parent, name, GENERIC_READ, inputShare, FILE_OPEN,
                                               options, &file, false))) {
            return refused;
        }
        if (!sameFile(file, internal.IndexNumber.QuadPart)) {
            CloseHandle(file);
            return refused;
        }
    }
    return describeInput(file);
}

// Sharing reads only keeps every writer out while the input is held, and only
// files on disk are opened: nothing to look at again.
bool unchangedSinceOpened(const InputFile&) {
    return true;
}

void closeInput(const InputFile& input) {
    CloseHandle(toHandle(input.file));
}

// Handles are no scarce resource here: a process holds millions.
InputRoom inputDescriptors() {
    return {std::size_t{1} << 16};
}

// --- Queues of reads: overlapped requests side by side ---------------------

// A worker's reads in flight at once, each with its own event to tell its
// end: the system's queue to the disk is kept full while the first is
// waited for. Opens go one call at a time; NTFS has nothing to batch them.
constexpr unsigned queueDepth = 16;

struct ReadEvents {
    HANDLE ends[queueDepth];
};
static_assert(sizeof(ReadEvents) <= sizeof(ReadQueue::storage));

ReadEvents& eventsOf(ReadQueue& queue) {
    return *reinterpret_cast<ReadEvents*>(queue.storage);
}

// KELVASK_READ_QUEUE=calls reads one call at a time, to time the other way.
bool openReadQueue(ReadQueue& queue) {
    queue.open = false;
    char setting[8];
    const DWORD length = GetEnvironmentVariableA("KELVASK_READ_QUEUE", setting, sizeof setting);
    if (length != 0 && length < sizeof setting && std::strcmp(setting, "calls") == 0) return false;
    ReadEvents* events = new (queue.storage) ReadEvents{};
    for (unsigned i = 0; i < queueDepth; ++i) {
        events->ends[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (events->ends[i] == nullptr) {
            for (unsigned made = 0; made < i; ++made) CloseHandle(events->ends[made]);
            return false;
        }
    }
    queue.open = true;
    return true;
}

void closeReadQueue(ReadQueue& queue) {
    if (!queue.open) return;
    for (HANDLE end : eventsOf(queue).ends) CloseHandle(end);
    queue.open = false;
}

void openInputs(ReadQueue&, OpenRequest* requests, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        OpenRequest& request = requests[i];
        request.input = openInput(request.directory, *request.entry, request.path);
    }
}

void readInputs(ReadQueue& queue, ReadRequest* requests, std::size_t count) {
    const ReadEvents& events = eventsOf(queue);
    for (std::size_t first = 0; first < count; first += queueDepth) {
        const std::size_t group = count - first < queueDepth ? count - first : queueDepth;
        OVERLAPPED at[queueDepth]{};
        bool started[queueDepth]{};
        for (std::size_t i = 0; i < group; ++i) {
            ReadRequest& request = requests[first + i];
            request.read = request.size == 0;
            if (request.read) continue;
            if (request.size > 0x40000000u) {
                request.read =
                    readInput(*request.input, request.offset, request.buffer, request.size);
                continue;
            }
            at[i].hEvent = events.ends[i];
            started[i] = startRead(toHandle(request.input->file), request.offset, request.buffer,
                                   static_cast<DWORD>(request.size), &at[i]);
        }
        for (std::size_t i = 0; i < group; ++i) {
            if (!started[i]) continue;
            ReadRequest& request = requests[first + i];
            const DWORD got = finishRead(toHandle(request.input->file), &at[i]);
            // A short read is finished one call at a time: it fails there if
            // the file ended.
            request.read = got != 0 && (got == request.size ||
                                        readInput(*request.input, request.offset + got,
                                                  static_cast<char*>(request.buffer) + got,
                                                  request.size - got));
        }
    }
}

void readAhead(const InputFile&, std::uint64_t, std::uint64_t) {}

// --- Mapped views, and the guard against lost pages ----------------------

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

// --- Working directory, threads and processors ---------------------------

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

bool startThread(void (*entry)(void*), void* context, ThreadHandle* joinable) {
    for (ThreadStart& start : threadStarts) {
        if (InterlockedCompareExchange(&start.busy, 1, 0) != 0) continue;
        start.entry = entry;
        start.context = context;
        const HANDLE thread = CreateThread(nullptr, 0, threadMain, &start, 0, nullptr);
        if (thread == nullptr) {
            InterlockedExchange(&start.busy, 0);
            return false;
        }
        if (joinable != nullptr) {
            *joinable = ThreadHandle{reinterpret_cast<std::uintptr_t>(thread)};
        } else {
            CloseHandle(thread);
        }
        return true;
    }
    return false;
}

void joinThread(ThreadHandle thread) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(thread));
    if (handle == nullptr) return;
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

int processorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// --- How to read: rotational disks and the page cache --------------------

// No seek-penalty query here: every volume is read as a solid-state one.
bool readOneAtATime(DirectoryHandle) {
    return false;
}

// Never asked here: no volume is read one input at a time.
Residence inputResidence(const InputFile&) {
    return Residence::mayNeedDisk;
}

// --- Files by path, and standard input -----------------------------------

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

bool sameDirectory(DirectoryHandle directory, const char* path) {
    if (directory == invalidDirectory) return false;
    const HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(heldOf(directory).handle, &a) &&
                      GetFileInformationByHandle(named, &b) &&
                      (b.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool fileSize(const char* path, std::uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return failWith(ERROR_ACCESS_DENIED, false);  // what opening it as a file gives
    }
    *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// A link counts by its own directory flag, which a link to a directory
// carries.
PathKind pathKind(const char* path) {
    const DWORD attributes = GetFileAttributesA(path[0] == '\0' ? "\\" : path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return PathKind::missing;
        }
        return error == ERROR_DIRECTORY ? PathKind::notDirectory : PathKind::unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::directory;
    // What opening it as a directory gives.
    return failWith(DWORD{ERROR_DIRECTORY}, PathKind::notDirectory);
}

// --- Errors, standard streams and names ----------------------------------

SystemError lastError() {
    return SystemError{GetLastError()};
}

void describeError(SystemError error, char* buffer, std::size_t limit) {
    if (limit == 0) return;
    const DWORD code = static_cast<DWORD>(error);
    const DWORD capacity = limit < 65536 ? static_cast<DWORD>(limit) : 65536;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, capacity, nullptr);
    if (length == 0 || length >= capacity) {
        std::snprintf(buffer, limit, "error %lu", static_cast<unsigned long>(code));
        return;
    }
    // The system's texts end in a period and CR LF; messages here end bare.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
        --length;
    }
    buffer[length] = '\0';
}

DWORD standardHandleOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return STD_INPUT_HANDLE;
        case StandardStream::output:
            return STD_OUTPUT_HANDLE;
        case StandardStream::error:
            break;
    }
    return STD_ERROR_HANDLE;
}

// A console, not merely a character device: NUL is one too.
bool isTerminal(StandardStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standardHandleOf(stream)), &mode) != FALSE;
}

// The C runtime's descriptor: its text mode is what adds the CR.
void setBinaryOutput(StandardStream stream) {
    if (stream == StandardStream::input) return;
    _setmode(stream == StandardStream::output ? 1 : 2, _O_BINARY);
}

bool sameEntryName(const char* first, const char* second) {
    return lstrcmpiA(first, second) == 0;
}

// --- Settings kept between runs ------------------------------------------

// Values of HKCU\Software\Kelvask, as text; a value of another type, or
// one too long, is none, and its default holds.
constexpr const char* settingsKey = "Software\\Kelvask";

bool readSetting(const char* name, char* buffer, std::size_t limit) {
    if (limit == 0 || limit > 4096) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, settingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // Room for the NUL the value may lack.
    DWORD size = static_cast<DWORD>(limit - 1);
    const LONG result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    buffer[size] = '\0';
    return true;
}

bool writeSetting(const char* name, const char* value, std::size_t length) {
    if (length >= 4096 || std::memchr(value, '\0', length) != nullptr) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, settingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // One value is replaced whole: a reader sees the old text or the new.
    char text[4096];
    std::memcpy(text, value, length);
    text[length] = '\0';
    const LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                       static_cast<DWORD>(length + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// --- The table -----------------------------------------------------------

constexpr PlatformCalls win32Calls = {
    .tickCount = tickCount,
    .localTime = localTime,
    .createListing = createListing,
    .writeAll = writeAll,
    .replaceListing = replaceListing,
    .removeListing = removeListing,
    .truncateTo = truncateTo,
    .closeFile = closeFile,
    .openDirectory = openDirectory,
    .nextEntry = nextEntry,
    .openSubdirectory = openSubdirectory,
    .closeDirectory = closeDirectory,
    .openInput = openInput,
    .readInput = readInput,
    .unchangedSinceOpened = unchangedSinceOpened,
    .closeInput = closeInput,
    .inputDescriptors = inputDescriptors,
    .openReadQueue = openReadQueue,
    .closeReadQueue = closeReadQueue,
    .openInputs = openInputs,
    .readInputs = readInputs,
    .readAhead = readAhead,
    .mapView = mapView,
    .mapRange = mapRange,
    .moveWindow = moveWindow,
    .unmapView = unmapView,
    .runGuarded = runGuarded,
    .currentDirectory = currentDirectory,
    .startThread = startThread,
    .joinThread = joinThread,
    .processorCount = processorCount,
    .readOneAtATime = readOneAtATime,
    .inputResidence = inputResidence,
    .openReadable = openReadable,
    .readFile = readFile,
    .readStandardInput = readStandardInput,
    .sameDirectory = sameDirectory,
    .lastError = lastError,
    .describeError = describeError,
    .isTerminal = isTerminal,
    .setBinaryOutput = setBinaryOutput,
    .sameEntryName = sameEntryName,
    .fileSize = fileSize,
    .pathKind = pathKind,
    .readSetting = readSetting,
    .writeSetting = writeSetting,
    .endOnRequestBetweenWrites = endOnRequestBetweenWrites,
    .stopOnRequestBetweenLeases = stopOnRequestBetweenLeases,
    .endProcess = endProcess,
};
static_assert(fillsEveryCall(win32Calls));

}  // namespace

const PlatformCalls nativeCalls = win32Calls;
PlatformCalls calls = win32Calls;

}  // namespace kelvask::platform

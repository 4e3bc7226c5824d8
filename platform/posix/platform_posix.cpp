// POSIX stand-in for the kernel calls of the core.
//
// Windows' share mode 0 is emulated with an exclusive, non-blocking flock
// held for as long as a handle is open: the listing and every input take it,
// so the listing cannot be read by its own scan, and a file that another
// process holds under an exclusive flock cannot be opened.

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace kelvask::platform {
namespace {

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

LocalTime localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

bool lockExclusive(int fd) {
    int result;
    do result = flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

int toDescriptor(FileHandle file) {
    return static_cast<int>(file);
}

FileHandle fromDescriptor(int fd) {
    return fd < 0 ? invalidFile : FileHandle{fd};
}

DIR* toStream(DirectoryHandle directory) {
    return reinterpret_cast<DIR*>(directory);
}

FileHandle createListing(const char* path) {
    // O_NOFOLLOW: a link planted at the listing's name must not redirect the
    // write. O_NONBLOCK: a FIFO there must not hang the scan.
    const int fd =
        open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return invalidFile;
    struct stat info {};
    // Truncate only once the lock is ours, so a held file stays as it was.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockExclusive(fd) ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return invalidFile;
    }
    return fromDescriptor(fd);
}

bool writeAll(FileHandle file, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = write(toDescriptor(file), next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool truncateTo(FileHandle file, std::uint64_t length) {
    const int fd = toDescriptor(file);
    return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
           lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
}

void closeFile(FileHandle file) {
    close(toDescriptor(file));
}

// The entry type comes with the enumeration; only a link (or a file system
// that leaves the type open) costs a stat, since links are followed.
EntryKind kindOf(DIR* stream, const dirent& entry) {
    unsigned char type = entry.d_type;
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (fstatat(dirfd(stream), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::special;
        }
        type = IFTODT(info.st_mode);
    }
    switch (type) {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::directory;
        case DT_LNK:
            if (fstatat(dirfd(stream), entry.d_name, &info, 0) != 0) return EntryKind::special;
            if (S_ISDIR(info.st_mode)) return EntryKind::directory;
            return S_ISREG(info.st_mode) ? EntryKind::linkToFile : EntryKind::special;
        default:
            return EntryKind::special;
    }
}

bool readEntry(DIR* stream, DirectoryEntry* entry) {
    for (;;) {
        errno = 0;
        const dirent* next = readdir(stream);
        if (next == nullptr) return false;
        const std::size_t length = std::strlen(next->d_name);
        if (length >= sizeof entry->name) continue;  // cannot be named in our buffers
        std::memcpy(entry->name, next->d_name, length + 1);
        entry->kind = kindOf(stream, *next);
        return true;
    }
}

DirectoryHandle openDirectory(const char* directory, DirectoryEntry* first) {
    DIR* stream = opendir(directory[0] == '\0' ? "/" : directory);
    if (stream == nullptr) return invalidDirectory;
    if (!readEntry(stream, first)) {
        closedir(stream);
        return invalidDirectory;
    }
    return DirectoryHandle{reinterpret_cast<std::intptr_t>(stream)};
}

bool nextEntry(DirectoryHandle directory, DirectoryEntry* entry) {
    return readEntry(toStream(directory), entry);
}

void closeDirectory(DirectoryHandle directory) {
    closedir(toStream(directory));
}

InputFile openInput(DirectoryHandle directory, const DirectoryEntry& entry, const char* path) {
    constexpr InputFile refused{invalidFile, 0};
    int fd = -1;
    if (directory == invalidDirectory) {
        // Named by path alone, with no enumeration to say what it is: asked
        // before it is opened. Links are followed.
        struct stat info {};
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return refused;
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } else {
        // Devices and FIFOs are never opened: opening a device can have side
        // effects, and opening a FIFO could block.
        if (entry.kind != EntryKind::file && entry.kind != EntryKind::linkToFile) return refused;
        // An entry listed as a plain file is opened only as one: a link
        // swapped in since the enumeration is not followed.
        const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                          (entry.kind == EntryKind::file ? O_NOFOLLOW : 0);
        fd = openat(dirfd(toStream(directory)), entry.name, flags);
    }
    if (fd < 0) return refused;
    // The entry may have been swapped since it was looked at; this fstat
    // also gives the size, so nobody asks for it again.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockExclusive(fd)) {
        close(fd);
        return refused;
    }
    return InputFile{fromDescriptor(fd), static_cast<std::uint64_t>(info.st_size)};
}

const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::size_t pageFloor(std::size_t offset) {
    return offset / pageSize * pageSize;
}

bool mapView(FileHandle file, std::size_t size, MapUse use, MappedView* view) {
    // A whole small file is populated in the mapping call itself: no page
    // fault in the digest.
    const int flags = MAP_SHARED | (use == MapUse::whole ? MAP_POPULATE : 0);
    void* address = mmap(nullptr, size, PROT_READ, flags, toDescriptor(file), 0);
    if (address == MAP_FAILED) return false;
    // Read once front to back: pages dropped behind the reader are not
    // counted as used, so a file larger than memory does not push out what
    // others have cached.
    if (use == MapUse::inWindows) madvise(address, size, MADV_SEQUENTIAL);
    view->data = static_cast<const std::uint8_t*>(address);
    view->size = size;
    view->mapping = 0;
    view->lead = 0;
    return true;
}

bool mapRange(FileHandle file, std::uint64_t offset, std::size_t size, MappedView* view) {
    // A range past the end would map, then fault when read: refused here.
    struct stat info {};
    if (fstat(toDescriptor(file), &info) != 0 ||
        offset > static_cast<std::uint64_t>(info.st_size) ||
        size > static_cast<std::uint64_t>(info.st_size) - offset) {
        return false;
    }
    const std::size_t lead = static_cast<std::size_t>(offset % pageSize);
    void* address = mmap(nullptr, lead + size, PROT_READ, MAP_SHARED, toDescriptor(file),
                         static_cast<off_t>(offset - lead));
    if (address == MAP_FAILED) return false;
    madvise(address, lead + size, MADV_SEQUENTIAL);
    view->data = static_cast<const std::uint8_t*>(address) + lead;
    view->size = size;
    view->mapping = 0;
    view->lead = lead;
    return true;
}

// How far the one view read in windows has been populated and dropped.
struct WindowState {
    const std::uint8_t* data;
    std::size_t populatedTo;
    std::size_t droppedTo;
};
WindowState window{};

void moveWindow(const MappedView& view, std::size_t from, std::size_t to) {
    if (window.data != view.data) window = WindowState{view.data, 0, 0};
    // Offsets from the mapping's page-aligned start, which advice needs.
    std::uint8_t* const base = const_cast<std::uint8_t*>(view.data - view.lead);
    const std::size_t mapped = view.lead + view.size;
    from += view.lead;
    to += view.lead;
    // Dropping pages behind keeps a file larger than memory from growing
    // the process; the page cache keeps them for other readers.
    const std::size_t dropTo = pageFloor(from);
    if (dropTo > window.droppedTo) {
        madvise(base + window.droppedTo, dropTo - window.droppedTo, MADV_DONTNEED);
        window.droppedTo = dropTo;
    }
    if (to > mapped) to = mapped;
    if (to > window.populatedTo) {
        // Populating a range in one call costs less than a fault per page
        // group. Failure (an old kernel, a file cut short) leaves the pages
        // to fault in, and the guard to catch what cannot be read.
        const std::size_t start = pageFloor(window.populatedTo > from ? window.populatedTo : from);
        madvise(base + start, to - start, MADV_POPULATE_READ);
        window.populatedTo = to;
    }
}

void unmapView(MappedView* view) {
    if (view->data != nullptr) {
        munmap(const_cast<std::uint8_t*>(view->data - view->lead), view->lead + view->size);
    }
    if (window.data == view->data) window = WindowState{};
    *view = MappedView{};
}

// A mapped file that shrinks under us raises SIGBUS on the next page read.
// Only the guarded body on this thread is taken back; any other SIGBUS gets
// the previous disposition.
thread_local sigjmp_buf* guardJump = nullptr;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
    if (guardJump != nullptr) siglongjmp(*guardJump, 1);
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction != nullptr) {
            previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    }
    // Returning re-runs the faulting access under the old disposition.
    sigaction(SIGBUS, &previousBusAction, nullptr);
}

Guarded runGuarded(void (*body)(void*), void* context) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
    // SA_NODEFER leaves SIGBUS unblocked in the handler, so the jump need not
    // restore the signal mask: no system call per guarded body.
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        guardJump = nullptr;
        return Guarded::pageLost;
    }
    guardJump = &jump;
    body(context);
    guardJump = nullptr;
    return Guarded::finished;
}

bool currentDirectory(char* buffer, std::size_t limit) {
    if (limit == 0) return false;
    if (getcwd(buffer, limit) == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

bool startThread(void (*entry)(void*), void* context) {
    try {
        std::thread(entry, context).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

constexpr PlatformCalls posixCalls = {
    .tickCount = tickCount,
    .localTime = localTime,
    .createListing = createListing,
    .writeAll = writeAll,
    .truncateTo = truncateTo,
    .closeFile = closeFile,
    .openDirectory = openDirectory,
    .nextEntry = nextEntry,
    .closeDirectory = closeDirectory,
    .openInput = openInput,
    .mapView = mapView,
    .mapRange = mapRange,
    .moveWindow = moveWindow,
    .unmapView = unmapView,
    .runGuarded = runGuarded,
    .currentDirectory = currentDirectory,
    .startThread = startThread,
};
static_assert(fillsEveryCall(posixCalls));

}  // namespace

// Both constant-initialised, so usable from any static initialiser.
const PlatformCalls nativeCalls = posixCalls;
PlatformCalls calls = posixCalls;

}  // namespace kelvask::platform

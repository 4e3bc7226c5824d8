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
    return fd;
}

FileHandle openedInput = invalidFile;
std::uint64_t openedInputSize = 0;

FileHandle openInput(const char* path) {
    // Refuse non-regular files before opening: opening a device can have
    // side effects, opening a FIFO for reading could block.
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return invalidFile;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return invalidFile;
    // The entry may have been swapped since the stat.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockExclusive(fd)) {
        close(fd);
        return invalidFile;
    }
    // The size asked for next comes from this fstat: one system call less
    // per file.
    openedInput = fd;
    openedInputSize = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

bool writeAll(FileHandle file, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = write(static_cast<int>(file), next, count);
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
    const int fd = static_cast<int>(file);
    return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
           lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
}

bool fileSize(FileHandle file, std::uint64_t* size) {
    if (file == openedInput) {
        *size = openedInputSize;
        return true;
    }
    struct stat info {};
    if (fstat(static_cast<int>(file), &info) != 0) return false;
    *size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool mapView(FileHandle file, std::size_t size, MappedView* view) {
    void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, static_cast<int>(file), 0);
    if (address == MAP_FAILED) return false;
    view->data = static_cast<const std::uint8_t*>(address);
    view->size = size;
    view->mapping = 0;
    return true;
}

void unmapView(MappedView* view) {
    if (view->data != nullptr) munmap(const_cast<std::uint8_t*>(view->data), view->size);
    view->data = nullptr;
    view->size = 0;
}

void closeFile(FileHandle file) {
    if (file == openedInput) openedInput = invalidFile;
    close(static_cast<int>(file));
}

bool readEntry(DIR* directory, FindData* entry) {
    for (;;) {
        errno = 0;
        const dirent* next = readdir(directory);
        if (next == nullptr) return false;
        const std::size_t length = std::strlen(next->d_name);
        if (length >= sizeof entry->name) continue;  // cannot be named in our buffers
        std::memcpy(entry->name, next->d_name, length + 1);
        bool isDirectory = next->d_type == DT_DIR;
        if (next->d_type == DT_LNK || next->d_type == DT_UNKNOWN) {
            // Follow links: a link to a directory is a directory; a dangling
            // one is a file that will not open.
            struct stat info {};
            isDirectory =
                fstatat(dirfd(directory), next->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        entry->isDirectory = isDirectory;
        return true;
    }
}

FindHandle findFirst(const char* pattern, FindData* entry) {
    // The pattern is "<directory>/*"; the directory is all but the "*".
    char directoryPath[600];
    const std::size_t length = std::strlen(pattern);
    if (length == 0 || length >= sizeof directoryPath || pattern[length - 1] != '*') {
        return invalidFind;
    }
    std::memcpy(directoryPath, pattern, length - 1);
    directoryPath[length - 1] = '\0';
    DIR* directory = opendir(directoryPath);
    if (directory == nullptr) return invalidFind;
    if (!readEntry(directory, entry)) {
        closedir(directory);
        return invalidFind;
    }
    return reinterpret_cast<FindHandle>(directory);
}

bool findNext(FindHandle find, FindData* entry) {
    return readEntry(reinterpret_cast<DIR*>(find), entry);
}

void findClose(FindHandle find) {
    closedir(reinterpret_cast<DIR*>(find));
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

bool runGuarded(void (*body)(void*), void* context) {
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
        return false;
    }
    guardJump = &jump;
    body(context);
    guardJump = nullptr;
    return true;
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
    tickCount, localTime,  createListing,    openInput,   writeAll,  truncateTo,
    fileSize,  mapView,    unmapView,        closeFile,   findFirst, findNext,
    findClose, runGuarded, currentDirectory, startThread,
};

}  // namespace

// Both constant-initialised, so usable from any static initialiser.
const PlatformCalls nativeCalls = posixCalls;
PlatformCalls calls = posixCalls;

}  // namespace kelvask::platform

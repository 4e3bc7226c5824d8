// The Linux implementation of the core's platform calls.
//
// Windows' share modes are emulated with non-blocking flocks held for as long
// as a handle is open: the listing takes an exclusive one, so its own scan
// cannot read it; every input a shared one, so our workers never refuse each
// other a file met twice, while a file another process holds under an
// exclusive flock cannot be opened. A file another process has open for
// writing is found by a read lease, which cannot be had then.
//
// The scanned directory may belong to someone hostile to the user scanning
// it: every name is looked up relative to the directory opened at the start,
// links are followed only when they belong to the user or root, and nothing is
// opened before it is known to be a regular file.
//
// Sections, in this order:
//   Descriptors, refusals and flocks
//   Clock
//   Held directories: opened, enumerated, descended into
//   The listing: created, written, cut back
//   Ending the process between listing writes
//   Stopping the process between read leases
//   Inputs: looked at, opened through trusted links, read
//   Queues of opens and reads: the kernel's submission ring
//   Mapped views, and the guard against lost pages
//   Working directory, threads and processors
//   How to read: rotational disks and the page cache
//   Files by path, and standard input
//   Errors, standard streams and names
//   Settings kept between runs
//   The table

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "digest/invariant.h"
#include "platform/platform.h"

namespace kelvask::platform {
namespace {

// --- Descriptors, refusals and flocks ------------------------------------

// A refusal of our own, given the cause the system would give nearest to it;
// returns what a failed call returns.
template <class Result>
Result failWith(int error, Result result) {
    errno = error;
    return result;
}

// Closes a descriptor opened on the way to a failure without losing its cause.
void closeKeepingCause(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

int toDescriptor(FileHandle file) {
    return static_cast<int>(file);
}

FileHandle fromDescriptor(int fd) {
    return fd < 0 ? invalidFile : FileHandle{fd};
}

void closeFile(FileHandle file) {
    close(toDescriptor(file));
}

bool lockWith(int fd, int operation) {
    int result;
    do result = flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool lockExclusive(int fd) {
    return lockWith(fd, LOCK_EX);
}

// --- Clock ---------------------------------------------------------------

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

// --- Held directories: opened, enumerated, descended into ----------------

// A directory held for a scan: `at` names it whatever happens to its path;
// the stream reads its entries (none if it cannot be read, though its files
// may still be opened and created).
struct OpenDirectory {
    std::atomic<bool> busy;
    int at;
    DIR* stream;
    int streamError;  // why there is no stream
};
// One per level of a chain held while descending (a path of 260 bytes names
// at most 130), and one for a scan of its own.
OpenDirectory openDirectories[132];

OpenDirectory& held(DirectoryHandle directory) {
    return *reinterpret_cast<OpenDirectory*>(directory);
}

// What a name is, as the enumeration tells it. Whoever owns it, a link to a
// directory shows as one (and is never entered); openInput decides whether a
// link is followed. `missing`, if given, is set when nothing is there or a
// link leads to nothing: a plain file costs one look, a link two.
EntryKind kindOfName(int at, const char* name, bool* missing = nullptr) {
    struct stat info {};
    const auto notThere = [&] {
        if (missing != nullptr) *missing = errno == ENOENT;
        return EntryKind::special;
    };
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return notThere();
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::directory;
    if (!S_ISLNK(info.st_mode)) return EntryKind::special;
    if (fstatat(at, name, &info, 0) != 0) return notThere();
    if (S_ISDIR(info.st_mode)) return EntryKind::linkToDirectory;
    return S_ISREG(info.st_mode) ? EntryKind::linkToFile : EntryKind::special;
}

// The entry type comes with the enumeration; only a link (or a file system
// that leaves the type open) costs a stat, since links are followed.
EntryKind kindOf(int at, const dirent& entry) {
    switch (entry.d_type) {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::directory;
        case DT_LNK:
        case DT_UNKNOWN:
            return kindOfName(at, entry.d_name);
        default:
            return EntryKind::special;
    }
}

// O_PATH needs no read permission: a directory that cannot be listed can
// still hold the listing.
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

DirectoryHandle holdDirectory(int at) {
    if (at < 0) return invalidDirectory;
    for (OpenDirectory& slot : openDirectories) {
        if (slot.busy.exchange(true)) continue;
        slot.at = at;
        // "." from the held descriptor, not the path: the same directory.
        const int readable = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        slot.stream = readable < 0 ? nullptr : fdopendir(readable);
        slot.streamError = errno;
        if (slot.stream == nullptr && readable >= 0) close(readable);
        return DirectoryHandle{reinterpret_cast<std::intptr_t>(&slot)};
    }
    close(at);
    return failWith(EMFILE, invalidDirectory);
}

DirectoryHandle openDirectory(const char* directory) {
    return holdDirectory(open(directory[0] == '\0' ? "/" : directory, directoryFlags));
}

DirectoryHandle openSubdirectory(DirectoryHandle parent, const char* name, const char*) {
    // With O_DIRECTORY, O_NOFOLLOW refuses a link instead of opening the link.
    return holdDirectory(openat(held(parent).at, name, directoryFlags | O_NOFOLLOW));
}

NextEntry nextEntry(DirectoryHandle directory, DirectoryEntry* entry) {
    const OpenDirectory& slot = held(directory);
    // Held by O_PATH, a directory without read permission still opens; only
    // its entries cannot be read, which is a failure, not an empty directory.
    if (slot.stream == nullptr) return failWith(slot.streamError, NextEntry::failed);
    for (;;) {
        errno = 0;
        const dirent* next = readdir(slot.stream);
        if (next == nullptr) return errno == 0 ? NextEntry::end : NextEntry::failed;
        const std::size_t length = std::strlen(next->d_name);
        if (length >= sizeof entry->name) continue;  // cannot be named in our buffers
        std::memcpy(entry->name, next->d_name, length + 1);
        entry->kind = kindOf(slot.at, *next);
        return NextEntry::entry;
    }
}

void closeDirectory(DirectoryHandle directory) {
    OpenDirectory& slot = held(directory);
    if (slot.stream != nullptr) closedir(slot.stream);
    close(slot.at);
    slot.stream = nullptr;
    slot.at = -1;
    slot.busy = false;
}

// --- The listing: created, written, cut back -----------------------------

FileHandle createNewListing(int at, const char* name) {
    // O_EXCL: whatever appeared at the name since it was looked at is
    // neither opened nor followed.
    const int fd =
        openat(at, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return invalidFile;
    if (!lockExclusive(fd)) {
        closeKeepingCause(fd);
        return invalidFile;
    }
    return fromDescriptor(fd);
}

// Why a name that is no regular file is not the listing's: the system's own
// word for a directory there, else that something is in the way.
int notRegularCause(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
}

FileHandle createListing(DirectoryHandle directory, const char* name, const char*) {
    // A file-size limit would kill the process in the middle of a record;
    // ignored, the write that passes the limit fails like one on a full disk.
    static std::once_flag sizeLimitSignalIgnored;
    std::call_once(sizeLimitSignalIgnored, [] { signal(SIGXFSZ, SIG_IGN); });
    if (directory == invalidDirectory) return failWith(EBADF, invalidFile);
    const int at = held(directory).at;
    // Looked at before it is opened: opening a FIFO, even read-write and
    // non-blocking, would release a writer waiting on it; a link must not
    // redirect the write.
    struct stat found {};
    if (fstatat(at, name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? createNewListing(at, name) : invalidFile;
    }
    if (!S_ISREG(found.st_mode)) return failWith(notRegularCause(found), invalidFile);
    const int fd = openat(at, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return invalidFile;
    // Again through the descriptor, in case the name was swapped meanwhile.
    // Nothing is changed before the lock is ours, so a held file stays as it
    // was.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        closeKeepingCause(fd);
        return invalidFile;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return failWith(notRegularCause(info), invalidFile);
    }
    if (!lockExclusive(fd)) {
        closeKeepingCause(fd);
        return invalidFile;
    }
    if (info.st_nlink <= 1) {
        if (ftruncate(fd, 0) != 0) {
            closeKeepingCause(fd);
            return invalidFile;
        }
        return fromDescriptor(fd);
    }
    // Its bytes are also another file's (a hard link planted at the name):
    // the listing takes the name and leaves the bytes to the other names.
    // Stopped in between, the scan leaves no listing rather than a stray
    // file of its own.
    const FileHandle fresh = unlinkat(at, name, 0) == 0 ? createNewListing(at, name) : invalidFile;
    closeKeepingCause(fd);
    return fresh;
}

bool replaceListing(DirectoryHandle directory, const char* from, const char* to, const char*,
                    const char*) {
    if (directory == invalidDirectory) return failWith(EBADF, false);
    const int at = held(directory).at;
    struct stat found {};
    if (fstatat(at, to, &found, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(found.st_mode)) {
        return failWith(notRegularCause(found), false);
    }
    return renameat(at, from, at, to) == 0;
}

bool removeListing(DirectoryHandle directory, const char* name, const char*) {
    if (directory == invalidDirectory) return failWith(EBADF, false);
    const int at = held(directory).at;
    struct stat found {};
    if (fstatat(at, name, &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(found.st_mode)) return failWith(notRegularCause(found), false);
    return unlinkat(at, name, 0) == 0;
}

bool truncateTo(FileHandle file, std::uint64_t length) {
    const int fd = toDescriptor(file);
    return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
           lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
}

// Held around every listing write. Invariant: while it is free, each listing
// ends where its last whole write ended (a failed write is cut back before it
// is let go). Whatever ends the process on purpose takes it first and keeps
// it: endProcess, and the thread that waits for SIGINT, SIGTERM and SIGHUP
// (every other thread blocks them). So no such ending cuts a write, which
// Linux would otherwise end short between pages, and no write starts after
// it. Only SIGKILL, or a crash, can still leave part of a write.
std::mutex listingWrites;

bool writeAll(FileHandle file, const void* bytes, std::size_t count) {
    const std::lock_guard<std::mutex> writing(listingWrites);
    const char* const start = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = write(toDescriptor(file), start + done, count - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        const int error = written == 0 ? EIO : errno;
        const off_t end = lseek(toDescriptor(file), 0, SEEK_CUR);
        if (done > 0 && end >= static_cast<off_t>(done)) {
            truncateTo(file, static_cast<std::uint64_t>(end) - done);
        }
        return failWith(error, false);
    }
    return true;
}

// --- Ending the process between listing writes ---------------------------

[[noreturn]] void endProcess(int status) {
    listingWrites.lock();  // never let go: the process ends holding it
    std::_Exit(status);
}

[[noreturn]] void endOnSignal(sigset_t caught) {
    int received = 0;
    while (sigwait(&caught, &received) != 0) {
    }
    listingWrites.lock();  // never let go: the process ends holding it
    // By the signal's own default action, so that the parent sees it in the
    // exit status: raised on this thread, which blocks it, then let through.
    signal(received, SIG_DFL);
    raise(received);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::_Exit(128 + received);
}

void endOnRequestBetweenWrites() {
    sigset_t caught;
    sigemptyset(&caught);
    bool any = false;
    for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&caught, ending);
            any = true;
        }
    }
    if (!any) return;
    // Blocked before any other thread exists, so that every thread inherits
    // the mask and only the waiting thread takes these signals: a fatal
    // signal taken by any thread would end the whole process at once.
    pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    try {
        std::thread(endOnSignal, caught).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);  // at least they still end it
    }
}

// --- Stopping the process between read leases ---------------------------

// While an input holds a read lease, another program's open for writing
// waits for it to be given back, up to the kernel's lease-break-time; a
// process stopped then would keep that writer waiting all along. So a
// job-control stop waits until no lease is in hand, and no lease is taken
// from the moment one is pending until the process is continued. SIGSTOP
// cannot be caught: it may still cost a writer the lease-break-time.
//
// The stop signals are caught by a handler, not blocked for a thread to wait
// on as the endings are: for the terminal a blocked SIGTTIN or SIGTTOU is an
// ignored one, so a background read of it would fail and a write under
// `stty tostop` go through instead of stopping the process.

// Constant-initialised and never destroyed: the stopping thread may still
// use them while the process exits. Invariant: with a stop pending the count
// rises only for a thread that keeps leases already, which gives them all
// back once its inputs are read; the process stops only once it is 0.
pthread_mutex_t leaseLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t leasesChanged = PTHREAD_COND_INITIALIZER;
int leasesInHand = 0;      // under leaseLock
bool stopPending = false;  // under leaseLock

// The pair around the interval in which a descriptor may hold a read lease:
// enterLease before F_SETLEASE asks for one (whether or not it is granted),
// leaveLease once the descriptor holds none any more: given back by F_UNLCK,
// or by closing the descriptor, for a lease kept while the input is read.
// With a stop pending enterLease waits for the process to be continued,
// unless the caller keeps leases of its own (`mayWait` false): the stop
// waits for those, and would wait for ever on a caller waiting for the stop.
// Such a caller gives back all it keeps once its inputs are read, and its
// next enter waits.
void enterLease(bool mayWait) {
    pthread_mutex_lock(&leaseLock);
    while (stopPending && mayWait) pthread_cond_wait(&leasesChanged, &leaseLock);
    ++leasesInHand;
    pthread_mutex_unlock(&leaseLock);
}

void leaveLease() {
    pthread_mutex_lock(&leaseLock);
    KELVASK_INVARIANT(leasesInHand > 0, "a lease given back that was never taken");
    const bool stopMayGo = --leasesInHand == 0 && stopPending;
    pthread_mutex_unlock(&leaseLock);
    if (stopMayGo) pthread_cond_broadcast(&leasesChanged);
}

// The stop signal caught and not yet acted on (0: none), and the stopping
// thread's wake-up: the handler may do no more than this.
std::atomic<int> stopAsked{0};
static_assert(std::atomic<int>::is_always_lock_free);
sem_t stopAskedPosted;

void onStopSignal(int received) {
    const int error = errno;
    int none = 0;
    // Stops asked for before the process has stopped make one stop, as the
    // kernel makes one of them.
    if (stopAsked.compare_exchange_strong(none, received)) sem_post(&stopAskedPosted);
    errno = error;
}

constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

[[noreturn]] void stopOnSignal(sigset_t caught) {
    // Started with every signal blocked: it takes only the stops it raises.
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (;;) {
        while (sem_wait(&stopAskedPosted) != 0) {
        }
        const int received = stopAsked.load();
        pthread_mutex_lock(&leaseLock);
        stopPending = true;
        while (leasesInHand > 0) pthread_cond_wait(&leasesChanged, &leaseLock);
        pthread_mutex_unlock(&leaseLock);
        // Every stop by its default action until the handler is back: one
        // that comes once the process is continued, before stopAsked is
        // cleared, must stop it again rather than be taken for this one.
        // Meanwhile no lease is taken.
        struct sigaction handlers[std::size(stopSignals)]{};
        for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
            if (sigismember(&caught, stopSignals[i]) == 1) {
                sigaction(stopSignals[i], &byDefault, &handlers[i]);
            }
        }
        // By the signal's own default action, so that the parent sees the
        // process stopped by it (and an orphaned process group is not
        // stopped at all): raised on this thread, it stops the process before
        // raise returns, and raise returns once the process is continued.
        raise(received);
        stopAsked.store(0);
        for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
            if (sigismember(&caught, stopSignals[i]) == 1) {
                sigaction(stopSignals[i], &handlers[i], nullptr);
            }
        }
        pthread_mutex_lock(&leaseLock);
        stopPending = false;
        pthread_mutex_unlock(&leaseLock);
        pthread_cond_broadcast(&leasesChanged);
    }
}

bool stopOnRequestBetweenLeases() {
    sigset_t caught;
    sigemptyset(&caught);
    bool any = false;
    for (const int stop : stopSignals) {
        struct sigaction current {};
        if (sigaction(stop, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&caught, stop);
            any = true;
        }
    }
    if (!any || sem_init(&stopAskedPosted, 0, 0) != 0) return false;
    // Every signal blocked for the thread from its start: an ending signal
    // meant for the thread that waits for it must never reach this one.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        std::thread(stopOnSignal, caught).detach();
    } catch (const std::system_error&) {
        started = false;  // then the stops stay as they were
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) return false;
    struct sigaction handler {};
    handler.sa_handler = onStopSignal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (const int stop : stopSignals) {
        if (sigismember(&caught, stop) == 1) sigaction(stop, &handler, nullptr);
    }
    return true;
}

// --- Inputs: looked at, opened through trusted links, read ---------------

// Links are trusted only from the user running the scan and from root: any
// other user could point one at a file only the scanning user may read, and
// have its digest written where they can read it.
bool trustedLinkOwner(uid_t owner, uid_t user) {
    return owner == 0 || owner == user;
}

OpenFailure failureOf(int error) {
    switch (error) {
        case ENOENT:
            return OpenFailure::missing;
        case EACCES:
        case EPERM:
            return OpenFailure::denied;
        case EMFILE:
        case ENFILE:
            return OpenFailure::noDescriptors;
        default:
            return OpenFailure::other;
    }
}

// Room for any name a listing gives (its lines hold at most 4352 bytes) with
// a link's text in place of one of its names.
constexpr std::size_t walkRoom = 2 * PATH_MAX;

// The regular file `name` leads to from `at` when no link is on the way: the
// kernel walks the directories in one call that refuses any link, so the
// file reached is the one the walk below would reach, for a few calls where
// the walk makes three a name. -1 for anything else (a link on the way, not
// a regular file, any failure), which the walk then takes up and names.
int openWithoutLinks(int at, const char* name) {
#ifdef __NR_openat2
    const char* const slash = std::strrchr(name, '/');
    const char* const last = slash != nullptr ? slash + 1 : name;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) return -1;
    int parent = at;
    if (slash != nullptr) {
        char way[walkRoom];
        const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
        if (length >= sizeof way) return -1;
        std::memcpy(way, name, length);
        way[length] = '\0';
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        parent = static_cast<int>(syscall(__NR_openat2, at, way, &how, sizeof how));
        if (parent < 0) return -1;
    }
    int fd = -1;
    struct stat info {};
    if (fstatat(parent, last, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        fd = openat(parent, last, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    }
    if (parent != at) close(parent);
    return fd;
#else
    (void)at;
    (void)name;
    return -1;
#endif
}

// Opens read-only the regular file `name` leads to from `at`: a link there,
// or a way through directories (from the root if it begins with "/"). The
// way is walked here, one name at a time, rather than by the kernel, so that
// every link on it is checked: each is held (O_PATH) while its owner is
// checked and its text read, so none can be swapped in between; each
// directory is held while the next name is looked up in it. -1, with `why`,
// if the way meets an untrusted link or does not end in a regular file.
int openThroughTrustedLinks(int at, const char* name, OpenFailure* why) {
    constexpr int maxLinks = 40;  // the kernel's own limit
    char path[walkRoom];
    char expanded[walkRoom];
    const std::size_t nameLength = std::strlen(name);
    *why = OpenFailure::other;
    if (nameLength >= sizeof path) return -1;
    const int direct = openWithoutLinks(at, name);
    if (direct >= 0) return direct;
    std::memcpy(path, name, nameLength + 1);
    const uid_t user = geteuid();
    int current = at;  // where the next name is looked up
    const auto moveTo = [&](int next) {
        if (current != at) close(current);
        current = next;
    };
    // A way that begins with "/" starts again at the root.
    const auto fromRoot = [&] {
        if (path[0] != '/') return true;
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            *why = failureOf(errno);
            return false;
        }
        moveTo(root);
        return true;
    };
    int links = 0;
    int result = -1;
    const char* rest = path;
    for (bool going = fromRoot(); going;) {
        while (*rest == '/') ++rest;
        const char* end = std::strchr(rest, '/');
        if (end == nullptr) end = rest + std::strlen(rest);
        const std::size_t length = static_cast<std::size_t>(end - rest);
        if (length == 0) {
            // Nothing left: the way ended in a directory.
            *why = OpenFailure::notRegularFile;
            break;
        }
        if (length > NAME_MAX) break;
        char component[NAME_MAX + 1];
        std::memcpy(component, rest, length);
        component[length] = '\0';
        const int step = openat(current, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (step < 0 || fstat(step, &info) != 0) {
            *why = failureOf(errno);
            if (step >= 0) close(step);
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            ssize_t textLength = -1;
            if (!trustedLinkOwner(info.st_uid, user)) {
                *why = OpenFailure::denied;
            } else if (++links <= maxLinks) {
                textLength = readlinkat(step, "", expanded, sizeof expanded);
            }
            close(step);
            const std::size_t restLength = std::strlen(end);
            if (textLength <= 0 ||
                static_cast<std::size_t>(textLength) + restLength >= sizeof expanded) {
                break;
            }
            // The link's text takes its place in what is left to walk.
            std::memcpy(expanded + textLength, end, restLength + 1);
            std::memcpy(path, expanded, static_cast<std::size_t>(textLength) + restLength + 1);
            rest = path;
            going = fromRoot();
            continue;
        }
        if (*end == '\0') {
            // The last name: a regular file a moment ago, and opened without
            // following whatever may have been swapped in since.
            *why = OpenFailure::notRegularFile;
            if (S_ISREG(info.st_mode)) {
                result = openat(current, component,
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
                if (result < 0) *why = failureOf(errno);
            }
            close(step);
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            close(step);
            break;
        }
        moveTo(step);
        rest = end;
    }
    moveTo(at);
    return result;
}

// How long a read lease is sure to hold: a writer's open waits on it for
// the kernel's lease-break-time (45 s unless set otherwise), then breaks it.
// Half of that, in milliseconds; none where it is too short to count on.
std::uint32_t leaseHoldsFor() {
    static const std::uint32_t holds = [] {
        unsigned seconds = 0;
        if (FILE* file = std::fopen("/proc/sys/fs/lease-break-time", "r")) {
            if (std::fscanf(file, "%u", &seconds) != 1) seconds = 0;
            std::fclose(file);
        }
        return seconds < 2 ? 0u : seconds * 500u;
    }();
    return holds;
}

// Whether another process has the file open for writing (a copy or a
// download still under way): no read lease can be had then. A small input's
// lease is kept until it is closed, so that no writer's open returns while
// it is read: the writer waits on it (and its holder is sent SIGIO, which is
// therefore ignored), and closing gives it back. A larger one's is given
// back at once, lest a writer wait on a long read. Either way a job-control
// stop waits for it (see enterLease); a caller that keeps leases already
// passes `mayWait` false. Where no lease can be taken at all (a file of
// another owner without CAP_LEASE, a network file system), this cannot tell,
// and the status comparison after the read is the only guard.
bool openForWriting(int fd, bool keep, bool mayWait, bool* held) {
    static const bool sigioIgnored = [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGIO, SIG_IGN);
        }
        return true;
    }();
    (void)sigioIgnored;
    *held = false;
    enterLease(mayWait);
    const bool leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const bool writers = !leased && errno == EAGAIN;
    if (leased && keep) {
        // Left when it is closed.
        *held = true;
        return false;
    }
    if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
    leaveLease();
    return writers;
}

std::uint64_t changeStampOf(const struct stat& info) {
    return static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
}

InputFile openedInput(int fd, std::uint64_t holdUpTo, std::uint32_t* kept);

// `kept`: the opener's count of inputs it holds against writers, for one to
// be held (no larger than `holdUpTo`); null for none.
InputFile openInputHolding(DirectoryHandle directory, const DirectoryEntry& entry, const char* path,
                           std::uint64_t holdUpTo, std::uint32_t* kept) {
    const auto refused = [](OpenFailure why) { return InputFile{invalidFile, 0, 0, why}; };
    int fd = -1;
    if (entry.kind == EntryKind::named) {
        // A name written by someone else may lead through their directories
        // and links: walked by the rule for links, from wherever it starts.
        OpenFailure why{};
        fd = openThroughTrustedLinks(AT_FDCWD, path, &why);
        if (fd < 0) return refused(why);
    } else if (directory == invalidDirectory) {
        // Named by path alone, with no enumeration to say what it is: asked
        // before it is opened. Links are followed.
        struct stat info {};
        if (stat(path, &info) != 0) return refused(failureOf(errno));
        if (!S_ISREG(info.st_mode)) return refused(OpenFailure::notRegularFile);
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } else {
        const int at = held(directory).at;
        EntryKind kind = entry.kind;
        if (kind == EntryKind::unknown) {
            // A name from elsewhere (a listing's record).
            bool missing = false;
            kind = kindOfName(at, entry.name, &missing);
            if (missing) return refused(OpenFailure::missing);
        }
        // Devices and FIFOs are never opened: opening a device can have side
        // effects, and opening a FIFO could block.
        if (kind != EntryKind::file && kind != EntryKind::linkToFile) {
            return refused(OpenFailure::notRegularFile);
        }
        // An entry listed as a plain file is opened only as one: a link
        // swapped in since the enumeration is not followed.
        if (kind == EntryKind::file) {
            fd = openat(at, entry.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        } else {
            OpenFailure why{};
            fd = openThroughTrustedLinks(at, entry.name, &why);
            if (fd < 0) return refused(why);
        }
    }
    if (fd < 0) return refused(failureOf(errno));
    return openedInput(fd, holdUpTo, kept);
}

InputFile openInput(DirectoryHandle directory, const DirectoryEntry& entry, const char* path) {
    return openInputHolding(directory, entry, path, 0, nullptr);
}

// What an open descriptor of an input is, once vetted: a regular file
// nobody holds exclusively or writes, held against writers from now on.
InputFile openedInput(int fd, std::uint64_t holdUpTo, std::uint32_t* kept) {
    // The entry may have been swapped since it was looked at; this fstat
    // also gives the size, so nobody asks for it again.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return InputFile{invalidFile, 0, 0, OpenFailure::notRegularFile};
    }
    bool held = false;
    const bool keep = kept != nullptr && static_cast<std::uint64_t>(info.st_size) <= holdUpTo &&
                      leaseHoldsFor() != 0;
    const bool mayWait = kept == nullptr || *kept == 0;
    if (!lockWith(fd, LOCK_SH) || openForWriting(fd, keep, mayWait, &held)) {
        closeKeepingCause(fd);
        return InputFile{invalidFile, 0, 0, OpenFailure::inUse};
    }
    InputFile input{fromDescriptor(fd), static_cast<std::uint64_t>(info.st_size),
                    changeStampOf(info), OpenFailure::none};
    input.held = held;
    if (input.held) {
        input.openedAt = tickCount();
        input.keptIn = kept;
        ++*kept;
    }
    return input;
}

void closeInput(const InputFile& input) {
    // Gives back the lease and the shared flock with the descriptor.
    close(toDescriptor(input.file));
    if (input.held) {
        --*input.keptIn;
        leaveLease();
    }
}

bool readInput(const InputFile& input, std::uint64_t offset, void* buffer, std::size_t size) {
    const int fd = toDescriptor(input.file);
    auto* next = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, next + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file is shorter now
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool unchangedSinceOpened(const InputFile& input) {
    const int fd = toDescriptor(input.file);
    // A pseudo-file (under /proc, say) reads as empty and yet has content.
    // One byte tells; a read that fails leaves it unknown, so not empty.
    if (input.size == 0) {
        char byte;
        ssize_t got;
        do got = read(fd, &byte, 1);
        while (got < 0 && errno == EINTR);
        if (got != 0) return false;
    }
    // Held against writers all along: no write can have begun.
    if (input.held && tickCount() - input.openedAt < leaseHoldsFor()) return true;
    // A write changes the change time, a cut the size; a file cut inside its
    // last page raises no fault while mapped, it just reads as zeros.
    struct stat info {};
    return fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == input.size &&
           changeStampOf(info) == input.changeStamp;
}

// --- Queues of opens and reads: the kernel's submission ring -------------

// Each worker submits the opens and reads of several inputs at once and
// waits for them together: the kernel runs them side by side, so a disk
// that answers many requests at once is kept busy, and what is in memory
// already costs one call for the lot. Where the ring is refused, the
// caller goes one call at a time (core/read), telling the kernel ahead what
// it will read.
struct Ring {
    io_uring ring;
    std::uint32_t leasesKept = 0;  // by inputs it opened and that are open still
};
static_assert(sizeof(Ring) <= sizeof(ReadQueue::storage) && alignof(Ring) <= 16);

constexpr unsigned ringDepth = 64;

// Refused once, never asked again: the answer is the system's, not the
// moment's. KELVASK_READ_QUEUE=calls refuses it too, to time the other way.
std::atomic<bool> ringRefused{false};

Ring& ringOf(ReadQueue& queue) {
    return *reinterpret_cast<Ring*>(queue.storage);
}

bool openReadQueue(ReadQueue& queue) {
    static const bool forbidden = [] {
        const char* setting = std::getenv("KELVASK_READ_QUEUE");
        return setting != nullptr && std::strcmp(setting, "calls") == 0;
    }();
    queue.open = false;
    if (forbidden || ringRefused.load(std::memory_order_relaxed)) return false;
    Ring* ring = new (queue.storage) Ring;
    const int result = io_uring_queue_init(ringDepth, &ring->ring, 0);
    if (result < 0) {
        // Refused by the system for good; short of descriptors or memory
        // now, this thread reads one call at a time.
        if (result != -EMFILE && result != -ENFILE && result != -ENOMEM) {
            ringRefused.store(true, std::memory_order_relaxed);
        }
        ring->~Ring();
        return false;
    }
    queue.open = true;
    return true;
}

void closeReadQueue(ReadQueue& queue) {
    if (!queue.open) return;
    Ring& ring = ringOf(queue);
    KELVASK_INVARIANT(ring.leasesKept == 0, "a queue closed before the inputs it holds");
    io_uring_queue_exit(&ring.ring);
    ring.~Ring();
    queue.open = false;
}

// Submits what is prepared and takes every completion: `handle(index,
// result)` for each, in the order they end.
template <typename Handle>
void completeAll(io_uring& ring, unsigned submitted, Handle&& handle) {
    while (submitted != 0) {
        const int sent = io_uring_submit_and_wait(&ring, 1);
        if (sent < 0 && sent != -EINTR && sent != -EAGAIN && sent != -EBUSY) {
            // The ring itself failed: every request still out is failed.
            io_uring_cqe* cqe = nullptr;
            while (submitted != 0 && io_uring_wait_cqe(&ring, &cqe) == 0) {
                handle(static_cast<std::size_t>(io_uring_cqe_get_data64(cqe)), cqe->res);
                io_uring_cqe_seen(&ring, cqe);
                --submitted;
            }
            return;
        }
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            handle(static_cast<std::size_t>(io_uring_cqe_get_data64(cqe)), cqe->res);
            ++seen;
        }
        io_uring_cq_advance(&ring, seen);
        submitted -= seen;
    }
}

void openInputs(ReadQueue& queue, OpenRequest* requests, std::size_t count) {
    io_uring& ring = ringOf(queue).ring;
    std::size_t next = 0;
    while (next < count) {
        unsigned prepared = 0;
        for (; next < count && prepared < ringDepth; ++next) {
            OpenRequest& request = requests[next];
            // A plain file of a held directory, as enumerated, opens in the
            // ring; anything that needs looking at or a walk through links
            // opens here, as openInput does it.
            if (request.directory == invalidDirectory || request.entry->kind != EntryKind::file) {
                request.input = openInputHolding(request.directory, *request.entry, request.path,
                                                 request.holdUpTo, &ringOf(queue).leasesKept);
                continue;
            }
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat(sqe, held(request.directory).at, request.entry->name,
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
            io_uring_sqe_set_data64(sqe, next);
            ++prepared;
        }
        completeAll(ring, prepared, [&](std::size_t index, int result) {
            requests[index].input = result < 0 ? InputFile{invalidFile, 0, 0, failureOf(-result)}
                                               : openedInput(result, requests[index].holdUpTo,
                                                             &ringOf(queue).leasesKept);
        });
    }
}

void readInputs(ReadQueue& queue, ReadRequest* requests, std::size_t count) {
    io_uring& ring = ringOf(queue).ring;
    std::size_t next = 0;
    while (next < count) {
        unsigned prepared = 0;
        for (; next < count && prepared < ringDepth; ++next) {
            ReadRequest& request = requests[next];
            request.read = request.size == 0;
            if (request.read) continue;
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, toDescriptor(request.input->file), request.buffer,
                               static_cast<unsigned>(request.size), request.offset);
            io_uring_sqe_set_data64(sqe, next);
            ++prepared;
        }
        completeAll(ring, prepared, [&](std::size_t index, int result) {
            ReadRequest& request = requests[index];
            const auto got = static_cast<std::size_t>(result < 0 ? 0 : result);
            if (result == static_cast<int>(request.size)) {
                request.read = true;
            } else if (result > 0 || result == -EINTR || result == -EAGAIN) {
                // A short read, or one turned back: the rest read here.
                request.read =
                    readInput(*request.input, request.offset + got,
                              static_cast<char*>(request.buffer) + got, request.size - got);
            } else {
                request.read = false;  // an error, or the file is shorter now
            }
        });
    }
}

void readAhead(const InputFile& input, std::uint64_t offset, std::uint64_t length) {
    posix_fadvise(toDescriptor(input.file), static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_WILLNEED);
}

// What the process may open besides what it holds: its limit, less what is
// open now and some room for what it opens of its own meanwhile (a listing,
// directories, queues).
InputRoom inputDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {1 << 16};
    std::size_t open = 0;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(descriptors)) open += entry->d_name[0] != '.';
        closedir(descriptors);
    }
    constexpr std::size_t room = 8;
    const auto limited = static_cast<std::size_t>(limit.rlim_cur);
    return {limited > open + room ? limited - open - room : 1};
}

// --- Mapped views, and the guard against lost pages ----------------------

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

// How far the view this thread reads in windows has been populated and
// dropped; each digest worker reads one such view at a time.
struct WindowState {
    const std::uint8_t* data;
    std::size_t populatedTo;
    std::size_t droppedTo;
};
thread_local WindowState window{};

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

// --- Working directory, threads and processors ---------------------------

bool currentDirectory(char* buffer, std::size_t limit) {
    if (limit == 0) return false;
    if (getcwd(buffer, limit) == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Threads kept to be joined, in a fixed table: a handle is its slot's
// number + 1. Enough for every digest worker and then some.
std::thread joinableThreads[32];
std::atomic<bool> joinableBusy[32];

bool startThread(void (*entry)(void*), void* context, ThreadHandle* joinable) {
    try {
        if (joinable == nullptr) {
            std::thread(entry, context).detach();
            return true;
        }
        for (std::size_t slot = 0; slot < std::size(joinableThreads); ++slot) {
            if (joinableBusy[slot].exchange(true, std::memory_order_acquire)) continue;
            try {
                joinableThreads[slot] = std::thread(entry, context);
            } catch (const std::system_error&) {
                joinableBusy[slot].store(false, std::memory_order_release);
                throw;
            }
            *joinable = ThreadHandle{slot + 1};
            return true;
        }
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

void joinThread(ThreadHandle thread) {
    const auto slot = static_cast<std::size_t>(thread) - 1;
    if (slot >= std::size(joinableThreads) || !joinableThreads[slot].joinable()) return;
    joinableThreads[slot].join();
    joinableBusy[slot].store(false, std::memory_order_release);
}

int processorCount() {
    // The affinity mask, not the machine: a process confined to two of
    // sixty-four processors runs two digests at a time.
    for (int count = CPU_SETSIZE;; count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        if (sched_getaffinity(0, size, set) == 0) {
            const int usable = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return usable > 0 ? usable : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL || count >= (1 << 20)) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// --- How to read: rotational disks and the page cache --------------------

// The block device under the directory says whether it is rotational; a
// partition answers through the disk it is on. A file system with no block
// device of its own (tmpfs, network, overlay) is taken as not rotational.
bool readOneAtATime(DirectoryHandle directory) {
    struct stat info {};
    if (directory == invalidDirectory || fstat(held(directory).at, &info) != 0) return false;
    const unsigned deviceMajor = major(info.st_dev);
    const unsigned deviceMinor = minor(info.st_dev);
    for (const char* place : {"queue/rotational", "../queue/rotational"}) {
        char path[96];
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", deviceMajor, deviceMinor,
                      place);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char flag = '0';
        const ssize_t got = read(fd, &flag, 1);
        close(fd);
        return got == 1 && flag == '1';
    }
    return false;
}

// Not in every C library's headers yet; the number is the same on every
// architecture. Kernels before 6.5 answer ENOSYS.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

Residence inputResidence(const InputFile& input) {
    const int fd = toDescriptor(input.file);
    if (input.size == 0) return Residence::inMemory;
    const std::uint64_t pages = (input.size + pageSize - 1) / pageSize;
    struct {
        std::uint64_t offset, length;
    } range{0, input.size};
    struct {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    if (syscall(SYS_cachestat, fd, &range, &counts, 0) == 0) {
        return counts.cached >= pages ? Residence::inMemory : Residence::mayNeedDisk;
    }
    // Older kernels: the residency of a mapping that is never touched, a
    // stretch of pages at a time.
    if (input.size > SIZE_MAX) return Residence::mayNeedDisk;
    const auto size = static_cast<std::size_t>(input.size);
    void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return Residence::mayNeedDisk;
    unsigned char resident[4096];
    bool all = true;
    for (std::size_t offset = 0; all && offset < size; offset += sizeof resident * pageSize) {
        const std::size_t length =
            size - offset < sizeof resident * pageSize ? size - offset : sizeof resident * pageSize;
        all = mincore(static_cast<char*>(address) + offset, length, resident) == 0;
        for (std::size_t page = 0; all && page * pageSize < length; ++page) {
            all = (resident[page] & 1) != 0;
        }
    }
    munmap(address, size);
    return all ? Residence::inMemory : Residence::mayNeedDisk;
}

// --- Files by path, and standard input -----------------------------------

ReadableFile openReadable(const char* path) {
    // Asked before it is opened: opening a FIFO could release a writer
    // waiting on it, opening a device could have side effects.
    struct stat found {};
    if (stat(path, &found) != 0) return {invalidFile, failureOf(errno)};
    if (!S_ISREG(found.st_mode)) return {invalidFile, OpenFailure::notRegularFile};
    // O_NONBLOCK: whatever was swapped in since cannot make the open wait.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {invalidFile, failureOf(errno)};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {invalidFile, OpenFailure::notRegularFile};
    }
    return {fromDescriptor(fd), OpenFailure::none};
}

std::ptrdiff_t readDescriptor(int fd, void* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = read(fd, buffer, capacity);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Standard input left non-blocking by whoever handed it over.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

std::ptrdiff_t readFile(FileHandle file, void* buffer, std::size_t capacity) {
    return readDescriptor(toDescriptor(file), buffer, capacity);
}

std::ptrdiff_t readStandardInput(void* buffer, std::size_t capacity) {
    return readDescriptor(STDIN_FILENO, buffer, capacity);
}

bool sameDirectory(DirectoryHandle directory, const char* path) {
    struct stat open {};
    struct stat named {};
    return directory != invalidDirectory && fstat(held(directory).at, &open) == 0 &&
           stat(path[0] == '\0' ? "/" : path, &named) == 0 && S_ISDIR(named.st_mode) &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool fileSize(const char* path, std::uint64_t* size) {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return failWith(EINVAL, false);
    *size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

PathKind pathKind(const char* path) {
    struct stat info {};
    if (stat(path[0] == '\0' ? "/" : path, &info) != 0) {
        if (errno == ENOENT) return PathKind::missing;
        return errno == ENOTDIR ? PathKind::notDirectory : PathKind::unknown;
    }
    return S_ISDIR(info.st_mode) ? PathKind::directory : failWith(ENOTDIR, PathKind::notDirectory);
}

// --- Errors, standard streams and names ----------------------------------

SystemError lastError() {
    return SystemError{static_cast<std::uint32_t>(errno)};
}

// strerror_r is the GNU one or the XSI one, by what the C library declares.
[[maybe_unused]] const char* errorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* errorText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

void describeError(SystemError error, char* buffer, std::size_t limit) {
    if (limit == 0) return;
    char own[256];
    const int code = static_cast<int>(error);
    const char* text = errorText(strerror_r(code, own, sizeof own), own);
    if (text == nullptr) {
        std::snprintf(buffer, limit, "error %d", code);
    } else {
        std::snprintf(buffer, limit, "%s", text);
    }
}

int descriptorOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return STDIN_FILENO;
        case StandardStream::output:
            return STDOUT_FILENO;
        case StandardStream::error:
            break;
    }
    return STDERR_FILENO;
}

bool isTerminal(StandardStream stream) {
    return isatty(descriptorOf(stream)) == 1;
}

// Text and binary are the same here.
void setBinaryOutput(StandardStream) {}

bool sameEntryName(const char* first, const char* second) {
    return std::strcmp(first, second) == 0;
}

// --- Settings kept between runs ------------------------------------------

// Lines of "name=value" in one small file; anything else in it is passed
// over, so a damaged file costs its damaged settings only.
constexpr std::size_t settingsSize = 8192;

// $XDG_CONFIG_HOME/kelvask, else ~/.config/kelvask; made, with its parents,
// when `make`.
bool settingsDirectory(char* buffer, std::size_t limit, bool make) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    int length = 0;
    // A relative one is to be ignored, as the base directory rules say.
    if (config != nullptr && config[0] == '/') {
        length = std::snprintf(buffer, limit, "%s/kelvask", config);
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return false;
        length = std::snprintf(buffer, limit, "%s/.config/kelvask", home);
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= limit) return false;
    if (!make) return true;
    for (char* slash = std::strchr(buffer + 1, '/');; slash = std::strchr(slash + 1, '/')) {
        if (slash != nullptr) *slash = '\0';
        const bool made = mkdir(buffer, 0700) == 0 || errno == EEXIST;
        if (slash == nullptr) return made;
        *slash = '/';
    }
}

// The file's bytes; 0 when there is none or it cannot be read whole.
std::size_t readSettingsFile(const char* path, char* buffer) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer + length, settingsSize - length);
        if (got <= 0) {
            if (got < 0) length = 0;
            break;
        }
        length += static_cast<std::size_t>(got);
        // Larger than any we write: not ours, so not read.
        if (length == settingsSize) {
            length = 0;
            break;
        }
    }
    close(fd);
    return length;
}

// The value of `name` among the lines, or null.
const char* settingIn(const char* text, std::size_t length, const char* name,
                      std::size_t* valueLength) {
    const std::size_t nameLength = std::strlen(name);
    for (std::size_t start = 0; start < length;) {
        const char* line = text + start;
        const void* end = std::memchr(line, '\n', length - start);
        const std::size_t lineLength =
            end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - line)
                           : length - start;
        if (lineLength > nameLength && std::memcmp(line, name, nameLength) == 0 &&
            line[nameLength] == '=') {
            *valueLength = lineLength - nameLength - 1;
            return line + nameLength + 1;
        }
        start += lineLength + 1;
    }
    return nullptr;
}

bool readSetting(const char* name, char* buffer, std::size_t limit) {
    char path[PATH_MAX];
    if (limit == 0 || !settingsDirectory(path, sizeof path - 16, false)) return false;
    std::strcat(path, "/settings");
    char text[settingsSize];
    const std::size_t length = readSettingsFile(path, text);
    std::size_t valueLength = 0;
    const char* value = settingIn(text, length, name, &valueLength);
    if (value == nullptr || valueLength >= limit || std::memchr(value, '\0', valueLength))
        return false;
    std::memcpy(buffer, value, valueLength);
    buffer[valueLength] = '\0';
    return true;
}

bool writeSetting(const char* name, const char* value, std::size_t length) {
    if (std::memchr(value, '\n', length) != nullptr) return false;
    char path[PATH_MAX];
    if (!settingsDirectory(path, sizeof path - 32, true)) return false;
    const std::size_t directoryLength = std::strlen(path);
    std::strcat(path, "/settings");
    char old[settingsSize];
    const std::size_t oldLength = readSettingsFile(path, old);
    // The other settings' lines as they were, then this one's.
    char text[settingsSize];
    std::size_t textLength = 0;
    const std::size_t nameLength = std::strlen(name);
    for (std::size_t start = 0; start < oldLength;) {
        const char* line = old + start;
        const void* end = std::memchr(line, '\n', oldLength - start);
        const std::size_t lineLength =
            end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - line)
                           : oldLength - start;
        const bool same = lineLength > nameLength && std::memcmp(line, name, nameLength) == 0 &&
                          line[nameLength] == '=';
        if (!same && lineLength > 0 && std::memchr(line, '=', lineLength) != nullptr) {
            std::memcpy(text + textLength, line, lineLength);
            textLength += lineLength;
            text[textLength++] = '\n';
        }
        start += lineLength + 1;
    }
    if (textLength + nameLength + length + 2 > sizeof text) return false;
    std::memcpy(text + textLength, name, nameLength);
    textLength += nameLength;
    text[textLength++] = '=';
    std::memcpy(text + textLength, value, length);
    textLength += length;
    text[textLength++] = '\n';

    // A reader, or a crash, sees the old file or the new one, never half.
    char temporary[PATH_MAX];
    std::memcpy(temporary, path, directoryLength);
    std::strcpy(temporary + directoryLength, "/.settings.XXXXXX");
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return false;
    bool written = true;
    for (std::size_t done = 0; done < textLength && written;) {
        const ssize_t put = write(fd, text + done, textLength - done);
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary, path) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}

// --- The table -----------------------------------------------------------

constexpr PlatformCalls linuxCalls = {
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
static_assert(fillsEveryCall(linuxCalls));

}  // namespace

// Both constant-initialised, so usable from any static initialiser.
const PlatformCalls nativeCalls = linuxCalls;
PlatformCalls calls = linuxCalls;

}  // namespace kelvask::platform

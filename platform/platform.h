#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The operating-system calls the core relies on, with only the behaviour it
// needs. One implementation per platform (linux/, win32/); every call goes
// through the table in `calls`, so a test can put a fault in between.
namespace kelvask::platform {

#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

// Separate types, so that a file can never be handed where an enumeration is
// expected, and no two calls of the table share a type (see below).
enum class FileHandle : std::intptr_t {};
inline constexpr FileHandle invalidFile = FileHandle{-1};

enum class DirectoryHandle : std::intptr_t {};
inline constexpr DirectoryHandle invalidDirectory = DirectoryHandle{-1};

enum class ThreadHandle : std::uintptr_t {};

struct LocalTime {
    int year, month, day, hour, minute, second;
};

// What the enumeration already knows of an entry, so that nothing is opened
// or asked again to find it out.
enum class EntryKind : std::uint8_t {
    unknown,     // not enumerated (a name read elsewhere): found out when opened
    file,        // a regular file (on Windows: whatever is not a directory)
    linkToFile,  // a symbolic link to a regular file, followed when opened if
                 // it and every link after it belong to the user or to root
    directory,
    linkToDirectory,  // a symbolic link to a directory (on Windows: any reparse
                      // point that is a directory), never entered
    special,          // FIFO, device, socket or dangling link: never opened
    named,            // not enumerated: `path` alone names it, as a user or a listing
                      // wrote it, perhaps through directories (see openInput)
};

// One directory entry. The name is NUL-terminated, byte for byte as the file
// system gives it.
struct DirectoryEntry {
    EntryKind kind;
    char name[260];
};

// Why a file could not be opened for reading.
enum class OpenFailure : std::uint8_t {
    none,
    missing,         // nothing at that name
    notRegularFile,  // a directory, FIFO, device or socket: refused unopened
    denied,
    inUse,          // held by another program
    noDescriptors,  // the process or the system has no descriptor to spare now
    other,
};

// An input held open, with the size found while vetting it; or why it
// could not be.
struct InputFile {
    FileHandle file;
    std::uint64_t size;
    // The platform's mark of the file's last change, to notice one made
    // while it is read.
    std::uint64_t changeStamp = 0;
    OpenFailure failure = OpenFailure::none;
    // Held against writers until closed (a read lease on Linux), since this
    // tick: a write cannot begin while it holds.
    bool held = false;
    std::uint32_t openedAt = 0;
    // Where held, its opener's count of what it holds, which closing lowers.
    std::uint32_t* keptIn = nullptr;
};

// One input to open, as openInput takes it, and what came of it.
struct OpenRequest {
    DirectoryHandle directory;
    const DirectoryEntry* entry;
    const char* path;
    // Opened no larger than this, it is held against writers until closed:
    // its opener reads it at once, so a writer that comes meanwhile waits a
    // moment at most, and no write can begin while it is read. A larger one
    // is held only long enough to see that nobody writes it (as openInput
    // does), and is checked for a change once read.
    std::uint64_t holdUpTo;
    InputFile input;  // the result
};

// One range of an open input to read whole, and whether it was.
struct ReadRequest {
    const InputFile* input;
    std::uint64_t offset;
    void* buffer;
    std::size_t size;
    bool read;  // the result: all of it
};

// A thread's queue of opens and reads that run side by side in the kernel
// (its submission ring on Linux): the owner keeps it, in storage the
// platform arranges as it needs. Used by one thread at a time.
struct ReadQueue {
    bool open = false;
    alignas(16) unsigned char storage[320];
};

struct MappedView {
    const std::uint8_t* data;
    std::size_t size;
    std::intptr_t mapping;  // platform's own mapping object, if any
    std::size_t lead;       // bytes mapped before data, the offset being aligned down
};

enum class MapUse : std::uint8_t {
    whole,      // read at once: pages are made present by the mapping call
    inWindows,  // read front to back, the pages moved along by moveWindow
};

enum class Guarded : std::uint8_t { finished, pageLost };

enum class Residence : std::uint8_t {
    inMemory,     // every byte is in memory: reading it moves no disk head
    mayNeedDisk,  // some may have to come from the disk, or it cannot be told
};

enum class NextEntry : std::uint8_t {
    entry,   // one more entry
    end,     // every entry has been given
    failed,  // the directory could not be read (at the start or midway)
};

struct ReadableFile {
    FileHandle file;  // invalidFile when refused
    OpenFailure failure;
};

// A cause as the system gives it: errno, or on Windows a system error code
// (what GetLastError gives; a native status is turned into one).
enum class SystemError : std::uint32_t { none = 0 };

enum class StandardStream : std::uint8_t { input, output, error };

// What a path names, as far as a directory to scan is concerned.
enum class PathKind : std::uint8_t {
    directory,
    notDirectory,  // a file, FIFO, device or socket; or a part of the path is one
    missing,       // nothing at that path
    unknown,       // it cannot be looked at: a directory on the way may not be searched, say
};

// A count of its own type: on 32-bit targets a bare size_t would share its
// type with the tick count, and the table's order check needs every call
// distinct.
struct InputRoom {
    std::size_t inputs;
};

struct PlatformCalls {
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    std::uint32_t (*tickCount)();
    LocalTime (*localTime)();

    // Creates or truncates the listing `name` in the open directory (`path`
    // names it from the working directory, for layers that create by path):
    // read/write, nobody else may open it while we hold it, never through a
    // symbolic link, and nothing but a regular file is opened there. Acts
    // only once the exclusive hold is ours, so a refused file is left
    // untouched; a file there that has other names keeps its bytes, the
    // listing taking over the name alone.
    FileHandle (*createListing)(DirectoryHandle directory, const char* name, const char* path);
    // Writes all bytes at the current position, retrying short writes. On
    // failure the part written is cut away again, so the listing ends where
    // it did. The endings below never fall in the middle of it.
    bool (*writeAll)(FileHandle listing, const void* bytes, std::size_t count);
    // Renames the file `from` of the open directory to `to` there in one
    // step, replacing a regular file at `to`; anything else at `to` (a link,
    // a directory, a FIFO) is left alone and the call fails. The paths name
    // both from the working directory, for layers that rename by path.
    bool (*replaceListing)(DirectoryHandle directory, const char* from, const char* to,
                           const char* fromPath, const char* toPath);
    // Removes the regular file `name` of the open directory (a listing's
    // copy that could not be put in place); anything else there is left
    // alone and the call fails. `path` names it from the working directory,
    // for layers that remove by path.
    bool (*removeListing)(DirectoryHandle directory, const char* name, const char* path);
    // Cuts the file to `length` and moves the position there.
    bool (*truncateTo)(FileHandle listing, std::uint64_t length);
    void (*closeFile)(FileHandle file);

    // Opens `directory` ("" is the root) for a scan: the listing is created,
    // and entries are enumerated and opened, in the directory found now,
    // whatever later happens to its path. Invalid if it cannot be opened.
    DirectoryHandle (*openDirectory)(const char* directory);
    // Gives the next entry, in the file system's order; the first call starts
    // the enumeration (so a listing created before it is among the entries).
    // A directory that cannot be read is `failed`, never an empty one.
    NextEntry (*nextEntry)(DirectoryHandle directory, DirectoryEntry* entry);
    // Opens the sub-directory `name` of an open directory, as openDirectory
    // does, but never through a link at that name: a directory found inside
    // a held one, whatever is done to paths meanwhile. `path` names it from
    // the working directory, for layers that open by path. A caller may hold
    // a chain of these as deep as a path of 260 bytes can name.
    DirectoryHandle (*openSubdirectory)(DirectoryHandle parent, const char* name, const char* path);
    void (*closeDirectory)(DirectoryHandle directory);

    // Opens an entry of the open directory read-only, held against writers:
    // a file another program holds exclusively or has open for writing fails
    // as inUse, without blocking; holds of this process's own inputs never
    // refuse each other. Anything but a regular file fails too, and a special
    // entry is not even opened. A link is followed
    // only if it, and every link met on its way, is the user's own or root's:
    // another user's link fails. `path` names the same file from the working
    // directory, for layers that open by path; with invalidDirectory the path
    // alone is used, any link followed, and what it names is found out before
    // anything is opened. An entry of unknown kind is looked at first, by the
    // same rules. An entry of kind `named` is `path`, whatever `directory`:
    // looked up from the working directory (from the root if absolute) one
    // name at a time, never by the system's own walk, so that every link on
    // the way, a directory's too, is followed by the rule above. Windows has
    // no owners of links to go by: there it is opened by path, links followed.
    InputFile (*openInput)(DirectoryHandle directory, const DirectoryEntry& entry,
                           const char* path);
    // Reads `size` bytes of an open input from `offset` into buffer, in as
    // few calls as the system allows; false if it holds fewer or reading
    // fails.
    bool (*readInput)(const InputFile& input, std::uint64_t offset, void* buffer, std::size_t size);
    // After the input has been read: false if it may have changed since it
    // was opened (its size or change mark differ, or a hold against writers
    // was broken), or if it was opened empty and yet yields data (a
    // pseudo-file), so that what was read is not recorded as its content.
    bool (*unchangedSinceOpened)(const InputFile& input);
    // Closes an input and gives back its hold against writers.
    void (*closeInput)(const InputFile& input);
    // How many inputs the process may hold open at once beside what it holds
    // already (its descriptor limit, less room for the listing, directories
    // and queues); at least 1.
    InputRoom (*inputDescriptors)();
    // Sets up the queue for the calling thread; false where the system
    // refuses it (an old kernel, a container's filter): the caller then opens
    // and reads one call at a time. Chosen once for the process: once
    // refused, it is not asked again.
    bool (*openReadQueue)(ReadQueue& queue);
    void (*closeReadQueue)(ReadQueue& queue);
    // Through an open queue, side by side: opens each request's input as
    // openInput does; reads each request's range whole as readInput does.
    void (*openInputs)(ReadQueue& queue, OpenRequest* requests, std::size_t count);
    void (*readInputs)(ReadQueue& queue, ReadRequest* requests, std::size_t count);
    // A hint that [offset, offset + length) of the input will be read soon:
    // the system starts reading it, and returns at once.
    void (*readAhead)(const InputFile& input, std::uint64_t offset, std::uint64_t length);
    // Maps the first `size` bytes read-only; size must be non-zero.
    bool (*mapView)(FileHandle file, std::size_t size, MapUse use, MappedView* view);
    // Maps `size` bytes from `offset` read-only into an empty view, for an
    // input too large to map whole, read front to back one bounded view at a
    // time. Any offset will do. Fails if the range passes the file's end.
    bool (*mapRange)(FileHandle file, std::uint64_t offset, std::size_t size, MappedView* view);
    // For a view mapped in windows, or by mapRange: the reader is at `from` and reads up to
    // `to` next. Pages before `from` may be dropped; those of [from, to) are
    // made present ahead of it. Only a hint: a page not yet present is read
    // when touched.
    void (*moveWindow)(const MappedView& view, std::size_t from, std::size_t to);
    void (*unmapView)(MappedView* view);

    // Runs body(context). Returns pageLost, without crashing, if the body
    // touched a mapped page that could not be read (file shrunk, media gone).
    Guarded (*runGuarded)(void (*body)(void*), void* context);

    // Process current directory into buffer (limit bytes with the NUL);
    // false, with buffer empty, if it does not fit.
    bool (*currentDirectory)(char* buffer, std::size_t limit);
    // Starts a thread running entry(context). With `joinable` it is kept for
    // joinThread, which must follow; without, it ends on its own.
    bool (*startThread)(void (*entry)(void*), void* context, ThreadHandle* joinable);
    // Waits until a thread started joinable has ended, and lets it go.
    void (*joinThread)(ThreadHandle thread);
    // How many processors this process may run on (its affinity), at least 1.
    int (*processorCount)();
    // Whether the inputs of this directory are best read one at a time, in
    // order: on a rotational disk, reading several at once makes the head seek
    // between them.
    bool (*readOneAtATime)(DirectoryHandle directory);
    // Whether an open input's bytes are all in memory now (the page cache).
    Residence (*inputResidence)(const InputFile& input);

    // Opens the file at `path` (links followed) for reading from its start,
    // if it is a regular file; anything else is refused without being
    // opened, and nothing here blocks. Others may read and write it
    // meanwhile; closed with closeFile.
    ReadableFile (*openReadable)(const char* path);
    // Up to `capacity` bytes from the file's position: the count, 0 at the
    // end, -1 on a read error. The same for standard input, left open.
    std::ptrdiff_t (*readFile)(FileHandle file, void* buffer, std::size_t capacity);
    std::ptrdiff_t (*readStandardInput)(void* buffer, std::size_t capacity);
    // Whether `path` names the open directory itself (links followed).
    bool (*sameDirectory)(DirectoryHandle directory, const char* path);

    // Why the last call of this table that failed on the calling thread
    // failed (a refusal of the layer's own gets the code nearest to it). To be
    // asked at once: any later call may change it.
    SystemError (*lastError)();
    // The system's text for a cause, without a final period or line end, into
    // buffer (limit bytes with the NUL).
    void (*describeError)(SystemError error, char* buffer, std::size_t limit);
    // Whether the stream is a terminal (on Windows, a console).
    bool (*isTerminal)(StandardStream stream);
    // Bytes go out exactly as written: no CR added before LF on Windows.
    void (*setBinaryOutput)(StandardStream stream);
    // Whether two names of entries of one directory name the same entry: on
    // Windows case does not tell names apart.
    bool (*sameEntryName)(const char* first, const char* second);
    // The size of the regular file at `path` (links followed); false if
    // there is none or it cannot be told.
    bool (*fileSize)(const char* path, std::uint64_t* size);
    // What `path` names ("" is the root), links followed, found without
    // opening anything. Unless it is a directory, lastError then says why it
    // is none to open, in the system's words ("Not a directory").
    PathKind (*pathKind)(const char* path);

    // The user's settings, kept between runs where the platform keeps them:
    // $XDG_CONFIG_HOME/kelvask/settings (else ~/.config/kelvask/settings) on
    // Linux, values of HKCU\Software\Kelvask on Windows; never beside a
    // listing. Names are short words of letters, digits and '.'. A setting
    // read: its value into buffer (limit bytes with the NUL); false if there
    // is none, or it cannot be read or does not fit, and the caller keeps
    // its default.
    bool (*readSetting)(const char* name, char* buffer, std::size_t limit);
    // Keeps a setting, of one line; false if it could not be. Linux writes
    // the file afresh and renames it over the old one.
    bool (*writeSetting)(const char* name, const char* value, std::size_t length);

    // For a program that writes listings, first thing in main, before any
    // thread starts: an ending asked for from outside (SIGINT, SIGTERM,
    // SIGHUP; on Windows the console's Ctrl+C, Ctrl+Break or close) waits
    // until no listing write is in progress, then ends the process as it
    // would have. One that the parent left ignored stays ignored.
    void (*endOnRequestBetweenWrites)();
    // For a program that reads inputs, first thing in main: a job-control
    // stop (SIGTSTP, SIGTTIN, SIGTTOU) waits until no input holds a read
    // lease, which would keep another program's open for writing waiting,
    // then stops the process as the signal would have; no lease is taken
    // until it is continued. One that the parent left ignored stays ignored.
    // False if none is caught (all ignored; Windows, which has neither job
    // control nor leases).
    bool (*stopOnRequestBetweenLeases)();
    // Ends the process with `status`, without exit handlers, once no listing
    // write is in progress; none starts after it.
    void (*endProcess)(int status);
};

namespace tableCheck {

template <class First, class... Rest>
constexpr bool distinctTypes() {
    if constexpr (sizeof...(Rest) == 0) {
        return true;
    } else {
        return (!std::is_same_v<First, Rest> && ...) && distinctTypes<Rest...>();
    }
}

// The bindings must name every call, so a new call cannot be left out here.
#define KELVASK_PLATFORM_CALLS                                                                   \
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C, D, E, \
        F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W
consteval bool callsHaveDistinctTypes() {
    [[maybe_unused]] const auto [KELVASK_PLATFORM_CALLS] = PlatformCalls{};
    return distinctTypes<
        decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g),
        decltype(h), decltype(i), decltype(j), decltype(k), decltype(l), decltype(m), decltype(n),
        decltype(o), decltype(p), decltype(q), decltype(r), decltype(s), decltype(t), decltype(u),
        decltype(v), decltype(w), decltype(x), decltype(y), decltype(z), decltype(A), decltype(B),
        decltype(C), decltype(D), decltype(E), decltype(F), decltype(G), decltype(H), decltype(I),
        decltype(J), decltype(K), decltype(L), decltype(M), decltype(N), decltype(O), decltype(P),
        decltype(Q), decltype(R), decltype(S), decltype(T), decltype(U), decltype(V),
        decltype(W)>();
}

consteval bool fillsEveryCall(const PlatformCalls& table) {
    const auto [KELVASK_PLATFORM_CALLS] = table;
    return a && b && c && d && e && f && g && h && i && j && k && l && m && n && o && p && q && r &&
           s && t && u && v && w && x && y && z && A && B && C && D && E && F && G && H && I && J &&
           K && L && M && N && O && P && Q && R && S && T && U && V && W;
}
#undef KELVASK_PLATFORM_CALLS

}  // namespace tableCheck

// With every call of its own type, a table in the wrong order does not
// compile, positional or designated; fillsEveryCall catches one left out.
static_assert(tableCheck::callsHaveDistinctTypes());
using tableCheck::fillsEveryCall;

// The native implementation.
extern const PlatformCalls nativeCalls;
// What the core calls; tests may swap entries and must restore them.
extern PlatformCalls calls;

}  // namespace kelvask::platform

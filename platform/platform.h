#pragma once

#include <cstddef>
#include <cstdint>

// The operating-system calls the core relies on, with only the behaviour it
// needs. One implementation per platform (posix/, win32/); every call goes
// through the table in `calls`, so a test can put a fault in between.
namespace kelvask::platform {

#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

using FileHandle = std::intptr_t;
inline constexpr FileHandle invalidFile = -1;

using FindHandle = std::intptr_t;
inline constexpr FindHandle invalidFind = -1;

struct LocalTime {
    int year, month, day, hour, minute, second;
};

// One directory entry. The name is NUL-terminated, byte for byte as the file
// system gives it.
struct FindData {
    bool isDirectory;
    char name[260];
};

struct MappedView {
    const std::uint8_t* data;
    std::size_t size;
    std::intptr_t mapping;  // platform's own mapping object, if any
};

struct PlatformCalls {
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    std::uint32_t (*tickCount)();
    LocalTime (*localTime)();

    // Creates or truncates the listing: read/write, nobody else may open it
    // while we hold it, never through a symbolic link. Truncates only once the
    // exclusive hold is ours, so a refused file is left untouched.
    FileHandle (*createListing)(const char* path);
    // Opens an existing regular file read-only with exclusive hold; anything
    // else (directory, FIFO, device, held elsewhere) fails without blocking.
    FileHandle (*openInput)(const char* path);
    // Writes all bytes at the current position, retrying short writes.
    bool (*writeAll)(FileHandle file, const void* bytes, std::size_t count);
    // Cuts the file to `length` and moves the position there.
    bool (*truncateTo)(FileHandle file, std::uint64_t length);
    bool (*fileSize)(FileHandle file, std::uint64_t* size);
    // Maps the first `size` bytes read-only; size must be non-zero.
    bool (*mapView)(FileHandle file, std::size_t size, MappedView* view);
    void (*unmapView)(MappedView* view);
    void (*closeFile)(FileHandle file);

    // `pattern` is a directory, a separator and "*". Entries come in the
    // file system's order; isDirectory follows symbolic links.
    FindHandle (*findFirst)(const char* pattern, FindData* entry);
    bool (*findNext)(FindHandle find, FindData* entry);
    void (*findClose)(FindHandle find);

    // Runs body(context). Returns false, without crashing, if the body touched
    // a mapped page that could not be read (file shrunk, media gone).
    bool (*runGuarded)(void (*body)(void*), void* context);

    // Process current directory into buffer (limit bytes with the NUL);
    // false, with buffer empty, if it does not fit.
    bool (*currentDirectory)(char* buffer, std::size_t limit);
    // Starts a detached thread running entry(context).
    bool (*startThread)(void (*entry)(void*), void* context);
};

// The native implementation.
extern const PlatformCalls nativeCalls;
// What the core calls; tests may swap entries and must restore them.
extern PlatformCalls calls;

}  // namespace kelvask::platform

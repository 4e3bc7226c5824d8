/*
 * Answers the command line's system questions with POSIX calls: opendir and readdir list a
 * directory, skipping the dot entries and any name too long for the scan's entry. A per-entry test
 * then decides which names reach the visitor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/cli/system.h"

namespace kelvask::cli {
namespace {

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Names the scan can carry: the find data holds at most 259 bytes.
bool fitsScan(const char* name) {
    return std::strlen(name) < sizeof(platform::DirectoryEntry::name);
}

template <typename Accept>
bool forEachEntry(const char* directory, Accept accept,
                  const std::function<void(const char*)>& visit) {
    // An empty directory stands for the root, so "" becomes "/".
    DIR* stream = opendir(*directory == '\0' ? "/" : directory);
    if (stream == nullptr) return false;
    while (const dirent* entry = readdir(stream)) {
        if (isDotEntry(entry->d_name) || !fitsScan(entry->d_name)) continue;
        if (accept(dirfd(stream), *entry)) visit(entry->d_name);
    }
    closedir(stream);
    return true;
}

}  // namespace

bool sameFileName(const char* first, const char* second) {
    return std::strcmp(first, second) == 0;
}

bool isTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

// POSIX streams write bytes unchanged, so there is nothing to set.
void setBinaryOutput(std::FILE*) {}

bool forEachSubdirectory(const char* directory, const std::function<void(const char*)>& visit) {
    return forEachEntry(
        directory,
        [](int parent, const dirent& entry) {
            if (entry.d_type == DT_DIR) return true;
            // Only an entry whose type the file system left out reaches the stat below; any other
            // known type, links among them, is refused.
            if (entry.d_type != DT_UNKNOWN) return false;
            struct stat info {};
            // Relative to the open directory and without following links, so a link to a directory
            // reports as a link and is left out; a failed stat leaves the entry out too.
            return fstatat(parent, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(info.st_mode);
        },
        visit);
}

bool fileSize(const char* path, std::uint64_t* size) {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    *size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

}  // namespace kelvask::cli

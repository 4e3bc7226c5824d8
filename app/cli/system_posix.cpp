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

bool forEachRegularFile(const char* directory, const std::function<void(const char*)>& visit) {
    return forEachEntry(
        directory,
        [](int parent, const dirent& entry) {
            if (entry.d_type == DT_REG) return true;
            if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
            struct stat info {};
            return fstatat(parent, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        },
        visit);
}

bool sameDirectory(const char* first, const char* second) {
    struct stat a {};
    struct stat b {};
    return stat(*first == '\0' ? "/" : first, &a) == 0 &&
           stat(*second == '\0' ? "/" : second, &b) == 0 && S_ISDIR(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kelvask::cli

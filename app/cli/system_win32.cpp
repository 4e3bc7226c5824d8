#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>

#include "app/cli/system.h"

namespace kelvask::cli {
namespace {

template <typename Accept>
bool forEachEntry(const char* directory, Accept accept,
                  const std::function<void(const char*)>& visit) {
    std::string pattern = directory;
    if (pattern.empty() || !isSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found{};
    const HANDLE find = FindFirstFileA(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const char* name = found.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (accept(found.dwFileAttributes)) visit(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}

std::string fullPath(const char* path) {
    char buffer[MAX_PATH * 2];
    const DWORD length =
        GetFullPathNameA(*path == '\0' ? "\\" : path, sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return {};
    std::string result(buffer, length);
    while (result.size() > 3 && (result.back() == '\\' || result.back() == '/')) result.pop_back();
    return result;
}

}  // namespace

bool forEachRegularFile(const char* directory, const std::function<void(const char*)>& visit) {
    return forEachEntry(
        directory, [](DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0; },
        visit);
}

bool sameDirectory(const char* first, const char* second) {
    const std::string a = fullPath(first);
    return !a.empty() && lstrcmpiA(a.c_str(), fullPath(second).c_str()) == 0;
}

}  // namespace kelvask::cli

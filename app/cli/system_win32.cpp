/*
 * Answers the same system questions with Win32 calls: FindFirstFileA and FindNextFileA list a
 * directory, and each entry's attributes decide which names reach the visitor.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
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
    // Adds a backslash unless the name already ends in a separator: "C:\dir" gives "C:\dir\*",
    // "C:" gives "C:*", and "" gives "\*".
    if (pattern.empty() || !isSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found{};
    const HANDLE find = FindFirstFileA(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    // A do-while because FindFirstFileA has already filled in the first entry; a continue still
    // goes on to FindNextFileA.
    do {
        const char* name = found.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (accept(found.dwFileAttributes)) visit(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}

}  // namespace

bool sameFileName(const char* first, const char* second) {
    return lstrcmpiA(first, second) == 0;
}

bool isTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

void setBinaryOutput(std::FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

bool forEachSubdirectory(const char* directory, const std::function<void(const char*)>& visit) {
    return forEachEntry(
        directory,
        [](DWORD attributes) {
            // Junctions and directory links are reparse points: not followed.
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        },
        visit);
}

bool fileSize(const char* path, std::uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

}  // namespace kelvask::cli

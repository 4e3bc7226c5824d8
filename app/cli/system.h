#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/platform.h"

// The few operating-system questions of the command line that the scan's
// platform table does not answer. One implementation per platform.
namespace kelvask::cli {

// True for the characters that end a directory part of a name line.
inline bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

// Whether two directory entry names name the same file: on Windows case does
// not tell them apart.
bool sameFileName(const char* first, const char* second);

bool isTerminal(std::FILE* stream);

// Output exactly as written: no CR added before LF on Windows.
void setBinaryOutput(std::FILE* stream);

// Sub-directories of directory ("" is the root) in enumeration order, links
// to directories left out. False if the directory cannot be read.
bool forEachSubdirectory(const char* directory, const std::function<void(const char*)>& visit);

bool fileSize(const char* path, std::uint64_t* size);

}  // namespace kelvask::cli

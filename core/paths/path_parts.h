#pragma once

#include <string_view>

// How a path here falls into its directory part and its last name: the check
// finds the files a listing names by it, and a listing's name tells its
// algorithm after its directory part.
namespace kelvask {

// Whether c ends a directory part of a path ("/"; on Windows also "\\" and
// ":").
inline bool isPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

// The directory part of a path with its last separator; "" for a bare name.
inline std::string_view directoryPrefix(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) return path.substr(0, i);
    }
    return {};
}

}  // namespace kelvask

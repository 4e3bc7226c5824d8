#pragma once

#include <cstdio>
#include <string_view>

namespace kelvask::cli {

// coreutils' convention: a name holding a backslash, LF or CR is written
// with its line begun by a backslash and those characters as \\, \n and \r.
bool needsEscape(std::string_view name);
void writeEscaped(std::FILE* out, std::string_view name);

// For verdict lines. coreutils escapes these only for a name with LF, which
// a listing cannot hold; here any control character is enough, and those
// other than LF and CR show as \xHH, so a hostile name cannot drive the
// terminal. A name without control characters is written as it is.
bool needsDisplayEscape(std::string_view name);
void writeDisplayName(std::FILE* out, std::string_view name);

// The part of path up to and including its last separator; "" for a bare name.
std::string_view directoryPrefix(std::string_view path);

}  // namespace kelvask::cli

#pragma once

#include <cstdio>
#include <string_view>

namespace kelvask::cli {

// coreutils' convention: a name holding a backslash, LF or CR is written
// with its line begun by a backslash and those characters as \\, \n and \r.
bool needsEscape(std::string_view name);
void writeEscaped(std::FILE* out, std::string_view name);

// For verdict lines on a terminal: the same, and any other control
// character as \xHH, so a hostile name cannot drive the terminal.
bool needsDisplayEscape(std::string_view name);
void writeDisplayName(std::FILE* out, std::string_view name);

// The part of path up to and including its last separator; "" for a bare name.
std::string_view directoryPrefix(std::string_view path);

}  // namespace kelvask::cli

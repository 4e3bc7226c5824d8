#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvask::cli {

// True for the characters that end a directory part of a name line.
inline bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

// coreutils' convention for checksum lines: a name holding a backslash, LF
// or CR is written with its line begun by a backslash and those characters
// as \\, \n and \r.
bool needsEscape(std::string_view name);
void writeEscaped(std::FILE* out, std::string_view name);

// A line for coreutils' checkers, the digest in lower case, with its LF:
// `DIGEST  NAME`, or `TAG (NAME) = DIGEST` with a tag.
void writeSumsLine(std::FILE* out, const char* tag, std::string_view name, std::string_view digest);

// A name as printed for people (progress lines, verdicts, messages): the
// core's escapeForDisplay, so no name can drive the terminal or forge a
// line.
std::string displayName(std::string_view name);
void writeDisplayName(std::FILE* out, std::string_view name);

// The part of path up to and including its last separator; "" for a bare name.
std::string_view directoryPrefix(std::string_view path);

}  // namespace kelvask::cli

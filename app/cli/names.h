#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvask::cli {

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

}  // namespace kelvask::cli

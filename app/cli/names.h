#pragma once

#include <cstdio>
#include <string_view>

#include "app/shown_text.h"

namespace kelvask::cli {

// The lines of digest and export are for coreutils' checkers: written to a
// file or a pipe, they keep the names' bytes in coreutils' escaping. On a
// terminal they are read by people, and their names are shown as every name
// is (displayName), so that none can drive the terminal.
enum class SumsNames : bool { kept, shown };
// shown when standard output is a terminal.
SumsNames sumsNamesForOutput();

// A line for coreutils' checkers, the digest in lower case, with its LF:
// `DIGEST  NAME`, or `TAG (NAME) = DIGEST` with a tag.
void writeSumsLine(std::FILE* out, const char* tag, std::string_view name, std::string_view digest,
                   SumsNames names);

// A name as printed for people (`PATH:` lines, verdicts, messages), as
// displayName shows it.
void writeDisplayName(std::FILE* out, std::string_view name);

}  // namespace kelvask::cli

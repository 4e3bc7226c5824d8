#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "app/shown_text.h"

namespace kelvask::cli {

// How the names in the lines on standard output are written. Into a file or
// a pipe the lines are for coreutils' checkers and the scripts that read
// coreutils' output, so they keep the names' bytes in coreutils' escaping; on
// a terminal they are read by people, and names are shown as every name is
// (displayName), so that none can drive the terminal.
enum class NameForm : std::uint8_t {
    escaped,  // as coreutils writes it there
    shown,    // displayName
    bare,     // -z: the bytes as they are
};

struct OutputLines {
    NameForm names;
    char end;  // '\n', or '\0' with -z
};

// Standard output's: shown on a terminal, whatever -z; else bare with -z
// (zeroEnded), escaped without. With -z every line ends in NUL.
OutputLines outputLines(bool zeroEnded);

// A line of digest or export for coreutils' checkers, the digest in lower
// case: `DIGEST  NAME`, `DIGEST *NAME` (binary), or `TAG (NAME) = DIGEST`.
// Escaped, a name holding a backslash, LF or CR begins the line with a
// backslash and carries \\, \n and \r.
struct SumsLine {
    const char* tag;  // null: no tag
    bool binary;      // nothing with a tag
    std::string_view name;
    std::string_view digest;
};
void writeSumsLine(std::FILE* out, const SumsLine& line, const OutputLines& lines);

// A check's verdict, `NAME: WORD`. Escaped as coreutils' checkers write it:
// only a name holding an LF begins the line with a backslash and carries \\,
// \n and \r; any other name goes out byte for byte.
void writeVerdict(std::FILE* out, std::string_view name, const char* word,
                  const OutputLines& lines);

// A name as printed for people (`PATH:` lines, messages), as displayName
// shows it.
void writeDisplayName(std::FILE* out, std::string_view name);

}  // namespace kelvask::cli

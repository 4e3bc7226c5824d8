#pragma once

#include <string>
#include <string_view>

#include "core/check/listing_check.h"

// Words and numbers as Kelvask shows them to people, the same in the check
// window and on the command line.
namespace kelvask {

// What a checked record's state is called. The window tells a missing file
// from an unreadable one; the command line says "FAILED open or read" for
// both, as coreutils' checkers do, so that whatever reads their output reads
// ours.
struct StateWords {
    const char* window;
    const char* commandLine;
};
const StateWords& stateWords(RecordState state);

// A count of bytes in decimal units: "512 B", then one decimal ("1.5 MB"),
// up to TB.
struct ByteSize {
    char text[32];
};
ByteSize byteSize(double bytes);

// A name as shown to people (the window's rows and title, the command line's
// verdicts and messages): the core's escapeForDisplay, so that no name can
// drive a terminal, forge a line or pass for another name.
std::string displayName(std::string_view name);

}  // namespace kelvask

#pragma once

#include <cstddef>
#include <string_view>

// Names as people are shown them: in messages, verdicts and the windows.
namespace kelvask {

// A name as a terminal or a message shows it: as it is, unless it holds a
// control character (C0, DEL, or C1 as the bare byte 0x80-0x9F or in its
// UTF-8 form C2 80-C2 9F) or a backslash. Then, as coreutils shows such
// names, it is begun by a backslash, and backslash, LF and CR show as \\, \n
// and \r, every other control byte as \xHH. So a name can neither drive the
// terminal nor pass for another line, and no two names show alike: only an
// escaped name starts with a backslash, and escaping tells the bytes apart.
// On Windows the backslash separates a path's parts and is no name's own
// character: there only a leading one calls for escaping, as it would look
// like an escaped name's.
inline constexpr std::size_t displayCapacity(std::size_t size) {
    return 4 * size + 2;  // the backslash in front, and the NUL
}
// Writes the shown text, NUL-terminated, into out (displayCapacity bytes);
// returns its length.
std::size_t escapeForDisplay(std::string_view name, char* out);
// Whether text holds a control character as escapeForDisplay sees them.
bool holdsControlCharacter(std::string_view text);

}  // namespace kelvask

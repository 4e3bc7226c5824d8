#pragma once

#include <cstddef>

namespace kelvask {

// The scan's one text buffer: listing path, header, input paths, digest
// text, progress lines and the timing line take turns in it. 520 bytes hold
// a 258-byte directory, a separator, a 259-byte name and the NUL.
inline constexpr std::size_t textBufferSize = 520;
extern char textBuffer[textBufferSize];

}  // namespace kelvask

/*
 * Defines the one shared text buffer whose size the header fixes.
 */
#include "core/scan/text_buffer.h"

namespace kelvask {

char textBuffer[textBufferSize];

}  // namespace kelvask

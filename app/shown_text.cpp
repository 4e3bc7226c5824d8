/*
 * Maps record states to each front end's words, formats byte counts in decimal units, and escapes
 * names through escapeForDisplay into a buffer sized by displayCapacity.
 */
#include "app/shown_text.h"

#include <cstdio>
#include <iterator>

#include "core/listing/escaping.h"

namespace kelvask {
namespace {

// In RecordState's order.
constexpr StateWords recordStateWords[] = {
    {"OK", "OK"},
    {"FAILED", "FAILED"},
    {"missing", "FAILED open or read"},
    {"unreadable", "FAILED open or read"},
    {"NEW", "NEW"},
};
// A RecordState added without its words fails this check, unlisted being taken as the last state.
static_assert(std::size(recordStateWords) == static_cast<std::size_t>(RecordState::unlisted) + 1);

}  // namespace

const StateWords& stateWords(RecordState state) {
    return recordStateWords[static_cast<std::size_t>(state)];
}

ByteSize byteSize(double bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // 1536000 becomes 1.536 MB, shown as "1.5 MB"; past TB the count stays in TB.
    while (bytes >= 1000.0 && unit + 1 < std::size(units)) {
        bytes /= 1000.0;
        ++unit;
    }
    ByteSize size;
    std::snprintf(size.text, sizeof size.text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                  units[unit]);
    return size;
}

std::string displayName(std::string_view name) {
    std::string shown(displayCapacity(name.size()), '\0');
    shown.resize(escapeForDisplay(name, shown.data()));
    return shown;
}

}  // namespace kelvask

#pragma once

#include <functional>

#include "app/cli/names.h"
#include "platform/platform.h"

// What check still asks of the system outside the platform table, until the
// check engine answers it. One implementation per platform.
namespace kelvask::cli {

// Whether two directory entry names name the same file.
inline bool sameFileName(const char* first, const char* second) {
    return platform::calls.sameEntryName(first, second);
}

// Regular files of directory (links followed) in enumeration order.
bool forEachRegularFile(const char* directory, const std::function<void(const char*)>& visit);

// Whether two paths name the same directory.
bool sameDirectory(const char* first, const char* second);

}  // namespace kelvask::cli

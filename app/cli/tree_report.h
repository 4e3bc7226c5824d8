#pragma once

#include "core/tree/tree_walk.h"
#include "platform/platform.h"

namespace kelvask::cli {

// "kelvask-cli: PATH: WHAT CAUSE" on standard error, for a directory of a
// tree that was not entered; WHAT says what that cost ("not checked: ").
void reportNotEntered(const char* path, const char* what, NotEntered why,
                      platform::SystemError cause);

}  // namespace kelvask::cli

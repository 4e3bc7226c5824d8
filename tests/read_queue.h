#pragma once

#include "platform/platform.h"

namespace kelvask::test {

// Reads one call at a time, as where the system refuses the platform's
// queue: a test that puts itself between the core and the platform's single
// opens and reads then sees every one of them.
inline void readOneCallAtATime() {
    platform::calls.openReadQueue = [](platform::ReadQueue& queue) {
        queue.open = false;
        return false;
    };
}

}  // namespace kelvask::test

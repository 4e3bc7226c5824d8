#pragma once

#include "platform/platform.h"

namespace kelvask {

// Why a listing or a listed file could not be opened, as the command line and
// the check window both say it.
const char* openFailureText(platform::OpenFailure failure);

}  // namespace kelvask

#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "app/check_dialog.h"

// The Win32 binding of the check window: template 4850 from the module's
// resources, its rows in a virtual list view that asks for the text of the
// rows it draws.
namespace kelvask::win32 {

// Runs the window modally on these paths; returns its exit status.
int runCheckDialog(HINSTANCE module, std::vector<std::string> paths,
                   CheckRunner runner = runEngineCheck);

}  // namespace kelvask::win32

#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/main_dialog.h"

// The Win32 binding of the main dialog: template 4848 from the module's
// resources, driven by dialogProc.
namespace kelvask::win32 {

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the dialog modally; returns what DialogBoxParamA returns.
INT_PTR runMainDialog(HINSTANCE module, const char* directory = nullptr);

// The same dialog, modeless, for tests that drive it in-process.
HWND createMainDialog(HINSTANCE module);

MainDialog& mainDialog();

}  // namespace kelvask::win32

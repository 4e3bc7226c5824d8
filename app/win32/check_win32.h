#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/check_dialog.h"

// The Win32 binding of the check window: template 4850 from the module's
// resources, its rows in a virtual list view that asks for the text of the
// rows it draws.
namespace kelvask::win32 {

// The window and all it holds: its logic, the binding of its controls, its
// fonts and layout. The program keeps it in static storage and ends the
// process after run(): the logic joins a check still running as it goes.
class CheckWindow {
  public:
    // Its checks run on the owner's engine, which must outlast them.
    CheckWindow(HINSTANCE module, CheckEngine& engine);
    ~CheckWindow();
    CheckWindow(const CheckWindow&) = delete;
    CheckWindow& operator=(const CheckWindow&) = delete;

    // Starts checking the paths, if any, and runs the window modally while
    // the check goes on; returns the window's exit status.
    int run(std::vector<std::string> paths);

  private:
    class Binding;
    std::unique_ptr<Binding> binding_;
};

}  // namespace kelvask::win32

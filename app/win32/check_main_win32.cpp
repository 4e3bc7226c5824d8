// Entry point of kelvask-check.exe: every argument is a listing, a checksum
// file or a directory to check ("Open with" passes the file's path). The
// exit status is 0 when the last check found every record OK, 1 otherwise.

#include <cstdlib>

#include "app/win32/check_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // As the runtime split the command line, in the process code page: UTF-8
    // under the manifest, like every name the program handles.
    std::vector<std::string> paths;
    for (int i = 1; i < __argc; ++i) paths.emplace_back(__argv[i]);
    // Never destroyed, which would wait for a check still running.
    static kelvask::CoreCheckEngine engine;
    static kelvask::win32::CheckWindow window(GetModuleHandleA(nullptr), engine);
    const int status = window.run(std::move(paths));
    // A check still running ends here with the process.
    ExitProcess(static_cast<UINT>(status));
}

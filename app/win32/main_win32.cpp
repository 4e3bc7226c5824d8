// Entry point of kelvask.exe: no command line, one dialog, exit code 0.

#include "app/win32/dialog_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    kelvask::win32::runMainDialog(GetModuleHandleA(nullptr));
    // A scan still running ends here with the process, wherever it is; the
    // listing keeps what was written.
    ExitProcess(0);
}

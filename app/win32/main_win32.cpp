// Entry point of kelvask.exe: one dialog, exit code 0. A directory given on
// the command line (Explorer's "Create checksum listing") fills its field.

#include "app/win32/dialog_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // As the runtime split the command line, in the process code page.
    kelvask::win32::runMainDialog(GetModuleHandleA(nullptr), __argc == 2 ? __argv[1] : nullptr);
    // A scan still running ends here with the process, wherever it is; the
    // listing keeps what was written.
    ExitProcess(0);
}

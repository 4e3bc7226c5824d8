// Automation client for kelvask.exe: starts it, finds its dialog by caption
// and drives it from outside by control id, the way a UI test tool would.
//
//   drive_kelvask KELVASK_EXE START_DIR FIXTURE_ROOT OUT_DIR
//
//   drive_kelvask --time KELVASK_EXE SCANRUN_EXE DIRECTORY INDEX RUNS
//
// The second form is the window benchmark: Start on DIRECTORY with algorithm
// INDEX, timed from the click until Start is enabled again, alternating with
// scanrun.exe on the same directory, timed from process creation to its end;
// every file is read before each pair.
// One line per run: "window <seconds> <log lines> <the scan's own seconds>"
// or "scanrun <seconds>".
//
// START_DIR becomes the program's current directory. FIXTURE_ROOT holds
// alg0 .. alg7 (one scan each, algorithm = index), full, bare and long. Each scan's
// progress log is written to OUT_DIR\log-<dir>.txt for the calling script to
// compare with independently computed digests. Prints one "ok - ..." or
// "not ok - ..." line per check; exits 1 if any failed.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "tests/win32/driver_support.h"

namespace {

using namespace kelvask::driver;

int failures = 0;

void check(bool passed, const std::string& what, const std::string& detail = "") {
    if (passed) {
        std::printf("ok - %s\n", what.c_str());
    } else {
        ++failures;
        std::printf("not ok - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

// GetWindowText does not ask a control of another process for its text; the
// message does.
std::string controlText(HWND control) {
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const LRESULT got =
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return narrow(text);
}

std::string className(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct Program {
    PROCESS_INFORMATION process{};
    HWND dialog = nullptr;

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    LRESULT send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return SendMessageW(item(id), message, wParam, lParam);
    }
    void setDirectory(const std::string& text) const {
        const std::wstring wide = widen(text);
        send(IDC_DIRECTORY_EDIT, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        const int count = static_cast<int>(send(IDC_PROGRESS_LOG, LB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            const LRESULT length = send(IDC_PROGRESS_LOG, LB_GETTEXTLEN, i);
            std::wstring line(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
            const LRESULT got =
                send(IDC_PROGRESS_LOG, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
            line.resize(static_cast<std::size_t>(got > 0 ? got : 0));
            lines.push_back(narrow(line));
        }
        return lines;
    }
    std::vector<std::string> comboItems() const {
        std::vector<std::string> items;
        const int count = static_cast<int>(send(IDC_ALGORITHM_COMBO, CB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            const LRESULT length = send(IDC_ALGORITHM_COMBO, CB_GETLBTEXTLEN, i);
            std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
            const LRESULT got =
                send(IDC_ALGORITHM_COMBO, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
            items.push_back(narrow(text));
        }
        return items;
    }
    // The focus of the dialog's thread, if the system tells it to others.
    HWND focus() const {
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        return GetGUIThreadInfo(process.dwThreadId, &gui) ? gui.hwndFocus : nullptr;
    }
    bool focusKnown() const { return focus() != nullptr; }
    bool focusOnEdit() const { return focus() == item(IDC_DIRECTORY_EDIT); }
    bool startEnabled() const { return IsWindowEnabled(item(IDC_START_BUTTON)) != FALSE; }
    void command(int id) const { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    void pressKey(int id, WPARAM key) const {
        PostMessageW(item(id), WM_KEYDOWN, key, 1);
        PostMessageW(item(id), WM_KEYUP, key, 0xC0000001);
    }
    bool waitForStart(DWORD milliseconds) const {
        for (DWORD waited = 0; waited < milliseconds; waited += 20) {
            if (startEnabled()) return true;
            Sleep(20);
        }
        return startEnabled();
    }
    bool hasEnded(DWORD milliseconds, DWORD* exitCode) const {
        if (WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0) return false;
        GetExitCodeProcess(process.hProcess, exitCode);
        return true;
    }
};

struct Search {
    DWORD processId;
    const char* caption;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    Search& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || windowText(window) != search.caption) return TRUE;
    search.found = window;
    return FALSE;
}

HWND findWindow(DWORD processId, const char* caption, DWORD milliseconds) {
    for (DWORD waited = 0; waited <= milliseconds; waited += 50) {
        Search search{processId, caption, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(50);
    }
    return nullptr;
}

bool launch(const std::string& exe, const std::string& startDir, Program* program) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        startDir.c_str(), &startup, &program->process)) {
        return false;
    }
    WaitForInputIdle(program->process.hProcess, 20000);
    program->dialog = findWindow(program->process.dwProcessId, KELVASK_CAPTION, 30000);
    return program->dialog != nullptr;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "[" + line + "]";
    return text;
}

void writeLog(const std::string& path, const std::vector<std::string>& lines) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
}

// One scan through the dialog: directory text, algorithm, Start, wait.
bool scan(const Program& program, const std::string& directoryText, int algorithm,
          const std::string& logPath) {
    program.setDirectory(directoryText);
    program.send(IDC_ALGORITHM_COMBO, CB_SETCURSEL, static_cast<WPARAM>(algorithm));
    program.send(IDC_START_BUTTON, BM_CLICK);
    const bool finished = program.waitForStart(120000);
    writeLog(logPath, program.log());
    return finished;
}

void checkAbout(const Program& program) {
    PostMessageW(program.dialog, WM_COMMAND, MAKEWPARAM(IDM_ABOUT, 0), 0);
    const HWND box = findWindow(program.process.dwProcessId, KELVASK_ABOUT_CAPTION, 10000);
    check(box != nullptr, "About box appears with caption \"About...\"");
    if (box == nullptr) return;
    check(GetWindow(box, GW_OWNER) == program.dialog, "About box is owned by the dialog");

    bool textFound = false;
    bool iconFound = false;
    int buttons = 0;
    HWND okButton = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const std::string kind = className(child);
        if (kind == "Button" && IsWindowVisible(child)) {
            ++buttons;
            if (GetDlgCtrlID(child) == IDOK) okButton = child;
        }
        if (kind == "Static") {
            if (controlText(child) == KELVASK_ABOUT_TEXT) textFound = true;
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(child, STM_GETICON, 0, 0) != 0) {
                iconFound = true;
            }
        }
    }
    check(textFound, "About box shows the thanks text");
    check(buttons == 1 && okButton != nullptr, "About box has a single OK button",
          std::to_string(buttons) + " buttons");
    check(iconFound, "About box shows an icon");

    if (okButton != nullptr) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(okButton));
    } else {
        PostMessageW(box, WM_CLOSE, 0, 0);
    }
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !IsWindow(box);
        if (!gone) Sleep(50);
    }
    check(gone && IsWindow(program.dialog), "OK closes the About box, the dialog stays");
}

struct Owned {
    DWORD processId;
    HWND owner;
    HWND found;
};

BOOL CALLBACK matchOwned(HWND window, LPARAM parameter) {
    Owned& search = *reinterpret_cast<Owned*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || GetWindow(window, GW_OWNER) != search.owner ||
        !IsWindowVisible(window)) {
        return TRUE;
    }
    search.found = window;
    return FALSE;
}

// The folder browser: a visible window of the program owned by the dialog.
HWND findBrowser(const Program& program, DWORD milliseconds) {
    for (DWORD waited = 0; waited <= milliseconds; waited += 50) {
        Owned search{program.process.dwProcessId, program.dialog, nullptr};
        EnumWindows(matchOwned, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(50);
    }
    return nullptr;
}

bool waitUntilGone(HWND window) {
    for (int i = 0; i < 200; ++i) {
        if (!IsWindow(window)) return true;
        Sleep(50);
    }
    return false;
}

// Select, then the browser's button `answer`; returns the edit's text after.
std::string browseAndAnswer(const Program& program, int answer, bool* shown) {
    PostMessageW(program.dialog, WM_COMMAND, MAKEWPARAM(IDC_SELECT_BUTTON, 0), 0);
    const HWND browser = findBrowser(program, 10000);
    *shown = browser != nullptr;
    if (browser == nullptr) return {};
    Sleep(300);
    PostMessageW(browser, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    *shown = waitUntilGone(browser);
    Sleep(200);
    return controlText(program.item(IDC_DIRECTORY_EDIT));
}

void checkEnding(const std::string& exe, const std::string& startDir, const char* how,
                 void (*end)(const Program&)) {
    Program program;
    if (!launch(exe, startDir, &program)) {
        check(false, std::string(how) + " ends the program", "could not start it");
        return;
    }
    end(program);
    DWORD exitCode = 99;
    const bool ended = program.hasEnded(15000, &exitCode);
    if (!ended) TerminateProcess(program.process.hProcess, 1);
    check(ended && exitCode == 0, std::string(how) + " ends the program with exit code 0",
          ended ? "exit code " + std::to_string(exitCode) : "still running");
    CloseHandle(program.process.hThread);
    CloseHandle(program.process.hProcess);
}

int timeScans(const std::string& exe, const std::string& scanrun, const std::string& directory,
              int index, int runs) {
    Program program;
    if (!launch(exe, directory, &program)) {
        std::fputs("kelvask.exe did not show its dialog\n", stderr);
        return 1;
    }
    program.setDirectory(directory);
    program.send(IDC_ALGORITHM_COMBO, CB_SETCURSEL, static_cast<WPARAM>(index));
    int status = 0;
    Sleep(1000);  // the new process's start-up work in Wine, out of the way
    for (int run = 0; run < runs && status == 0; ++run) {
        readAll(directory);
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        const std::string commandLine =
            "\"" + scanrun + "\" \"" + directory + "\" " + std::to_string(index);
        if (runToFile(scanrun, commandLine, "kelvask-scanrun-lines.txt") != 0) status = 1;
        std::printf("scanrun %.4f\n", secondsSince(start));

        QueryPerformanceCounter(&start);
        program.send(IDC_START_BUTTON, BM_CLICK);
        // Each look is a request to the Wine server, which the scan's own
        // requests then queue behind; every 5 ms keeps that load small.
        while (!program.startEnabled()) Sleep(5);
        const double window = secondsSince(start);
        const std::vector<std::string> log = program.log();
        // The worker's own account, from its timing line.
        const std::size_t at = log.empty() ? std::string::npos : log.back().find(" : ");
        std::printf("window %.4f %ld %s\n", window, static_cast<long>(log.size()),
                    at == std::string::npos ? "-" : log.back().substr(at + 3).c_str());
        std::fflush(stdout);
    }
    PostMessageW(program.dialog, WM_CLOSE, 0, 0);
    DWORD exitCode = 0;
    if (!program.hasEnded(15000, &exitCode)) TerminateProcess(program.process.hProcess, 1);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--time")
        return timeScans(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
    if (argc != 5) {
        std::fputs("usage: drive_kelvask KELVASK_EXE START_DIR FIXTURE_ROOT OUT_DIR\n", stderr);
        return 2;
    }
    const std::string exe = argv[1], startDir = argv[2], fixtures = argv[3], out = argv[4];

    Program program;
    check(launch(exe, startDir, &program), "dialog found by its caption");
    if (program.dialog == nullptr) return 1;

    // First display.
    check(controlText(program.item(IDC_DIRECTORY_EDIT)) == startDir,
          "edit shows the current directory", controlText(program.item(IDC_DIRECTORY_EDIT)));
    const std::vector<std::string> expectedNames = {
        "CRC-32",          "MD5",     "RIPEMD-128", "RIPEMD-160",
        "SHA-160 (sha-1)", "SHA-256", "SHA-384",    "SHA-512"};
    check(program.comboItems() == expectedNames, "combo box lists the eight algorithms in order",
          joined(program.comboItems()));
    check(program.send(IDC_ALGORITHM_COMBO, CB_GETCURSEL) == 0 &&
              controlText(program.item(IDC_ALGORITHM_COMBO)) == "CRC-32",
          "combo box shows CRC-32");
    check(program.log().empty(), "progress log is empty");
    check(program.startEnabled(), "Start is enabled");
    if (program.focusKnown()) check(program.focusOnEdit(), "directory edit has the focus");

    // Start refusals.
    program.setDirectory("");
    program.send(IDC_START_BUTTON, BM_CLICK);
    check(program.log() == std::vector<std::string>{"ERROR : Please select a target directory"} &&
              program.startEnabled(),
          "Start with an empty edit logs exactly the one error line", joined(program.log()));

    scan(program, fixtures + "\\missing", 0, out + "\\log-missing.txt");
    check(program.log() == std::vector<std::string>{"ERROR : Can't create output file, aborted"},
          "a missing directory logs exactly the one error line", joined(program.log()));

    // Cut to 258 characters, this text would name START_DIR itself.
    if (startDir.size() < 258) {
        program.setDirectory(startDir + std::string(259 - startDir.size(), '\\') + "child");
        program.send(IDC_START_BUTTON, BM_CLICK);
        const bool enabled = program.startEnabled();
        Sleep(300);
        check(enabled && program.log() ==
                             std::vector<std::string>{"ERROR : Can't create output file, aborted"},
              "a text over 258 characters logs the one error line and starts nothing",
              joined(program.log()));
    }

    // Enter has no action: no default button, and id 1 does nothing.
    program.pressKey(IDC_DIRECTORY_EDIT, VK_RETURN);
    Sleep(300);
    check(IsWindow(program.dialog) && program.log().size() == 1, "Enter does nothing");

    // One scan per algorithm; held.dat stays held by us, without sharing.
    for (int algorithm = 0; algorithm < 8; ++algorithm) {
        std::string tag = "alg";
        tag += std::to_string(algorithm);
        const std::string directory = fixtures + "\\" + tag;
        const HANDLE held = CreateFileA((directory + "\\held.dat").c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A trailing backslash is dropped before the scan.
        const std::string text = algorithm == 1 ? directory + "\\" : directory;
        const bool finished = scan(program, text, algorithm, out + "\\log-" + tag + ".txt");
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        check(finished, "scan of " + tag + " with " +
                            expectedNames[static_cast<std::size_t>(algorithm)] + " finishes");
        if (algorithm == 0 && program.focusKnown()) {
            check(program.focusOnEdit(), "after Start the directory edit has the focus");
        }
    }

    // The full-path option, on for one scan and off again for the next.
    program.command(IDM_SAVE_FULL_PATH);
    check(scan(program, fixtures + "\\full\\", 0, out + "\\log-full.txt"),
          "scan with the full-path option on finishes");
    program.command(IDM_SAVE_FULL_PATH);
    check(scan(program, fixtures + "\\bare", 0, out + "\\log-bare.txt"),
          "scan after toggling the option off again finishes");

    // Names in several scripts, in a directory named so too, with SHA-256.
    const std::string scripts = fixtures + "\\scripts café 日本 Ελ";
    check(scan(program, scripts, 5, out + "\\log-scripts.txt"),
          "scan of a directory named in several scripts finishes");

    // Select, cancelled: the typed text gives way to the stored directory,
    // shown as it was typed.
    const std::vector<std::string> logBefore = program.log();
    program.setDirectory("typed but never started");
    bool shown = false;
    std::string text = browseAndAnswer(program, IDCANCEL, &shown);
    check(shown, "Select opens the folder browser and Cancel closes it");
    check(text == scripts, "cancelled Select shows the stored working directory", text);
    // Confirmed on the browser's first selection, the desktop folder.
    char desktop[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop);
    text = browseAndAnswer(program, IDOK, &shown);
    check(shown && text == desktop, "confirmed Select shows the folder's full path",
          text + " instead of " + desktop);
    check(program.log() == logBefore && program.startEnabled(), "Select starts no scan");

    checkAbout(program);

    // Escape, through the dialog manager, ends the dialog and the process,
    // also in the middle of a long scan (SHA-512 of a large file in "long").
    program.setDirectory(fixtures + "\\long");
    program.send(IDC_ALGORITHM_COMBO, CB_SETCURSEL, 7);
    program.send(IDC_START_BUTTON, BM_CLICK);
    Sleep(300);
    check(!program.startEnabled(), "Start is grayed while a scan runs");
    program.pressKey(IDC_DIRECTORY_EDIT, VK_ESCAPE);
    DWORD exitCode = 99;
    const bool ended = program.hasEnded(15000, &exitCode);
    if (!ended) TerminateProcess(program.process.hProcess, 1);
    check(ended && exitCode == 0, "Escape during a scan ends the program with exit code 0",
          ended ? "exit code " + std::to_string(exitCode) : "still running");

    checkEnding(exe, startDir, "the close box (WM_CLOSE)",
                [](const Program& p) { PostMessageW(p.dialog, WM_CLOSE, 0, 0); });
    checkEnding(exe, startDir, "File > Exit", [](const Program& p) {
        PostMessageW(p.dialog, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
    });
    return failures == 0 ? 0 : 1;
}

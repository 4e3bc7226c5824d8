// Automation client for kelvask-check.exe: starts it on each case's path,
// drives it from outside by control id and writes what it showed for
// tests/win32/check_windows.py to compare.
//
//   drive_kelvask_check KELVASK_CHECK_EXE RESULTS CASE...
//
//   drive_kelvask_check --time KELVASK_CHECK_EXE KELVASK_CLI_EXE LISTING RUNS
//
// The second form is the check window benchmark: kelvask-check.exe on
// LISTING, timed from process creation until its title gives the verdict,
// alternating with kelvask-cli.exe check on it, timed from process creation
// to its end (its lines to a file); every file of the listing's directory is
// read before each pair. One line per run: "window <seconds> <verdict>" or
// "cli <seconds> <exit status>".
//
// CASE is NAME|PATH or NAME|PATH|new. For each: the verdict once the check
// is over (the title "<verdict> - <last part of PATH> - Kelvask check"),
// every row as Copy puts it on the clipboard with nothing selected, the image
// each row shows, whether the list shows its scroll bars, and the detail of
// each row F8 goes to from the top (until it comes round to the first, at
// most 12; its lines joined by a literal \n); the rows left by "Problems only"
// and the list's count of them; with "new", the verdict and the problems
// after "Also report files without a record" and "Check again"; then the exit
// status after Escape. RESULTS gets, in UTF-8:
//   case NAME / verdict V / row R... / mark IMAGE... / scroll H V /
//   detail D... / problems N / problem R... /
//   [verdict-new V / problem-new R...] / exit CODE
//
// CASE NAME|PATH|paste=TEXT or NAME|PATH|type=TEXT, either with |choose,
// is a file verified against a digest, by keys sent to the control that has
// the keyboard: whether that is the digest field, the title's verdict before
// anything is entered, then TEXT put on the clipboard and Ctrl+V, or typed;
// the verdict and the algorithm the choice shows, and how many it offers;
// with "choose", Tab and Down to the next algorithm of that length and the
// verdict then; the exit status after Escape:
//   case NAME / focus digest|other / awaiting V / verdict V / choice A N /
//   [verdict-chosen V] / exit CODE
//
// CASE NAME|IMAGE|open=LISTING starts on a file to verify, then opens
// LISTING through Open... and its file dialog: the verdict, the exit status.
//
// With |shot after any of these, the window is held for a screenshot once
// the verdict is in: where it and its controls are (the window's outer
// rectangle on the screen, then the rest from its top left corner), then a
// wait until RESULTS.shot exists, made by whoever takes the screenshot and
// removed here:
//   shot L T R B client X Y list L T R B field L T R B mark L T R B

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/check_ids.h"
#include "tests/win32/driver_support.h"

namespace {

using namespace kelvask::driver;

const std::string titleEnd = " - " KELVASK_CHECK_NAME;

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    Search& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const std::string title = windowText(window);
    const bool ours =
        title == KELVASK_CHECK_NAME ||
        (title.size() > titleEnd.size() &&
         title.compare(title.size() - titleEnd.size(), titleEnd.size(), titleEnd) == 0);
    if (owner != search.processId || !ours || GetDlgItem(window, IDC_CHECK_LIST) == nullptr)
        return TRUE;
    search.found = window;
    return FALSE;
}

struct Program {
    PROCESS_INFORMATION process{};
    HWND dialog = nullptr;

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    void click(int id) const { SendMessageW(item(id), BM_CLICK, 0, 0); }

    // Its exit status once it has ended (after 15 s it is ended here, and
    // said to be still running); the handles let go.
    void reportExit(FILE* out) const {
        DWORD exitCode = 99;
        if (WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
            std::fprintf(out, "exit %lu\n", exitCode);
        } else {
            TerminateProcess(process.hProcess, 99);
            std::fprintf(out, "exit still-running\n");
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The verdict in the title once a check or a digest is over and it
    // differs from `previous`; empty if none came in time.
    std::string verdict(const std::string& subject, const std::string& previous) const {
        const std::string end = " - " + subject + titleEnd;
        // Each look is a request to the Wine server, which the check's own
        // requests then queue behind; every 5 ms keeps that load small.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 600000) {
            const std::string title = windowText(dialog);
            if (title.size() > end.size() &&
                title.compare(title.size() - end.size(), end.size(), end) == 0) {
                const std::string verdict = title.substr(0, title.size() - end.size());
                const bool underWay = verdict == "Checking..." || verdict == "Digesting..." ||
                                      verdict == "Awaiting digest";
                if (!underWay && verdict != previous) return verdict;
            }
            Sleep(5);
        }
        return {};
    }
};

bool launch(const std::string& exe, const std::string& path, Program* program) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + exe + "\" \"" + path + "\"";
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &program->process)) {
        return false;
    }
    WaitForInputIdle(program->process.hProcess, 20000);
    for (int waited = 0; waited < 30000 && program->dialog == nullptr; waited += 50) {
        Search search{program->process.dwProcessId, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        program->dialog = search.found;
        if (program->dialog == nullptr) Sleep(50);
    }
    return program->dialog != nullptr;
}

// What Copy put on the clipboard, a line each; the clipboard is emptied
// first, so that nothing earlier passes for it.
std::vector<std::string> copied(const Program& program) {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    program.click(IDC_COPY);
    std::vector<std::string> lines;
    if (!OpenClipboard(nullptr)) return lines;
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text != nullptr) {
        const std::string all = narrow(text);
        GlobalUnlock(data);
        std::size_t start = 0;
        for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            lines.push_back(all.substr(start, end - start));
        }
        if (start < all.size()) lines.push_back(all.substr(start));
    }
    CloseClipboard();
    return lines;
}

// The image index the list view shows in a row, asked in the program's own
// memory: a list view's item is no message the system carries across.
int rowImage(const Program& program, int row) {
    const HANDLE process = program.process.hProcess;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW), MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return -99;
    LVITEMW cell{};
    cell.mask = LVIF_IMAGE;
    cell.iItem = row;
    cell.iImage = -99;
    WriteProcessMemory(process, remote, &cell, sizeof cell, nullptr);
    SendMessageW(program.item(IDC_CHECK_LIST), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote));
    ReadProcessMemory(process, remote, &cell, sizeof cell, nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return cell.iImage;
}

// A control's text, sent for: GetWindowText reads only a window's title
// across processes. One message, into room for any detail, so that a text
// changing meanwhile is never read cut.
std::string controlText(HWND control) {
    std::wstring text(4096, L'\0');
    const auto got =
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return narrow(text);
}

// F8 as typed, through the program's message loop; the detail once it
// differs from `previous`, empty if it did not change in time.
std::string nextProblemDetail(const Program& program, const std::string& previous) {
    PostMessageW(program.item(IDC_CHECK_LIST), WM_KEYDOWN, VK_F8, 1);
    PostMessageW(program.item(IDC_CHECK_LIST), WM_KEYUP, VK_F8, 0xC0000001);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        const std::string detail = controlText(program.item(IDC_CHECK_DETAIL));
        if (detail != previous) return detail;
        Sleep(5);
    }
    return {};
}

// A detail on one line: its line ends as a literal \n.
std::string oneLine(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\\n");
    return text;
}

std::string lastPart(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '\\') trimmed.pop_back();
    const std::size_t at = trimmed.find_last_of("\\/");
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// The control that has the keyboard in the program's window.
HWND focused(const Program& program) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(program.process.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

bool waitForFocus(const Program& program, int id) {
    for (int waited = 0; waited < 10000; waited += 20) {
        if (focused(program) == program.item(id)) return true;
        Sleep(20);
    }
    return false;
}

void setClipboard(const std::string& text) {
    const std::wstring wide = widen(text);
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    auto* copy = memory != nullptr ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
    if (copy != nullptr) {
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    }
    CloseClipboard();
}

// Keys as the keyboard gives them to the focused control: its characters
// (Ctrl+V is the character 0x16), or a key the dialog manager may take.
void typeInto(HWND control, const std::wstring& characters) {
    for (const wchar_t c : characters) PostMessageW(control, WM_CHAR, c, 1);
}
void press(HWND control, UINT key) {
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// Escape, through the dialog manager.
void pressEscape(const Program& program) {
    press(program.item(IDC_CHECK_LIST), VK_ESCAPE);
}

bool has(const std::vector<std::string>& fields, const char* option) {
    return std::find(fields.begin() + 2, fields.end(), option) != fields.end();
}

bool waitForTitle(const Program& program, const std::string& title) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(20)) {
        if (windowText(program.dialog) == title) return true;
    }
    return false;
}

// Where a control is, from the window's top left corner.
void printPlace(FILE* out, const char* name, HWND control, const RECT& window) {
    RECT place{};
    GetWindowRect(control, &place);
    std::fprintf(out, " %s %ld %ld %ld %ld", name, place.left - window.left, place.top - window.top,
                 place.right - window.left, place.bottom - window.top);
}

// Says where the window and its controls are, then waits for the signal
// file of whoever takes the screenshot, and removes it.
void holdForShot(const Program& program, const std::string& signal, FILE* out) {
    RECT window{};
    GetWindowRect(program.dialog, &window);
    POINT client{0, 0};
    ClientToScreen(program.dialog, &client);
    std::fprintf(out, "shot %ld %ld %ld %ld client %ld %ld", window.left, window.top, window.right,
                 window.bottom, client.x - window.left, client.y - window.top);
    printPlace(out, "list", program.item(IDC_CHECK_LIST), window);
    printPlace(out, "field", program.item(IDC_DIGEST_EDIT), window);
    printPlace(out, "mark", program.item(IDC_DIGEST_MARK), window);
    std::fprintf(out, "\n");
    std::fflush(out);
    const std::wstring file = widen(signal);
    for (DWORD start = GetTickCount(); GetTickCount() - start < 600000; Sleep(20)) {
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    }
    DeleteFileW(file.c_str());
}

BOOL CALLBACK matchOpenDialog(HWND window, LPARAM parameter) {
    Search& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || windowText(window) != KELVASK_CHECK_OPEN_TITLE) return TRUE;
    search.found = window;
    return FALSE;
}

// Open... as clicked (posted: the file dialog's loop would hold a message
// sent), then the path typed into its file dialog and OK.
bool openThroughDialog(const Program& program, const std::string& path) {
    PostMessageW(program.dialog, WM_COMMAND, MAKEWPARAM(IDC_OPEN, BN_CLICKED),
                 reinterpret_cast<LPARAM>(program.item(IDC_OPEN)));
    Search search{program.process.dwProcessId, nullptr};
    for (int waited = 0; waited < 30000 && search.found == nullptr; waited += 50) {
        EnumWindows(matchOpenDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    if (search.found == nullptr) return false;
    // The file name box: a combo box with an edit (cmb13) in the Explorer
    // style, an edit (edt1) in the old one.
    HWND name = GetDlgItem(search.found, 0x47c);
    if (name == nullptr) name = GetDlgItem(search.found, 0x480);
    if (name == nullptr) return false;
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(path).c_str()));
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDOK)));
    return true;
}

void runDigestCase(const std::string& exe, const std::vector<std::string>& fields,
                   const std::string& signal, FILE* out) {
    const std::string& path = fields[1];
    const std::string& how = fields[2];
    const bool choose = has(fields, "choose");
    Program program;
    if (!launch(exe, path, &program)) {
        std::fprintf(out, "exit not-started\n");
        return;
    }
    const std::string subject = lastPart(path);
    const HWND edit = program.item(IDC_DIGEST_EDIT);
    std::fprintf(out, "focus %s\n", waitForFocus(program, IDC_DIGEST_EDIT) ? "digest" : "other");
    const std::string title = windowText(program.dialog);
    std::fprintf(out, "awaiting %s\n", title.substr(0, title.find(" - ")).c_str());
    if (how.rfind("paste=", 0) == 0) {
        setClipboard(how.substr(6));
        typeInto(edit, L"\x16");
    } else {
        typeInto(edit, widen(how.substr(how.find('=') + 1)));
    }
    const std::string verdict = program.verdict(subject, "");
    std::fprintf(out, "verdict %s\n", verdict.c_str());
    // The item selected, by the list's messages: Wine gives a drop-down
    // list's text to no other process.
    const HWND choice = program.item(IDC_DIGEST_ALGORITHM);
    const LRESULT selected = SendMessageW(choice, CB_GETCURSEL, 0, 0);
    std::wstring item(static_cast<std::size_t>(std::max<LRESULT>(
                          0, SendMessageW(choice, CB_GETLBTEXTLEN, selected, 0))) +
                          1,
                      L'\0');
    if (selected != CB_ERR)
        SendMessageW(choice, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(item.data()));
    std::fprintf(out, "choice %s %ld\n", narrow(item.c_str()).c_str(),
                 static_cast<long>(SendMessageW(choice, CB_GETCOUNT, 0, 0)));
    HWND keyboard = edit;
    if (choose) {
        press(edit, VK_TAB);
        if (waitForFocus(program, IDC_DIGEST_ALGORITHM)) {
            keyboard = program.item(IDC_DIGEST_ALGORITHM);
            press(keyboard, VK_DOWN);
        }
        std::fprintf(out, "verdict-chosen %s\n", program.verdict(subject, verdict).c_str());
    }
    if (has(fields, "shot")) holdForShot(program, signal, out);
    press(keyboard, VK_ESCAPE);
    program.reportExit(out);
}

// A file to verify first, then a listing opened through Open...
void runOpenCase(const std::string& exe, const std::vector<std::string>& fields,
                 const std::string& signal, FILE* out) {
    const std::string listing = fields[2].substr(5);
    Program program;
    if (!launch(exe, fields[1], &program)) {
        std::fprintf(out, "exit not-started\n");
        return;
    }
    const std::string awaiting = "Awaiting digest - " + lastPart(fields[1]) + titleEnd;
    std::fprintf(out, "awaiting %s\n", waitForTitle(program, awaiting) ? "yes" : "no");
    if (!openThroughDialog(program, listing)) std::fprintf(out, "open no-dialog\n");
    std::fprintf(out, "verdict %s\n", program.verdict(lastPart(listing), "").c_str());
    if (has(fields, "shot")) holdForShot(program, signal, out);
    pressEscape(program);
    program.reportExit(out);
}

void runCase(const std::string& exe, const std::string& given, const std::string& signal,
             FILE* out) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = given.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(given.substr(start, bar - start));
    fields.push_back(given.substr(start));
    if (fields.size() < 2) return;
    const std::string& name = fields[0];
    const std::string& path = fields[1];
    const bool reportNew = has(fields, "new");
    std::fprintf(out, "case %s\n", name.c_str());
    if (fields.size() > 2 && fields[2].rfind("open=", 0) == 0) {
        runOpenCase(exe, fields, signal, out);
        return;
    }
    if (fields.size() > 2 && fields[2].find('=') != std::string::npos) {
        runDigestCase(exe, fields, signal, out);
        return;
    }

    Program program;
    if (!launch(exe, path, &program)) {
        std::fprintf(out, "exit not-started\n");
        return;
    }
    const std::string subject = lastPart(path);
    const std::string verdict = program.verdict(subject, "");
    std::fprintf(out, "verdict %s\n", verdict.c_str());
    if (has(fields, "shot")) {
        // Before anything here moves the selection.
        holdForShot(program, signal, out);
        pressEscape(program);
        program.reportExit(out);
        return;
    }
    const std::vector<std::string> rows = copied(program);
    for (const std::string& row : rows) std::fprintf(out, "row %s\n", row.c_str());
    for (std::size_t row = 0; row < rows.size(); ++row)
        std::fprintf(out, "mark %d\n", rowImage(program, static_cast<int>(row)));
    const LONG_PTR style = GetWindowLongPtrW(program.item(IDC_CHECK_LIST), GWL_STYLE);
    std::fprintf(out, "scroll %d %d\n", (style & WS_HSCROLL) != 0 ? 1 : 0,
                 (style & WS_VSCROLL) != 0 ? 1 : 0);
    std::string detail;
    std::vector<std::string> details;
    const bool problems = std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.size() < 4 || row.compare(row.size() - 4, 4, ": OK") != 0;
    });
    for (int press = 0; problems && press < 12; ++press) {
        detail = nextProblemDetail(program, detail);
        std::fprintf(out, "detail %s\n", oneLine(detail).c_str());
        if (detail.empty() || (!details.empty() && detail == details.front())) break;
        details.push_back(detail);
    }

    program.click(IDC_PROBLEMS_ONLY);
    const LRESULT count = SendMessageW(program.item(IDC_CHECK_LIST), LVM_GETITEMCOUNT, 0, 0);
    std::fprintf(out, "problems %ld\n", static_cast<long>(count));
    for (const std::string& row : copied(program)) std::fprintf(out, "problem %s\n", row.c_str());

    if (reportNew) {
        program.click(IDC_REPORT_NEW);
        program.click(IDC_CHECK_AGAIN);
        std::fprintf(out, "verdict-new %s\n", program.verdict(subject, verdict).c_str());
        for (const std::string& row : copied(program))
            std::fprintf(out, "problem-new %s\n", row.c_str());
    }

    pressEscape(program);
    program.reportExit(out);
}

int timeChecks(const std::string& exe, const std::string& cli, const std::string& listing,
               int runs) {
    const std::string directory = listing.substr(0, listing.find_last_of('\\'));
    const std::string subject = lastPart(listing);
    int status = 0;
    for (int run = 0; run < runs && status == 0; ++run) {
        readAll(directory);
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        const DWORD code =
            runToFile(cli, "\"" + cli + "\" check \"" + listing + "\"", "kelvask-check-lines.txt");
        std::printf("cli %.4f %lu\n", secondsSince(start), code);

        QueryPerformanceCounter(&start);
        Program program;
        if (!launch(exe, listing, &program)) return 1;
        const std::string verdict = program.verdict(subject, "");
        std::printf("window %.4f %s\n", secondsSince(start), verdict.c_str());
        std::fflush(stdout);
        if (verdict.empty()) status = 1;
        PostMessageW(program.item(IDC_CHECK_LIST), WM_KEYDOWN, VK_ESCAPE, 1);
        if (WaitForSingleObject(program.process.hProcess, 15000) != WAIT_OBJECT_0)
            TerminateProcess(program.process.hProcess, 99);
        CloseHandle(program.process.hThread);
        CloseHandle(program.process.hProcess);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--time")
        return timeChecks(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (argc < 4) {
        std::fputs("usage: drive_kelvask_check KELVASK_CHECK_EXE RESULTS CASE...\n", stderr);
        return 2;
    }
    FILE* out = _wfopen(widen(argv[2]).c_str(), L"wb");
    if (out == nullptr) return 2;
    const std::string signal = std::string(argv[2]) + ".shot";
    for (int i = 3; i < argc; ++i) runCase(argv[1], argv[i], signal, out);
    std::fclose(out);
    return 0;
}

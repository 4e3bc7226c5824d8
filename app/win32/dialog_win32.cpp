#include "app/win32/dialog_win32.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "app/resource_ids.h"

namespace kelvask::win32 {
namespace {

HINSTANCE module = nullptr;
HWND window = nullptr;

// The worker's wake-up call, and the timer that spaces the log's batches.
constexpr UINT deliveryMessage = WM_APP + 1;
constexpr UINT_PTR deliveryTimer = 1;

static_assert(sizeof(void*) != 4 || sizeof(MSGBOXPARAMSA) == 40);
MSGBOXPARAMSA aboutParams = {
    sizeof(MSGBOXPARAMSA),
    nullptr,
    nullptr,
    KELVASK_ABOUT_TEXT,
    KELVASK_ABOUT_CAPTION,
    MB_USERICON,
    MAKEINTRESOURCEA(IDI_GROUP_ICON),
    0,
    nullptr,
    0,
};

BROWSEINFOA browseParams = {
    nullptr, nullptr, nullptr, KELVASK_BROWSE_TITLE, BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN,
    nullptr, 0,       0,
};

LRESULT sendToControl(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(window, id, message, wParam, lParam);
}

// A read cut at the limit can end in part of a character: of a double-byte
// one in a legacy code page, of a UTF-8 sequence under the UTF-8 code page
// of the manifest.
void dropSplitCharacter(char* text) {
    if (GetACP() == CP_UTF8) {
        const std::size_t length = std::strlen(text);
        std::size_t lead = length;
        while (lead > 0 && length - lead < 4 &&
               (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
            --lead;
        }
        if (lead == 0) return;
        --lead;
        const unsigned char first = static_cast<unsigned char>(text[lead]);
        const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (length - lead < needed) text[lead] = '\0';
        return;
    }
    char* end = text;
    while (*end != '\0') {
        if (IsDBCSLeadByte(static_cast<BYTE>(*end))) {
            if (end[1] == '\0') {
                *end = '\0';
                return;
            }
            ++end;
        }
        ++end;
    }
}

// Whether the item at index would be in the list box's visible rows.
bool firstLineShown(HWND log, LRESULT index) {
    const LRESULT top = SendMessageA(log, LB_GETTOPINDEX, 0, 0);
    const LRESULT height = SendMessageA(log, LB_GETITEMHEIGHT, 0, 0);
    RECT client{};
    GetClientRect(log, &client);
    if (top == LB_ERR || height <= 0) return true;
    return index < top + (client.bottom - client.top) / height + 1;
}

class Controls final : public DialogControls {
  public:
    void setDirectoryText(const char* text) override {
        SetDlgItemTextA(window, IDC_DIRECTORY_EDIT, text);
    }
    bool getDirectoryText(char* buffer, std::size_t limit) override {
        // The length may be overstated (twice the bytes at most), never
        // understated; the read itself gives the true count.
        static char text[2 * MAX_PATH + 2];
        if (GetWindowTextLengthA(GetDlgItem(window, IDC_DIRECTORY_EDIT)) >=
            static_cast<int>(sizeof text)) {
            return false;
        }
        text[0] = '\0';
        const UINT length = GetDlgItemTextA(window, IDC_DIRECTORY_EDIT, text, sizeof text);
        if (length >= limit) return false;
        std::memcpy(buffer, text, length + 1);
        return true;
    }
    void addAlgorithmName(const char* name) override {
        sendToControl(IDC_ALGORITHM_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    void selectAlgorithm(int index) override {
        sendToControl(IDC_ALGORITHM_COMBO, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    int selectedAlgorithm() override {
        return static_cast<int>(sendToControl(IDC_ALGORITHM_COMBO, CB_GETCURSEL, 0, 0));
    }
    void resetProgressLog() override { sendToControl(IDC_PROGRESS_LOG, LB_RESETCONTENT, 0, 0); }
    void addProgressLine(const char* line) override {
        sendToControl(IDC_PROGRESS_LOG, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
    void addProgressLines(const ProgressBatch& lines) override {
        const HWND log = GetDlgItem(window, IDC_PROGRESS_LOG);
        const bool shown = firstLineShown(log, SendMessageA(log, LB_GETCOUNT, 0, 0));
        SendMessageA(log, WM_SETREDRAW, FALSE, 0);
        lines.forEach([log](const char* line) {
            SendMessageA(log, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        });
        SendMessageA(log, WM_SETREDRAW, TRUE, 0);
        // Lines added below the visible ones change only the scroll bar,
        // which the list box redraws itself; repainting its text for every
        // batch kept Wine's X11 driver and the X server busy.
        if (shown) InvalidateRect(log, nullptr, TRUE);
    }
    void wakeForDelivery() override { PostMessageA(window, deliveryMessage, 0, 0); }
    void scheduleDelivery(std::uint32_t milliseconds) override {
        SetTimer(window, deliveryTimer, milliseconds, nullptr);
    }
    void setStartEnabled(bool enabled) override {
        EnableWindow(GetDlgItem(window, IDC_START_BUTTON), enabled ? TRUE : FALSE);
    }
    void setFullPathChecked(bool checked) override {
        CheckMenuItem(GetMenu(window), IDM_SAVE_FULL_PATH,
                      MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
    void showWaitCursor() override { SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514))); }
    void focusDirectoryEdit() override { SetFocus(GetDlgItem(window, IDC_DIRECTORY_EDIT)); }
    bool browseForFolder(char* buffer, std::size_t limit) override;
    void showAbout() override { MessageBoxIndirectA(&aboutParams); }
    void endDialog() override { EndDialog(window, 0); }
};

bool Controls::browseForFolder(char* buffer, std::size_t limit) {
    // The browser writes into a buffer of its own, copied over only on
    // confirmation: Wine fills the display-name buffer even on Cancel, with
    // bytes that need not end in a NUL.
    static char chosen[MAX_PATH];
    chosen[0] = '\0';
    CoInitialize(nullptr);
    browseParams.hwndOwner = window;
    browseParams.pszDisplayName = chosen;
    LPITEMIDLIST items = SHBrowseForFolderA(&browseParams);
    if (items == nullptr) return false;

    // Without the allocator the list can neither be converted nor freed;
    // any failure, not only E_FAIL, leaves its pointer unusable.
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
        char path[MAX_PATH];
        if (SHGetPathFromIDListA(items, path)) std::memcpy(chosen, path, sizeof chosen);
        allocator->Free(items);
        allocator->Release();
    }
    chosen[MAX_PATH - 1] = '\0';
    if (limit > 0) {
        std::strncpy(buffer, chosen, limit - 1);
        buffer[limit - 1] = '\0';
        dropSplitCharacter(buffer);
    }
    return true;
}

Controls controls;
MainDialog dialogState(controls);

}  // namespace

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            window = dialog;
            dialogState.initialise(reinterpret_cast<const char*>(lParam));
            aboutParams.hwndOwner = dialog;
            aboutParams.hInstance = module;
            DragAcceptFiles(dialog, TRUE);
            return TRUE;
        case WM_DROPFILES: {
            const auto drop = reinterpret_cast<HDROP>(wParam);
            // The first of them, whole: a path cut short names another folder.
            char path[MAX_PATH];
            const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
            if (length != 0 && length < sizeof path &&
                DragQueryFileA(drop, 0, path, sizeof path) != 0)
                dialogState.dropped(path);
            DragFinish(drop);
            return TRUE;
        }
        case WM_COMMAND:
            dialogState.command(LOWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            dialogState.close();
            return TRUE;
        case deliveryMessage:
            dialogState.deliver();
            return TRUE;
        case WM_TIMER:
            if (wParam != deliveryTimer) return FALSE;
            KillTimer(dialog, deliveryTimer);
            dialogState.deliver();
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR runMainDialog(HINSTANCE instance, const char* directory) {
    module = instance;
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr, dialogProc,
                           reinterpret_cast<LPARAM>(directory));
}

HWND createMainDialog(HINSTANCE instance) {
    module = instance;
    return CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr, dialogProc, 0);
}

MainDialog& mainDialog() {
    return dialogState;
}

}  // namespace kelvask::win32

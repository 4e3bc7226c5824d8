#include "app/win32/check_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>

#include "app/check_ids.h"
#include "app/deferred_controls.h"
#include "app/resource_ids.h"

namespace kelvask::win32 {
namespace {

HINSTANCE module = nullptr;
HWND window = nullptr;
DeferredControls* deferred = nullptr;
CheckDialog* logic = nullptr;

// The check's wake-up call, and the timer that spaces its batches.
constexpr UINT deliveryMessage = WM_APP + 1;
constexpr UINT_PTR deliveryTimer = 1;

HWND item(int id) {
    return GetDlgItem(window, id);
}

// Where each control sits against the window's edges as it is resized.
struct Anchor {
    int id;
    bool growX, growY, moveX, moveY;
    RECT rect;  // in the first client area
};
Anchor anchors[] = {
    {IDC_CHECK_LIST, true, true, false, false, {}},
    {IDC_CHECK_PROGRESS, true, false, false, true, {}},
    {IDC_CHECK_STATUS, true, false, false, true, {}},
    {IDC_PROBLEMS_ONLY, false, false, false, true, {}},
    {IDC_REPORT_NEW, false, false, false, true, {}},
    {IDC_OPEN, false, false, false, true, {}},
    {IDC_CHECK_AGAIN, false, false, false, true, {}},
    {IDC_COPY, false, false, false, true, {}},
    {IDC_CHECK_CLOSE, false, false, true, true, {}},
};
SIZE firstClient{};
SIZE smallestWindow{};
int stateColumnWidth = 0;
int fittedWidth = -1;  // the list's client width the columns were last fitted to

void noteLayout() {
    RECT client{};
    GetClientRect(window, &client);
    firstClient = {client.right, client.bottom};
    RECT outer{};
    GetWindowRect(window, &outer);
    smallestWindow = {outer.right - outer.left, outer.bottom - outer.top};
    for (Anchor& anchor : anchors) {
        GetWindowRect(item(anchor.id), &anchor.rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&anchor.rect), 2);
    }
}

// The name takes what the state leaves of the list's client width, which
// its vertical scroll bar narrows once the rows outgrow it: the columns
// never overflow, so no horizontal scroll bar shows.
void fitColumns() {
    const HWND list = item(IDC_CHECK_LIST);
    RECT client{};
    GetClientRect(list, &client);
    fittedWidth = client.right;
    const int nameWidth = client.right - stateColumnWidth;
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(nameWidth > 40 ? nameWidth : 40, 0));
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(stateColumnWidth, 0));
}

void refitColumns() {
    RECT client{};
    GetClientRect(item(IDC_CHECK_LIST), &client);
    if (client.right != fittedWidth) fitColumns();
}

void layOut(int width, int height) {
    if (firstClient.cx == 0) return;
    const int dx = width - firstClient.cx;
    const int dy = height - firstClient.cy;
    HDWP moves = BeginDeferWindowPos(static_cast<int>(std::size(anchors)));
    for (const Anchor& anchor : anchors) {
        const RECT& r = anchor.rect;
        const int x = r.left + (anchor.moveX ? dx : 0);
        const int y = r.top + (anchor.moveY ? dy : 0);
        const int w = r.right - r.left + (anchor.growX ? dx : 0);
        const int h = r.bottom - r.top + (anchor.growY ? dy : 0);
        if (moves != nullptr) {
            moves = DeferWindowPos(moves, item(anchor.id), nullptr, x, y, w, h,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (moves != nullptr) EndDeferWindowPos(moves);
    fitColumns();
    InvalidateRect(window, nullptr, TRUE);
}

void setUpList() {
    const HWND list = item(IDC_CHECK_LIST);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    stateColumnWidth = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0,
                                                     reinterpret_cast<LPARAM>("unreadable"))) +
                       2 * GetSystemMetrics(SM_CXEDGE) + 16;
    char name[] = "Name";
    char state[] = "State";
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = name;
    column.cx = 200;
    column.iSubItem = 0;
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = state;
    column.cx = stateColumnWidth;
    column.iSubItem = 1;
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    fitColumns();
}

// The text of a cell the list view is about to draw, cut to fit its buffer
// without splitting a character.
void copyCell(std::string_view text, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    std::size_t length = text.size();
    if (length >= static_cast<std::size_t>(capacity)) {
        length = static_cast<std::size_t>(capacity) - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

std::string_view cellText(int position, int column) {
    const CheckRows& rows = logic->rows();
    if (position < 0 || static_cast<std::size_t>(position) >= rows.shownCount()) return {};
    const std::size_t row = rows.shownRow(static_cast<std::size_t>(position));
    return column == 0 ? rows.text(row) : std::string_view(rowStateText(rows.kind(row)));
}

void fillCell(NMLVDISPINFOA& info) {
    if ((info.item.mask & LVIF_TEXT) == 0) return;
    copyCell(cellText(info.item.iItem, info.item.iSubItem), info.item.pszText,
             info.item.cchTextMax);
}

void fillCell(NMLVDISPINFOW& info) {
    if ((info.item.mask & LVIF_TEXT) == 0 || info.item.pszText == nullptr ||
        info.item.cchTextMax <= 0) {
        return;
    }
    const std::string_view text = cellText(info.item.iItem, info.item.iSubItem);
    const int written =
        text.empty() ? 0
                     : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           info.item.pszText, info.item.cchTextMax - 1);
    info.item.pszText[written > 0 ? written : 0] = L'\0';
}

void selectAll() {
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    SendMessageA(item(IDC_CHECK_LIST), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&state));
}

bool listKey(const NMLVKEYDOWN& key) {
    if ((GetKeyState(VK_CONTROL) & 0x8000) == 0) return false;
    if (key.wVKey == 'A') {
        selectAll();
        return true;
    }
    if (key.wVKey == 'C') {
        logic->command(IDC_COPY);
        return true;
    }
    return false;
}

class Controls final : public CheckControls {
  public:
    void setTitle(const char* title) override { SetWindowTextA(window, title); }
    void setStatus(const char* text) override { SetDlgItemTextA(window, IDC_CHECK_STATUS, text); }
    void setProgress(int permyriad) override {
        SendMessageA(item(IDC_CHECK_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(permyriad), 0);
    }
    void rowsReset() override {
        const HWND list = item(IDC_CHECK_LIST);
        LVITEMA state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&state));
        SendMessageA(list, LVM_SETITEMCOUNT, logic->rows().shownCount(), 0);
        refitColumns();
        InvalidateRect(list, nullptr, TRUE);
    }
    void rowsAppended(std::size_t, std::size_t) override {
        // One message for the whole batch; the list repaints only if the new
        // rows are in sight.
        SendMessageA(item(IDC_CHECK_LIST), LVM_SETITEMCOUNT, logic->rows().shownCount(),
                     LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
        refitColumns();
    }
    void setChecking(bool checking) override {
        const HWND focus = GetFocus();
        for (const int id : {IDC_OPEN, IDC_CHECK_AGAIN, IDC_REPORT_NEW}) {
            const bool enabled = !checking && (id != IDC_CHECK_AGAIN || logic->hasSubject());
            // A disabled control keeps the focus, and the keyboard would be
            // left with nothing to act on.
            if (!enabled && focus == item(id)) SetFocus(item(IDC_CHECK_LIST));
            EnableWindow(item(id), enabled ? TRUE : FALSE);
        }
    }
    void setProblemsOnlyChecked(bool checked) override {
        CheckDlgButton(window, IDC_PROBLEMS_ONLY, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    void setReportNewChecked(bool checked) override {
        CheckDlgButton(window, IDC_REPORT_NEW, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    std::vector<std::size_t> selectedRows() override {
        std::vector<std::size_t> rows;
        const HWND list = item(IDC_CHECK_LIST);
        LRESULT at = -1;
        while ((at = SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(at),
                                  MAKELPARAM(LVNI_SELECTED, 0))) >= 0) {
            rows.push_back(static_cast<std::size_t>(at));
        }
        return rows;
    }
    void copyToClipboard(const std::string& text) override;
    bool chooseListings(std::vector<std::string>& paths) override;
    void wakeForDelivery() override { PostMessageA(window, deliveryMessage, 0, 0); }
    void scheduleDelivery(std::uint32_t milliseconds) override {
        SetTimer(window, deliveryTimer, milliseconds, nullptr);
    }
    void endDialog(int exitStatus) override { EndDialog(window, exitStatus); }
};

void Controls::copyToClipboard(const std::string& text) {
    // Lines end in CR LF on Windows; the text goes as UTF-16, from which
    // the system makes every other form.
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    const int length =
        MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0);
    if (length <= 0 || !OpenClipboard(window)) return;
    EmptyClipboard();
    const HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
    auto* wide = memory != nullptr ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
    if (wide != nullptr) {
        MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), wide, length);
        wide[length] = L'\0';
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else if (memory != nullptr) {
        GlobalFree(memory);
    }
    CloseClipboard();
}

bool Controls::chooseListings(std::vector<std::string>& paths) {
    // Room for many names at once: the directory, then each name.
    static char chosen[64 * 1024];
    chosen[0] = '\0';
    OPENFILENAMEA open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = window;
    open.lpstrFilter =
        "Listings and checksum files\0kelvask.*;*.md5;*.sha1;*.sha256;*.sha384;*.sha512;"
        "*.sfv;*SUMS\0All files\0*.*\0";
    open.lpstrFile = chosen;
    open.nMaxFile = sizeof chosen;
    open.lpstrTitle = KELVASK_CHECK_OPEN_TITLE;
    open.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    if (!GetOpenFileNameA(&open)) return false;
    const std::string first = chosen;
    const char* next = chosen + first.size() + 1;
    if (*next == '\0') {
        paths.push_back(first);
    } else {
        // Several: the directory, then the names in it.
        for (; *next != '\0'; next += std::strlen(next) + 1) {
            std::string path = first;
            if (!path.empty() && path.back() != '\\') path += '\\';
            paths.push_back(path + next);
        }
    }
    return !paths.empty();
}

Controls controls;

INT_PTR CALLBACK checkProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            window = dialog;
            const HICON icon = LoadIconA(module, MAKEINTRESOURCEA(IDI_GROUP_ICON));
            SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            SendMessageA(item(IDC_CHECK_PROGRESS), PBM_SETRANGE32, 0, 10000);
            setUpList();
            noteLayout();
            deferred->attach(controls);
            SetFocus(item(logic->hasSubject() ? IDC_CHECK_LIST : IDC_OPEN));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            // Enter is IDOK: nothing.
            if (LOWORD(wParam) != IDOK) logic->command(LOWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            logic->close();
            return TRUE;
        case WM_NOTIFYFORMAT:
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, NFR_ANSI);
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom != IDC_CHECK_LIST) return FALSE;
            switch (header->code) {
                case LVN_GETDISPINFOA:
                    fillCell(*reinterpret_cast<NMLVDISPINFOA*>(lParam));
                    return TRUE;
                case LVN_GETDISPINFOW:
                    fillCell(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
                    return TRUE;
                case LVN_KEYDOWN:
                    return listKey(*reinterpret_cast<const NMLVKEYDOWN*>(lParam)) ? TRUE : FALSE;
                default:
                    return FALSE;
            }
        }
        case deliveryMessage:
            logic->deliver();
            return TRUE;
        case WM_TIMER:
            if (wParam != deliveryTimer) return FALSE;
            KillTimer(dialog, deliveryTimer);
            logic->deliver();
            return TRUE;
        case WM_SIZE:
            layOut(LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO:
            if (smallestWindow.cx != 0) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                limits->ptMinTrackSize = {smallestWindow.cx, smallestWindow.cy};
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int runCheckDialog(HINSTANCE instance, std::vector<std::string> paths, CheckRunner runner) {
    module = instance;
    // The check starts at once and runs while the window is made.
    static DeferredControls early;
    static CheckDialog dialog(early, runner);
    deferred = &early;
    logic = &dialog;
    dialog.initialise(std::move(paths));
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    const INT_PTR result =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_CHECK_DIALOG), nullptr, checkProc, 0);
    // The dialog could not be made: nothing was checked.
    return result < 0 ? 1 : static_cast<int>(result);
}

}  // namespace kelvask::win32

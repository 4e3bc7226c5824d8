/*
 * Runs the check window as a modal Win32 dialog box whose Binding implements CheckControls for the
 * shared CheckDialog logic. The logic is initialised in run() against DeferredControls, and
 * initialise(), on WM_INITDIALOG, attaches the binding so that later calls reach the real
 * controls. The dialog procedure finds the binding through DWLP_USER and routes commands, list
 * notifications, drops, the timer and the posted delivery message to the logic. The list asks for
 * each cell's text and image as it draws, answered from the logic's rows. A thread message hook
 * catches F8, and resizing moves the controls by anchors measured from the template's first
 * layout.
 */
#include "app/win32/check_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "app/check_ids.h"
#include "app/deferred_controls.h"
#include "app/resource_ids.h"

namespace kelvask::win32 {
namespace {

// The check's wake-up call, and the timer that spaces its batches.
constexpr UINT deliveryMessage = WM_APP + 1;
// The only timer the window sets; WM_TIMER with any other id is left to default handling.
constexpr UINT_PTR deliveryTimer = 1;

// Where each control sits against the window's edges as it is resized.
struct Anchor {
    int id;
    // growX and growY add the change in client width or height to the control's size, moveX and
    // moveY to its position: with growX, a window 100 pixels wider makes the control 100 pixels
    // wider.
    bool growX, growY, moveX, moveY;
};
// Indexed in step with places_, which noteLayout fills from each listed control's rectangle; a
// control not listed keeps its template place as the window resizes.
constexpr Anchor anchors[] = {
    {IDC_CHECK_LIST, true, true, false, false},
    {IDC_DIGEST_EDIT, true, false, false, false},
    {IDC_DIGEST_MARK, false, false, true, false},
    {IDC_DIGEST_ALGORITHM, false, false, true, false},
    {IDC_DIGEST_DETAIL, true, true, false, false},
    {IDC_CHECK_DETAIL_LABEL, false, false, false, true},
    {IDC_CHECK_DETAIL, true, false, false, true},
    {IDC_CHECK_PROGRESS, true, false, false, true},
    {IDC_CHECK_STATUS, true, false, false, true},
    {IDC_PROBLEMS_ONLY, false, false, false, true},
    {IDC_REPORT_NEW, false, false, false, true},
    {IDC_OPEN, false, false, false, true},
    {IDC_CHECK_AGAIN, false, false, false, true},
    {IDC_COPY, false, false, false, true},
    {IDC_CHECK_CLOSE, false, false, true, true},
    // Digest mode's rows: the digest takes the width, Copy keeps to the edge.
    {IDC_DIGEST_ROW_TEXT_FIRST + 0, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 0, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 1, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 1, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 2, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 2, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 3, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 3, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 4, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 4, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 5, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 5, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 6, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 6, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 7, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 7, false, false, true, false},
    {IDC_DIGEST_ROW_TEXT_FIRST + 8, true, false, false, false},
    {IDC_DIGEST_ROW_COPY_FIRST + 8, false, false, true, false},
};

// The images of the marks, in RowMark's order from ok: Windows has a stock
// icon for each but OK, which gets the menus' check mark, in green.
HIMAGELIST makeMarks() {
    // The small-icon size, so the marks fit the list's rows; the list holds four images, the drawn
    // check and then three stock icons.
    const int width = GetSystemMetrics(SM_CXSMICON);
    const int height = GetSystemMetrics(SM_CYSMICON);
    const HIMAGELIST marks = ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, 4, 0);
    if (marks == nullptr) return nullptr;
    // Two memory DCs compatible with the screen: one for the monochrome mask, one for the colour
    // image.
    const HDC screen = GetDC(nullptr);
    const HDC maskDc = CreateCompatibleDC(screen);
    const HDC imageDc = CreateCompatibleDC(screen);
    // The mask: the glyph black (shown) on white (clear).
    const HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    const HBITMAP image = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ oldMask = SelectObject(maskDc, mask);
    const HGDIOBJ oldImage = SelectObject(imageDc, image);
    RECT area{0, 0, width, height};
    // The check glyph is drawn in black on white into the monochrome bitmap, which then serves
    // both as the mask and as the source of the colour image.
    DrawFrameControl(maskDc, &area, DFC_MENU, DFCS_MENUCHECK);
    // Its black bits become the text colour, the white ones the background.
    SetTextColor(imageDc, RGB(0x00, 0x80, 0x00));
    SetBkColor(imageDc, RGB(0, 0, 0));
    // The black background this leaves is hidden by the mask, where the same bits are white.
    BitBlt(imageDc, 0, 0, width, height, maskDc, 0, 0, SRCCOPY);
    // Both bitmaps are deselected before ImageList_Add copies them, so they can be deleted right
    // after.
    SelectObject(maskDc, oldMask);
    SelectObject(imageDc, oldImage);
    ImageList_Add(marks, image, mask);
    DeleteObject(image);
    DeleteObject(mask);
    DeleteDC(imageDc);
    DeleteDC(maskDc);
    ReleaseDC(nullptr, screen);

    // IDI_ERROR, IDI_WARNING, IDI_INFORMATION.
    for (const WORD stock : {WORD{32513}, WORD{32515}, WORD{32516}}) {
        auto* icon = static_cast<HICON>(
            LoadImageA(nullptr, MAKEINTRESOURCEA(stock), IMAGE_ICON, width, height, LR_SHARED));
        if (icon == nullptr) icon = LoadIconA(nullptr, MAKEINTRESOURCEA(stock));
        ImageList_AddIcon(marks, icon);
    }
    // Image index is the RowMark value minus one, the shift markImage and markIcons_ both apply.
    return marks;
}

int markImage(RowKind kind) {
    const RowMark mark = rowMark(kind);
    // RowMark::none shows no image; any other mark indexes the image list one below its value, so
    // the first mark after none takes image 0.
    return mark == RowMark::none ? I_IMAGENONE : static_cast<int>(mark) - 1;
}

bool highContrastOn() {
    // The size goes in first, as SystemParametersInfo requires; a failed call counts as high
    // contrast off.
    HIGHCONTRASTA contrast{sizeof contrast, 0, nullptr};
    return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

HFONT derivedFont(HWND control, bool bold, bool fixed) {
    auto* base = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    LOGFONTA font{};
    // A control with no font of its own gives no derived font, and the caller keeps the control's
    // font.
    if (base == nullptr || GetObjectA(base, sizeof font, &font) == 0) return nullptr;
    if (bold) font.lfWeight = FW_BOLD;
    if (fixed) {
        // Width 0 lets the font mapper pick the fixed face's own width rather than keeping the
        // base face's.
        font.lfWidth = 0;
        font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        std::strcpy(font.lfFaceName, "Courier New");
    }
    // The caller owns the new font; WM_NCDESTROY deletes both derived fonts.
    return CreateFontIndirectA(&font);
}

// The text of a cell the list view is about to draw, cut to fit its buffer
// without splitting a character.
void copyCell(std::string_view text, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    std::size_t length = text.size();
    // Too long: keep capacity - 1 bytes, then step back while the byte at the cut is a UTF-8
    // continuation byte. With capacity 4 and "ab" followed by a two-byte character, the cut at 3
    // lands on the continuation byte, steps back to 2, and "ab" is kept.
    if (length >= static_cast<std::size_t>(capacity)) {
        length = static_cast<std::size_t>(capacity) - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Lines as Windows' edits and clipboard take them: CR LF.
std::string windowsLines(std::string_view text) {
    std::string lines;
    // Room for one CR per 16 bytes; a text with more LFs just makes the string grow.
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // Each LF becomes CR LF; no other character changes.
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

}  // namespace

// Everything the window holds, reached from its dialog procedure through
// DWLP_USER.
class CheckWindow::Binding final : public CheckControls {
  public:
    // logic_ is built on deferred_, which is declared before it, so the controls object exists
    // when the logic is constructed.
    Binding(HINSTANCE module, CheckEngine& engine) : module_(module), logic_(deferred_, engine) {}
    // Not copyable: the dialog keeps this object's address in DWLP_USER.
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    int run(std::vector<std::string> paths);

  private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK dialogKeys(int code, WPARAM wParam, LPARAM lParam);
    // A binding only for a window that runs this dialog procedure; null otherwise.
    static Binding* of(HWND dialog);

    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initialise();
    INT_PTR notified(const NMHDR& header, LPARAM lParam);

    HWND item(int id) const { return GetDlgItem(window_, id); }
    void noteLayout();
    void fitKeptSize();
    WindowSize normalSize() const;
    void fitColumns();
    void refitColumns();
    void layOut(int width, int height);
    void setUpList();
    RowKind kindAt(std::size_t position) const;
    std::string_view cellText(int position, int column) const;
    template <typename Item>
    void fillImage(Item& cell) const;
    void fillCell(NMLVDISPINFOA& info) const;
    void fillCell(NMLVDISPINFOW& info) const;
    COLORREF markColour(RowKind kind) const;
    LRESULT customDraw(NMLVCUSTOMDRAW& draw);
    void goToProblem(bool forward);
    void selectAll();
    bool listKey(const NMLVKEYDOWN& key);
    void digestEdited();

    // CheckControls.
    void setTitle(const char* title) override { SetWindowTextA(window_, title); }
    void setStatus(const char* text) override { SetDlgItemTextA(window_, IDC_CHECK_STATUS, text); }
    void setDetail(const char* text) override {
        SetDlgItemTextA(window_, IDC_CHECK_DETAIL, windowsLines(text).c_str());
    }
    void setProgress(int permyriad) override {
        SendMessageA(item(IDC_CHECK_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(permyriad), 0);
    }
    void rowsReset() override;
    void rowsAppended(std::size_t first, std::size_t count) override;
    void setChecking(bool checking) override;
    void setProblemsOnlyChecked(bool checked) override {
        CheckDlgButton(window_, IDC_PROBLEMS_ONLY, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    void setReportNewChecked(bool checked) override {
        CheckDlgButton(window_, IDC_REPORT_NEW, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    std::vector<std::size_t> selectedRows() override;
    void copyToClipboard(const std::string& text) override;
    bool chooseListings(const std::string& startIn, std::vector<std::string>& paths) override;
    void wakeForDelivery() override { PostMessageA(window_, deliveryMessage, 0, 0); }
    void scheduleDelivery(std::uint32_t milliseconds) override {
        SetTimer(window_, deliveryTimer, milliseconds, nullptr);
    }
    void endDialog(int exitStatus) override {
        keepWindowSize(openedSize_, normalSize());
        EndDialog(window_, exitStatus);
    }
    void setDigestMode(bool on) override;
    void setDigestChoice(const std::vector<const char*>& names, std::size_t selected) override;
    void setDigestDetail(const char* text) override {
        SetDlgItemTextA(window_, IDC_DIGEST_DETAIL, windowsLines(text).c_str());
    }
    void setDigestVerdict(RowMark verdict) override;
    void setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) override;
    void setDigestRows(const std::vector<DigestRow>& rows) override;
    // Digest mode's ticks and rows, their Copy; false for another control.
    bool digestCommand(int id, int code);
    void dropped(HDROP drop);

    // The module holding the dialog template and the program's icon.
    const HINSTANCE module_;
    // Set on WM_INITDIALOG, before handle() first runs.
    HWND window_ = nullptr;
    // The logic's controls until the window is made; the check starts at once
    // and runs meanwhile.
    DeferredControls deferred_;
    CheckDialog logic_;
    // Installed in initialise, removed on WM_DESTROY.
    HHOOK keyHook_ = nullptr;
    HFONT boldFont_ = nullptr;   // of the problems' rows
    HFONT fixedFont_ = nullptr;  // of the detail, so that its two digests line up
    // Shown as both icons; the small one is swapped for a digest verdict's mark and back.
    HICON programIcon_ = nullptr;
    // The list's marks as icons, in RowMark's order from ok, for the
    // verdict on a digest.
    std::array<HICON, 4> markIcons_{};

    // Each anchored control's place in the first client area.
    std::array<RECT, std::size(anchors)> places_{};
    // The client size when noteLayout ran; zero until then, which keeps layOut from moving
    // anything.
    SIZE firstClient_{};
    // The template's outer size, the least the user can drag the window to; zero until noted,
    // leaving the system's minimum.
    SIZE smallestWindow_{};
    WindowSize openedSize_;  // as fitted at the start, to tell whether the user resized it
    // Fitted in setUpList to the word "unreadable" with edges and padding.
    int stateColumnWidth_ = 0;
    int fittedWidth_ = -1;  // the list's client width the columns were last fitted to
    // In high contrast the system's own colours stay; looked up at each paint.
    bool highContrast_ = false;
    // Set while the window writes the digest field itself, so that its change
    // is not taken for the user's.
    bool fillingDigest_ = false;
    // Digest mode's rows in use, shown with the mode.
    std::size_t digestRowCount_ = 0;
};

// The binding lives on the heap, so the address the dialog keeps stays fixed for as long as the
// CheckWindow holds it.
CheckWindow::CheckWindow(HINSTANCE module, CheckEngine& engine)
    : binding_(std::make_unique<Binding>(module, engine)) {}

CheckWindow::~CheckWindow() = default;

int CheckWindow::run(std::vector<std::string> paths) {
    return binding_->run(std::move(paths));
}

int CheckWindow::Binding::run(std::vector<std::string> paths) {
    // The logic starts before the dialog exists; until initialise attaches the window, its calls
    // go to deferred_.
    logic_.initialise(std::move(paths));
    // Registers the list view and progress bar classes the template's controls need before the
    // dialog is made.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    // Modal: returns with the status endDialog hands to EndDialog.
    const INT_PTR result = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_CHECK_DIALOG), nullptr,
                                           dialogProc, reinterpret_cast<LPARAM>(this));
    // The dialog could not be made: nothing was checked.
    return result < 0 ? 1 : static_cast<int>(result);
}

INT_PTR CALLBACK CheckWindow::Binding::dialogProc(HWND dialog, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
    // The binding arrives as WM_INITDIALOG's lParam; storing it first lets this message and every
    // later one reach handle().
    if (message == WM_INITDIALOG) {
        auto* binding = reinterpret_cast<Binding*>(lParam);
        binding->window_ = dialog;
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    }
    // Null for the messages that come before WM_INITDIALOG.
    auto* binding = reinterpret_cast<Binding*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (binding != nullptr) return binding->handle(message, wParam, lParam);
    // The list view asks as it is made, before WM_INITDIALOG.
    if (message == WM_NOTIFYFORMAT) {
        // Asks the list to send its notifications in ANSI form; fillCell still answers the wide
        // form should it come.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, NFR_ANSI);
        return TRUE;
    }
    return FALSE;
}

// The check window's binding, if `dialog` is the check window: another
// dialog of the thread (Open's) keeps its own data in DWLP_USER.
CheckWindow::Binding* CheckWindow::Binding::of(HWND dialog) {
    // Checking the dialog procedure first means another dialog's DWLP_USER is never read as a
    // Binding.
    if (dialog == nullptr ||
        reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC)) != dialogProc) {
        return nullptr;
    }
    return reinterpret_cast<Binding*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// The dialog box's own loop hands every message here first: F8 reaches the
// window from whichever control has the keyboard.
LRESULT CALLBACK CheckWindow::Binding::dialogKeys(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    // MSGF_DIALOGBOX marks messages from a dialog box's loop; the root ancestor turns whichever
    // control has focus into its top-level window.
    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_F8) {
        if (Binding* binding = of(GetAncestor(message->hwnd, GA_ROOT))) {
            // Shift held, the high bit of its key state, goes backwards.
            binding->goToProblem((GetKeyState(VK_SHIFT) & 0x8000) == 0);
            // TRUE swallows the key, so the focused control never sees F8.
            return TRUE;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CheckWindow::Binding::initialise() {
    programIcon_ = LoadIconA(module_, MAKEINTRESOURCEA(IDI_GROUP_ICON));
    SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(programIcon_));
    SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(programIcon_));
    // A range of 0 to 10000 lets setProgress pass permyriad straight on: 5000 fills half the bar.
    SendMessageA(item(IDC_CHECK_PROGRESS), PBM_SETRANGE32, 0, 10000);
    setUpList();
    // Places and size are noted from the template before fitKeptSize resizes, so the anchors
    // measure from the template's layout.
    noteLayout();
    // Resizing here sends WM_SIZE, which layOut answers from the places just noted.
    fitKeptSize();
    // A WH_MSGFILTER hook on this thread alone sees the dialog loop's messages before the focused
    // control does.
    keyHook_ = SetWindowsHookExA(WH_MSGFILTER, dialogKeys, nullptr, GetCurrentThreadId());
    // The fixed font made for the detail also goes to each digest row's text, when it could be
    // made.
    for (int i = 0; i < DIGEST_ROW_COUNT && fixedFont_ != nullptr; ++i) {
        SendDlgItemMessageA(window_, IDC_DIGEST_ROW_TEXT_FIRST + i, WM_SETFONT,
                            reinterpret_cast<WPARAM>(fixedFont_), 0);
    }
    DragAcceptFiles(window_, TRUE);
    // From here deferred_ passes the logic's calls to this binding, so this comes after every
    // control, font and icon is set up.
    deferred_.attach(*this);
    // The digest field in digest mode, the list when there is a subject, Open otherwise.
    SetFocus(item(logic_.digestMode()   ? IDC_DIGEST_EDIT
                  : logic_.hasSubject() ? IDC_CHECK_LIST
                                        : IDC_OPEN));
}

INT_PTR CheckWindow::Binding::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            initialise();
            return FALSE;  // the focus is set
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:  // Enter: nothing
                    break;
                case IDC_DIGEST_EDIT:
                    // Only text changes pass the field on; other edit notifications are dropped.
                    if (HIWORD(wParam) == EN_CHANGE && !fillingDigest_) digestEdited();
                    break;
                case IDC_DIGEST_ALGORITHM:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        const LRESULT chosen =
                            SendMessageA(item(IDC_DIGEST_ALGORITHM), CB_GETCURSEL, 0, 0);
                        // CB_GETCURSEL gives a negative value with nothing chosen, which is
                        // ignored.
                        if (chosen >= 0) logic_.digestChosen(static_cast<std::size_t>(chosen));
                    }
                    break;
                case IDC_DIGEST_DETAIL:
                    // The digest detail's notifications carry no command.
                    break;
                default:
                    // Ticks and digest rows are handled here; every other id goes to the logic's
                    // command().
                    if (!digestCommand(LOWORD(wParam), HIWORD(wParam)))
                        logic_.command(LOWORD(wParam));
                    break;
            }
            // Escape arrives as IDCANCEL, the value ID_ESCAPE holds, and reaches command() like
            // any other id.
            return TRUE;
        case WM_CLOSE:
            // The close box only tells the logic; the dialog ends only through endDialog.
            logic_.close();
            return TRUE;
        case WM_DROPFILES:
            dropped(reinterpret_cast<HDROP>(wParam));
            return TRUE;
        case WM_DESTROY:
            // The hook goes with the window, before its controls do.
            if (keyHook_ != nullptr) UnhookWindowsHookEx(keyHook_);
            keyHook_ = nullptr;
            return FALSE;
        case WM_NCDESTROY:
            // The controls that drew with them are gone by now.
            for (HFONT* font : {&boldFont_, &fixedFont_}) {
                if (*font != nullptr) DeleteObject(*font);
                *font = nullptr;
            }
            // ImageList_GetIcon made these copies, owned here; the image list itself goes with the
            // list view.
            for (HICON& icon : markIcons_) {
                if (icon != nullptr) DestroyIcon(icon);
                icon = nullptr;
            }
            return FALSE;
        case WM_NOTIFYFORMAT:
            // Answered here too once the binding exists, for a control that asks later.
            SetWindowLongPtrA(window_, DWLP_MSGRESULT, NFR_ANSI);
            return TRUE;
        case WM_NOTIFY:
            return notified(*reinterpret_cast<const NMHDR*>(lParam), lParam);
        // Posted by wakeForDelivery, so delivery runs on the window's thread from its message
        // loop.
        case deliveryMessage:
            logic_.deliver();
            return TRUE;
        case WM_TIMER:
            if (wParam != deliveryTimer) return FALSE;
            // Killed first: a Win32 timer repeats, and one delivery is wanted per scheduling.
            KillTimer(window_, deliveryTimer);
            logic_.deliver();
            return TRUE;
        case WM_SIZE:
            // The new client size, width in the low word of lParam and height in the high word.
            layOut(LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO:
            // Zero before noteLayout: the system's own minimum stands.
            if (smallestWindow_.cx != 0) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                limits->ptMinTrackSize = {smallestWindow_.cx, smallestWindow_.cy};
            }
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR CheckWindow::Binding::notified(const NMHDR& header, LPARAM lParam) {
    // Only the list's notifications are handled; the others get the default.
    if (header.idFrom != IDC_CHECK_LIST) return FALSE;
    switch (header.code) {
        case LVN_GETDISPINFOA:
            fillCell(*reinterpret_cast<NMLVDISPINFOA*>(lParam));
            return TRUE;
        case LVN_GETDISPINFOW:
            fillCell(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
            return TRUE;
        case LVN_KEYDOWN:
            return listKey(*reinterpret_cast<const NMLVKEYDOWN*>(lParam)) ? TRUE : FALSE;
        case LVN_ITEMCHANGED: {
            const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
            // Focus newly gained: set in the new state and not the old, so a row losing focus or
            // only changing selection is skipped.
            const bool focused = (change.uChanged & LVIF_STATE) != 0 &&
                                 (change.uNewState & ~change.uOldState & LVIS_FOCUSED);
            if (change.iItem >= 0 && focused)
                logic_.rowFocused(static_cast<std::size_t>(change.iItem));
            return FALSE;
        }
        case NM_CUSTOMDRAW:
            // A dialog procedure returns a notification's result through DWLP_MSGRESULT, returning
            // TRUE itself.
            SetWindowLongPtrA(window_, DWLP_MSGRESULT,
                              customDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
            return TRUE;
        default:
            return FALSE;
    }
}

// The size the user last left, within the work area of the window's monitor
// and no smaller than the template, centred as the template centres it.
void CheckWindow::Binding::fitKeptSize() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // A kept width of zero skips the fitting, leaving the template's size and place.
    const WindowSize kept = keptWindowSize();
    if (kept.width != 0 &&
        GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& area = monitor.rcWork;
        const auto fit = [](int wanted, int least, int room) {
            // Clamped between the template's size and the work area, the least winning on a small
            // monitor: wanted 1200, least 600 and room 1000 give 1000; room 300 gives 600.
            return std::max(least, std::min(wanted, room));
        };
        const int width = fit(kept.width, smallestWindow_.cx, area.right - area.left);
        const int height = fit(kept.height, smallestWindow_.cy, area.bottom - area.top);
        // Centred on the work area: a width of 1000 in a work area from 0 to 1920 puts the left
        // edge at 460.
        SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                     area.top + (area.bottom - area.top - height) / 2, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    openedSize_ = normalSize();
}

// The window's size when neither maximised nor minimised.
WindowSize CheckWindow::Binding::normalSize() const {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // A failed call gives a zero size.
    if (!GetWindowPlacement(window_, &placement)) return {};
    // rcNormalPosition keeps the restored rectangle even while the window is maximised or
    // minimised.
    const RECT& normal = placement.rcNormalPosition;
    return {normal.right - normal.left, normal.bottom - normal.top};
}

void CheckWindow::Binding::noteLayout() {
    RECT client{};
    GetClientRect(window_, &client);
    // A client rectangle starts at 0, 0, so right and bottom are the size.
    firstClient_ = {client.right, client.bottom};
    RECT outer{};
    GetWindowRect(window_, &outer);
    smallestWindow_ = {outer.right - outer.left, outer.bottom - outer.top};
    for (std::size_t i = 0; i < std::size(anchors); ++i) {
        GetWindowRect(item(anchors[i].id), &places_[i]);
        // From screen to the dialog's client coordinates; both corners, as a RECT is two POINTs.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&places_[i]), 2);
    }
}

// The name takes what the state leaves of the list's client width, which
// its vertical scroll bar narrows once the rows outgrow it: the columns
// never overflow, so no horizontal scroll bar shows.
void CheckWindow::Binding::fitColumns() {
    const HWND list = item(IDC_CHECK_LIST);
    RECT client{};
    GetClientRect(list, &client);
    // Recorded so that refitColumns can skip the work while the width holds.
    fittedWidth_ = client.right;
    const int nameWidth = client.right - stateColumnWidth_;
    // The name keeps at least 40 pixels, even when the state column would take the whole width.
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(nameWidth > 40 ? nameWidth : 40, 0));
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(stateColumnWidth_, 0));
}

void CheckWindow::Binding::refitColumns() {
    RECT client{};
    GetClientRect(item(IDC_CHECK_LIST), &client);
    // The width changes when the rows first outgrow the list and its vertical scroll bar appears.
    if (client.right != fittedWidth_) fitColumns();
}

void CheckWindow::Binding::layOut(int width, int height) {
    // Before noteLayout there is no first layout to measure from.
    if (firstClient_.cx == 0) return;
    const int dx = width - firstClient_.cx;
    const int dy = height - firstClient_.cy;
    // The deferred moves reposition every anchored control in one go.
    HDWP moves = BeginDeferWindowPos(static_cast<int>(std::size(anchors)));
    for (std::size_t i = 0; i < std::size(anchors); ++i) {
        const Anchor& anchor = anchors[i];
        const RECT& r = places_[i];
        // Measured from the first layout plus the change, never from the current one: a 600-wide
        // client grown to 800 puts a moveX control 200 pixels right of its template place.
        const int x = r.left + (anchor.moveX ? dx : 0);
        const int y = r.top + (anchor.moveY ? dy : 0);
        const int w = r.right - r.left + (anchor.growX ? dx : 0);
        const int h = r.bottom - r.top + (anchor.growY ? dy : 0);
        // Once DeferWindowPos fails it returns null, and the remaining moves are skipped.
        if (moves != nullptr) {
            moves = DeferWindowPos(moves, item(anchor.id), nullptr, x, y, w, h,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (moves != nullptr) EndDeferWindowPos(moves);
    fitColumns();
    // The whole window repaints, erasing what the moved controls left behind.
    InvalidateRect(window_, nullptr, TRUE);
}

void CheckWindow::Binding::setUpList() {
    const HWND list = item(IDC_CHECK_LIST);
    // A click anywhere on a row selects it.
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const HIMAGELIST marks = makeMarks();
    // The icons are taken from the image list before the list view owns it; if makeMarks failed
    // they stay null and a verdict shows no mark.
    for (std::size_t i = 0; i < markIcons_.size() && marks != nullptr; ++i)
        markIcons_[i] = ImageList_GetIcon(marks, static_cast<int>(i), ILD_NORMAL);
    // The list view destroys it with itself.
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(marks));
    // A bold copy of the list's font for problem rows; null leaves them in the list's font.
    boldFont_ = derivedFont(list, true, false);
    fixedFont_ = derivedFont(item(IDC_CHECK_DETAIL), false, true);
    if (fixedFont_ != nullptr)
        SendMessageA(item(IDC_CHECK_DETAIL), WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), 0);
    // Measured in the list's font; the edges and 16 pixels give the word room from the column's
    // borders.
    stateColumnWidth_ = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0,
                                                      reinterpret_cast<LPARAM>("unreadable"))) +
                        2 * GetSystemMetrics(SM_CXEDGE) + 16;
    char name[] = "Name";
    char state[] = "State";
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = name;
    // Any start width; fitColumns sets the real one right after.
    column.cx = 200;
    column.iSubItem = 0;
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = state;
    column.cx = stateColumnWidth_;
    column.iSubItem = 1;
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    fitColumns();
}

// The kind of the row shown at a position; a listing's row beyond the end.
RowKind CheckWindow::Binding::kindAt(std::size_t position) const {
    const CheckRows& rows = logic_.rows();
    // A position in shown order maps through shownRow to a row of the logic's rows.
    return position < rows.shownCount() ? rows.kind(rows.shownRow(position)) : RowKind::listing;
}

std::string_view CheckWindow::Binding::cellText(int position, int column) const {
    const CheckRows& rows = logic_.rows();
    // Out of range, including a negative position, gives empty text.
    if (position < 0 || static_cast<std::size_t>(position) >= rows.shownCount()) return {};
    const std::size_t row = rows.shownRow(static_cast<std::size_t>(position));
    // Column 0 holds the row's text, column 1 its state word.
    return column == 0 ? rows.text(row) : std::string_view(rowStateText(rows.kind(row)));
}

template <typename Item>
void CheckWindow::Binding::fillImage(Item& cell) const {
    // Only the name column carries the mark.
    if ((cell.mask & LVIF_IMAGE) != 0 && cell.iSubItem == 0 && cell.iItem >= 0)
        cell.iImage = markImage(kindAt(static_cast<std::size_t>(cell.iItem)));
}

void CheckWindow::Binding::fillCell(NMLVDISPINFOA& info) const {
    fillImage(info.item);
    // Only when the list asks for text; copyCell checks the buffer itself.
    if ((info.item.mask & LVIF_TEXT) == 0) return;
    copyCell(cellText(info.item.iItem, info.item.iSubItem), info.item.pszText,
             info.item.cchTextMax);
}

void CheckWindow::Binding::fillCell(NMLVDISPINFOW& info) const {
    fillImage(info.item);
    if ((info.item.mask & LVIF_TEXT) == 0 || info.item.pszText == nullptr ||
        info.item.cchTextMax <= 0) {
        return;
    }
    const std::string_view text = cellText(info.item.iItem, info.item.iSubItem);
    // Converted from the process code page into cchTextMax - 1 units, keeping one place for the
    // terminator.
    const int written =
        text.empty() ? 0
                     : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           info.item.pszText, info.item.cchTextMax - 1);
    // Zero or a failed conversion leaves an empty string.
    info.item.pszText[written > 0 ? written : 0] = L'\0';
}

// The colour of a state word, if it has one of its own.
COLORREF CheckWindow::Binding::markColour(RowKind kind) const {
    // CLR_NONE tells customDraw to use the window text colour.
    if (highContrast_) return CLR_NONE;
    switch (rowMark(kind)) {
        case RowMark::error:
            return RGB(0xC0, 0x00, 0x00);
        case RowMark::warning:
            return RGB(0x9A, 0x58, 0x00);
        default:
            return CLR_NONE;
    }
}

// Problems in bold, their state word in their mark's colour. A selected
// row keeps the highlight's colours; its mark still tells the state.
LRESULT CheckWindow::Binding::customDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            // High contrast is looked up once per paint, not per cell.
            highContrast_ = highContrastOn();
            // Asking for each item's stage, and then each subitem's, lets the state column be
            // coloured apart from the name.
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const RowKind kind = kindAt(draw.nmcd.dwItemSpec);
            const COLORREF colour = draw.iSubItem == 1 ? markColour(kind) : CLR_NONE;
            // Every subitem sets its colour, so none carries over another row's.
            draw.clrText = colour != CLR_NONE ? colour : GetSysColor(COLOR_WINDOWTEXT);
            auto* font =
                reinterpret_cast<HFONT>(SendMessageA(draw.nmcd.hdr.hwndFrom, WM_GETFONT, 0, 0));
            if (isProblem(kind) && boldFont_ != nullptr) font = boldFont_;
            if (font != nullptr) SelectObject(draw.nmcd.hdc, font);
            // CDRF_NEWFONT tells the list the DC's font changed; rows that are no problem get the
            // list's own font back, so bold does not carry over.
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

// F8 and Shift+F8: the next or previous problem becomes the only selected
// row and the list's focus.
void CheckWindow::Binding::goToProblem(bool forward) {
    const HWND list = item(IDC_CHECK_LIST);
    const LRESULT focused =
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0));
    const std::size_t found = logic_.rows().nextProblem(
        focused >= 0 ? static_cast<std::size_t>(focused) : CheckRows::npos, forward);
    // No problem in that direction: selection and focus stay as they were.
    if (found == CheckRows::npos) return;
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED;
    // A zero state under the LVIS_SELECTED mask, sent for item -1, clears every row's selection.
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, found, reinterpret_cast<LPARAM>(&state));
    SendMessageA(list, LVM_ENSUREVISIBLE, found, FALSE);
    // WM_NEXTDLGCTL with TRUE in lParam moves the focus to that window the dialog manager's way,
    // updating its default button.
    SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
}

void CheckWindow::Binding::selectAll() {
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    SendMessageA(item(IDC_CHECK_LIST), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&state));
}

bool CheckWindow::Binding::listKey(const NMLVKEYDOWN& key) {
    // Only Ctrl chords are handled; anything else returns false and the list deals with it.
    if ((GetKeyState(VK_CONTROL) & 0x8000) == 0) return false;
    if (key.wVKey == 'A') {
        selectAll();
        return true;
    }
    if (key.wVKey == 'C') {
        // Ctrl+C goes the way of the Copy button.
        logic_.command(IDC_COPY);
        return true;
    }
    return false;
}

void CheckWindow::Binding::digestEdited() {
    const HWND edit = item(IDC_DIGEST_EDIT);
    // One more byte for the terminator GetWindowTextA writes; the string is then cut to what it
    // copied.
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
    logic_.digestEntered(text);
}

void CheckWindow::Binding::rowsReset() {
    const HWND list = item(IDC_CHECK_LIST);
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Selection and focus are cleared on every row first, or the new rows would take the old
    // positions' states.
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    // The count alone makes the rows; their text and marks are asked for as they draw.
    SendMessageA(list, LVM_SETITEMCOUNT, logic_.rows().shownCount(), 0);
    refitColumns();
    InvalidateRect(list, nullptr, TRUE);
}

void CheckWindow::Binding::rowsAppended(std::size_t, std::size_t) {
    // One message for the whole batch; the list repaints only if the new
    // rows are in sight.
    SendMessageA(item(IDC_CHECK_LIST), LVM_SETITEMCOUNT, logic_.rows().shownCount(),
                 LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    // The vertical scroll bar may have just appeared.
    refitColumns();
}

void CheckWindow::Binding::setChecking(bool checking) {
    const HWND focus = GetFocus();
    for (const int id : {IDC_OPEN, IDC_CHECK_AGAIN, IDC_REPORT_NEW}) {
        // All three are off while a check runs; Check again also needs a subject.
        const bool enabled = !checking && (id != IDC_CHECK_AGAIN || logic_.hasSubject());
        // A disabled control keeps the focus, and the keyboard would be
        // left with nothing to act on.
        if (!enabled && focus == item(id)) SetFocus(item(IDC_CHECK_LIST));
        EnableWindow(item(id), enabled ? TRUE : FALSE);
    }
}

std::vector<std::size_t> CheckWindow::Binding::selectedRows() {
    std::vector<std::size_t> rows;
    const HWND list = item(IDC_CHECK_LIST);
    LRESULT at = -1;
    // Each call finds the next selected position after the one before; starting at -1 finds the
    // first, and -1 returned ends the loop.
    while ((at = SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(at),
                              MAKELPARAM(LVNI_SELECTED, 0))) >= 0) {
        // Positions in shown order, as the list holds them.
        rows.push_back(static_cast<std::size_t>(at));
    }
    return rows;
}

void CheckWindow::Binding::setDigestMode(bool on) {
    const HWND focus = GetFocus();
    // The check's own controls give way to the digest's.
    for (const int id : {IDC_FILES_LABEL, IDC_CHECK_LIST, IDC_CHECK_DETAIL_LABEL, IDC_CHECK_DETAIL,
                         IDC_PROBLEMS_ONLY, IDC_REPORT_NEW, IDC_COPY})
        ShowWindow(item(id), on ? SW_HIDE : SW_SHOW);
    for (const int id : {IDC_DIGEST_LABEL, IDC_DIGEST_EDIT, IDC_DIGEST_MARK, IDC_DIGEST_ALGORITHM,
                         IDC_DIGEST_DETAIL})
        ShowWindow(item(id), on ? SW_SHOW : SW_HIDE);
    // One tick per algorithm in the table.
    for (int i = 0; i < static_cast<int>(std::tuple_size_v<AlgorithmTable>); ++i)
        ShowWindow(item(IDC_DIGEST_TICK_FIRST + i), on ? SW_SHOW : SW_HIDE);
    for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
        // Rows beyond those setDigestRows filled stay hidden, even in digest mode.
        const bool shown = on && static_cast<std::size_t>(i) < digestRowCount_;
        for (const int first : {IDC_DIGEST_ROW_MARK_FIRST, IDC_DIGEST_ROW_NAME_FIRST,
                                IDC_DIGEST_ROW_TEXT_FIRST, IDC_DIGEST_ROW_COPY_FIRST})
            ShowWindow(item(first + i), shown ? SW_SHOW : SW_HIDE);
    }
    if (on) {
        // The mode starts with an empty field; the flag keeps digestEdited from taking the
        // clearing as input.
        fillingDigest_ = true;
        SetDlgItemTextA(window_, IDC_DIGEST_EDIT, "");
        fillingDigest_ = false;
        // Set after the field is shown, since a hidden window cannot take the keyboard.
        SetFocus(item(IDC_DIGEST_EDIT));
    } else if (focus != nullptr && !IsWindowVisible(focus)) {
        // A hidden control would keep the keyboard.
        SetFocus(item(IDC_CHECK_LIST));
    }
}

void CheckWindow::Binding::setDigestChoice(const std::vector<const char*>& names,
                                           std::size_t selected) {
    const HWND choice = item(IDC_DIGEST_ALGORITHM);
    // Rebuilt whole on every call.
    SendMessageA(choice, CB_RESETCONTENT, 0, 0);
    for (const char* name : names)
        SendMessageA(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // An out-of-range selected leaves nothing chosen.
    if (selected < names.size()) SendMessageA(choice, CB_SETCURSEL, selected, 0);
    // A choice of one algorithm or none is disabled; the focus moves to the digest field first.
    const bool enabled = names.size() > 1;
    if (!enabled && GetFocus() == choice) SetFocus(item(IDC_DIGEST_EDIT));
    EnableWindow(choice, enabled ? TRUE : FALSE);
}

void CheckWindow::Binding::setDigestVerdict(RowMark verdict) {
    const HICON mark =
        verdict == RowMark::none ? nullptr : markIcons_[static_cast<std::size_t>(verdict) - 1];
    SendDlgItemMessageA(window_, IDC_DIGEST_MARK, STM_SETICON, reinterpret_cast<WPARAM>(mark), 0);
    // The title bar's icon; the taskbar's, the large one, stays the program's.
    SendMessageA(window_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(mark != nullptr ? mark : programIcon_));
}

void CheckWindow::Binding::setDigestTicks(const std::vector<const char*>& names,
                                          std::uint32_t ticked) {
    for (std::size_t i = 0; i < std::tuple_size_v<AlgorithmTable>; ++i) {
        const int id = IDC_DIGEST_TICK_FIRST + static_cast<int>(i);
        // Ticks past the names are left with no text.
        SetDlgItemTextA(window_, id, i < names.size() ? names[i] : "");
        // Bit i of ticked is tick i: ticked 5, binary 101, checks the first and third.
        CheckDlgButton(window_, id, (ticked >> i & 1) != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CheckWindow::Binding::setDigestRows(const std::vector<DigestRow>& rows) {
    // At most DIGEST_ROW_COUNT rows are shown; any further entries of rows are ignored.
    digestRowCount_ = std::min<std::size_t>(rows.size(), DIGEST_ROW_COUNT);
    // Outside digest mode the rows are filled but kept hidden, for setDigestMode to show.
    const bool on = logic_.digestMode();
    const HWND focus = GetFocus();
    for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const bool shown = at < digestRowCount_;
        if (shown) {
            const DigestRow& row = rows[at];
            // The name with a colon after it, as its label.
            const std::string name = std::string(row.name) + ':';
            SetDlgItemTextA(window_, IDC_DIGEST_ROW_NAME_FIRST + i, name.c_str());
            // Set only when it differs, which would drop the user's selection.
            char shownText[160] = {};
            GetDlgItemTextA(window_, IDC_DIGEST_ROW_TEXT_FIRST + i, shownText, sizeof shownText);
            if (row.text != shownText)
                SetDlgItemTextA(window_, IDC_DIGEST_ROW_TEXT_FIRST + i, row.text.c_str());
            const HICON mark = row.mark == RowMark::none
                                   ? nullptr
                                   : markIcons_[static_cast<std::size_t>(row.mark) - 1];
            SendDlgItemMessageA(window_, IDC_DIGEST_ROW_MARK_FIRST + i, STM_SETICON,
                                reinterpret_cast<WPARAM>(mark), 0);
            // A disabled button keeps the keyboard, with nothing to act on.
            const HWND copy = item(IDC_DIGEST_ROW_COPY_FIRST + i);
            if (!row.made && focus == copy) SetFocus(item(IDC_DIGEST_EDIT));
            // Copy is enabled only once the row's digest is made.
            EnableWindow(copy, row.made ? TRUE : FALSE);
        }
        for (const int first : {IDC_DIGEST_ROW_MARK_FIRST, IDC_DIGEST_ROW_NAME_FIRST,
                                IDC_DIGEST_ROW_TEXT_FIRST, IDC_DIGEST_ROW_COPY_FIRST}) {
            const HWND control = item(first + i);
            // The focus leaves a control before it hides.
            if (!shown && focus == control) SetFocus(item(IDC_DIGEST_EDIT));
            ShowWindow(control, on && shown ? SW_SHOW : SW_HIDE);
        }
    }
}

bool CheckWindow::Binding::digestCommand(int id, int code) {
    const int ticks = static_cast<int>(std::tuple_size_v<AlgorithmTable>);
    // Tick ids run from IDC_DIGEST_TICK_FIRST, one per algorithm; the offset is the algorithm's
    // index.
    if (id >= IDC_DIGEST_TICK_FIRST && id < IDC_DIGEST_TICK_FIRST + ticks) {
        if (code == BN_CLICKED) {
            // The tick's state after the click, read back from the control.
            logic_.digestTicked(static_cast<std::size_t>(id - IDC_DIGEST_TICK_FIRST),
                                IsDlgButtonChecked(window_, id) == BST_CHECKED);
        }
        // A tick's other notifications are taken too, so command() never sees a tick id.
        return true;
    }
    if (id >= IDC_DIGEST_ROW_COPY_FIRST && id < IDC_DIGEST_ROW_COPY_FIRST + DIGEST_ROW_COUNT) {
        if (code == BN_CLICKED)
            logic_.digestCopy(static_cast<std::size_t>(id - IDC_DIGEST_ROW_COPY_FIRST));
        return true;
    }
    // The digests' edits tell of focus and scrolling only.
    return id >= IDC_DIGEST_ROW_TEXT_FIRST && id < IDC_DIGEST_ROW_TEXT_FIRST + DIGEST_ROW_COUNT;
}

// Files and folders dropped from Explorer: checked, or the one file verified.
void CheckWindow::Binding::dropped(HDROP drop) {
    std::vector<std::string> paths;
    // An index of 0xFFFFFFFF asks for the number of files.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // A null buffer gives the length without the terminator.
        const UINT length = DragQueryFileA(drop, i, nullptr, 0);
        std::string path(length + 1, '\0');
        // An empty path, or one whose length changes between the two calls, is skipped.
        if (length != 0 && DragQueryFileA(drop, i, path.data(), length + 1) == length) {
            path.resize(length);
            paths.push_back(std::move(path));
        }
    }
    // Frees the drop's memory; the handle is not used after this.
    DragFinish(drop);
    // When the logic refuses the paths, the focus stays where it was.
    if (!logic_.open(std::move(paths))) return;
    SetFocus(item(logic_.digestMode() ? IDC_DIGEST_EDIT : IDC_CHECK_LIST));
}

void CheckWindow::Binding::copyToClipboard(const std::string& text) {
    // The text goes as UTF-16, from which the system makes every other form.
    const std::string lines = windowsLines(text);
    const int length =
        MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0);
    // Nothing to convert, or the clipboard cannot be opened: it is left as it was.
    if (length <= 0 || !OpenClipboard(window_)) return;
    EmptyClipboard();
    const HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
    auto* wide = memory != nullptr ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
    if (wide != nullptr) {
        MultiByteToWideChar(CP_ACP, 0, lines.data(), static_cast<int>(lines.size()), wide, length);
        wide[length] = L'\0';
        GlobalUnlock(memory);
        // On success the clipboard owns the memory; it is freed here only if SetClipboardData
        // refused it.
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else if (memory != nullptr) {
        GlobalFree(memory);
    }
    CloseClipboard();
}

bool CheckWindow::Binding::chooseListings(const std::string& startIn,
                                          std::vector<std::string>& paths) {
    // Room for many names at once: the directory, then each name.
    std::vector<char> chosen(64 * 1024, '\0');
    OPENFILENAMEA open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = window_;
    // Any file: one that is no listing is verified against a digest.
    open.lpstrFilter =
        "All files\0*.*\0Listings and checksum files\0kelvask.*;*.md5;*.sha1;*.sha256;"
        "*.sha384;*.sha512;*.sfv;*SUMS\0";
    open.lpstrFile = chosen.data();
    open.nMaxFile = static_cast<DWORD>(chosen.size());
    open.lpstrTitle = KELVASK_CHECK_OPEN_TITLE;
    // An empty startIn leaves the dialog to choose its folder.
    open.lpstrInitialDir = startIn.empty() ? nullptr : startIn.c_str();
    // OFN_NOCHANGEDIR leaves the process's working directory as it was, and OFN_DONTADDTORECENT
    // keeps the choice out of the recent list.
    open.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    // Cancel or an error: no paths.
    if (!GetOpenFileNameA(&open)) return false;
    const std::string first = chosen.data();
    const char* next = chosen.data() + first.size() + 1;
    // One file: the buffer holds its full path followed by a second NUL.
    if (*next == '\0') {
        paths.push_back(first);
    } else {
        // Several: the directory, then the names in it.
        for (; *next != '\0'; next += std::strlen(next) + 1) {
            std::string path = first;
            // A drive root already ends in a backslash: "C:\" and "a.md5" give "C:\a.md5".
            if (!path.empty() && path.back() != '\\') path += '\\';
            paths.push_back(path + next);
        }
    }
    // True when the chosen names gave at least one path.
    return !paths.empty();
}

}  // namespace kelvask::win32

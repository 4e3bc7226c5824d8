// The resources and the Win32 dialog binding, in-process: what an automation
// client in another process cannot see under Wine (template details, the menu
// check mark, resource languages).

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "app/win32/dialog_win32.h"
#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"
#include "tests/line_flood.h"
#include "win32_test_support.h"

namespace kelvask {
namespace {

// The null handle is the running test executable, whose resources are the ones checked here.
HINSTANCE module() {
    return GetModuleHandleA(nullptr);
}

// 0x040C, that is 1036; FindResourceExA in resourceBytes matches only resources tagged with
// exactly this language.
const WORD french = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);

// Walks a resource's bytes in the layout of DLGTEMPLATE and friends.
class ResourceReader {
  public:
    // at_ is the read cursor. start_ stays at the resource's first byte so that alignment is
    // counted from there.
    explicit ResourceReader(const BYTE* start) : at_(start), start_(start) {}
    WORD word() {
        // memcpy because a word inside resource data need not sit at an address aligned for WORD.
        WORD value;
        std::memcpy(&value, at_, 2);
        at_ += 2;
        return value;
    }
    DWORD dword() {
        // Low word first, as the data is little-endian: the words 0x0000 then 0x80C8 give
        // 0x80C80000.
        const DWORD low = word();
        return low | (DWORD{word()} << 16);
    }
    // Dialog coordinates and sizes are signed 16-bit values.
    short signedWord() { return static_cast<short>(word()); }
    // Reads UTF-16 words up to a zero word and keeps each as one char, so the texts compared here
    // are plain ASCII.
    std::string text() {
        std::string value;
        while (const WORD c = word()) value += static_cast<char>(c);
        return value;
    }
    // Name or ordinal: "" for none, "#n" for an ordinal.
    std::string nameOrOrdinal() {
        // A leading 0 means no value, and 0xFFFF means an ordinal in the next word (0xFFFF 0x0080
        // gives "#128"). Any other word is the first character of a string, so the cursor steps
        // back to read it whole.
        const WORD first = word();
        if (first == 0) return "";
        if (first == 0xFFFF) {
            std::string ordinal = "#";
            ordinal += std::to_string(word());
            return ordinal;
        }
        at_ -= 2;
        return text();
    }
    // Each item template begins on a 4-byte boundary counted from the start of the resource.
    void alignToDword() {
        while ((at_ - start_) % 4 != 0) ++at_;
    }

  private:
    const BYTE* at_;
    const BYTE* start_;
};

// The predefined classes may be stored by ordinal or by name.
std::string className(const std::string& stored) {
    // Ordinals 0x80 to 0x85 stand for these six predefined classes, in this order.
    static const char* const predefined[] = {"BUTTON",  "EDIT",      "STATIC",
                                             "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    if (stored.size() > 1 && stored[0] == '#') {
        const int ordinal = std::stoi(stored.substr(1));
        if (ordinal >= 0x80 && ordinal <= 0x85) return predefined[ordinal - 0x80];
    }
    // Names are uppercased so that "Button" stored as text compares equal to "#128" stored as an
    // ordinal.
    std::string upper = stored;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Only the French copy is looked up, and nullptr comes back when there is none. The size is
// written only when asked for.
const BYTE* resourceBytes(LPCSTR type, LPCSTR name, DWORD* size = nullptr) {
    const HRSRC found = FindResourceExA(module(), type, name, french);
    if (found == nullptr) return nullptr;
    if (size != nullptr) *size = SizeofResource(module(), found);
    return static_cast<const BYTE*>(LockResource(LoadResource(module(), found)));
}

struct ItemTemplate {
    int id;
    std::string controlClass;
    std::string text;
    short x, y, cx, cy;
    DWORD style;

    // The defaulted comparison lets EXPECT_EQ compare whole item lists. PrintTo makes gtest show a
    // differing item field by field.
    bool operator==(const ItemTemplate&) const = default;
};

void PrintTo(const ItemTemplate& item, std::ostream* out) {
    *out << item.id << " " << item.controlClass << " \"" << item.text << "\" " << item.x << ","
         << item.y << "," << item.cx << "," << item.cy << " style 0x" << std::hex << item.style;
}

TEST(Win32Resources, DialogTemplate) {
    const BYTE* bytes = resourceBytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN_DIALOG));
    ASSERT_NE(bytes, nullptr);
    ResourceReader reader(bytes);
    // The header fields come in a fixed order: style, extended style, item count, then x, y, cx,
    // cy, then the menu, class and caption.
    EXPECT_EQ(reader.dword(),
              DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT});
    EXPECT_EQ(reader.dword(), 0u);  // no extended style
    const WORD count = reader.word();
    const short frame[4] = {reader.signedWord(), reader.signedWord(), reader.signedWord(),
                            reader.signedWord()};
    // Only the width and height are pinned, in dialog units; the position is left free.
    EXPECT_EQ(frame[2], 204);
    EXPECT_EQ(frame[3], 180);
    EXPECT_EQ(reader.nameOrOrdinal(), "MY_MENU");
    EXPECT_EQ(reader.nameOrOrdinal(), "");  // the standard dialog class
    EXPECT_EQ(reader.text(), KELVASK_CAPTION);
    // A point size and a face name follow the caption only because the style includes DS_SETFONT.
    EXPECT_EQ(reader.word(), 8);
    EXPECT_EQ(reader.text(), "MS Sans Serif");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    const std::vector<ItemTemplate> expected = {
        {-1, "BUTTON", "Working directory", 3, 1, 198, 26, child | BS_GROUPBOX | WS_GROUP},
        {IDC_DIRECTORY_EDIT, "EDIT", "", 7, 11, 155, 12,
         child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {IDC_SELECT_BUTTON, "BUTTON", "Select", 166, 11, 30, 12, child | WS_TABSTOP},
        {-1, "BUTTON", "Work in progress...", 3, 28, 198, 123, child | BS_GROUPBOX | WS_GROUP},
        {IDC_PROGRESS_LOG, "LISTBOX", "", 7, 40, 190, 120,
         child | WS_BORDER | WS_VSCROLL | LBS_NOTIFY},
        {IDC_ALGORITHM_COMBO, "COMBOBOX", "", 77, 160, 69, 65,
         child | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
        {IDC_START_BUTTON, "BUTTON", "Start", 155, 160, 46, 14, child | WS_TABSTOP},
        {-1, "STATIC", KELVASK_CREDIT, 1, 171, 68, 11, child | WS_DISABLED | WS_GROUP | SS_LEFT},
    };
    std::vector<ItemTemplate> items;
    for (WORD i = 0; i < count; ++i) {
        reader.alignToDword();
        ItemTemplate item{};
        // Each item: style, extended style, x, y, cx, cy, a 16-bit id, then its class and its
        // text, each as a name or ordinal.
        item.style = reader.dword();
        EXPECT_EQ(reader.dword(), 0u) << "extended style of item " << i;
        item.x = reader.signedWord();
        item.y = reader.signedWord();
        item.cx = reader.signedWord();
        item.cy = reader.signedWord();
        // The id is read unsigned and narrowed to short, so 0xFFFF compares equal to the -1 given
        // for the group boxes and the credit.
        item.id = static_cast<short>(reader.word());
        item.controlClass = className(reader.nameOrOrdinal());
        item.text = reader.nameOrOrdinal();
        const WORD extra = reader.word();
        for (WORD skip = 0; skip < extra; ++skip) reader.word();
        items.push_back(item);
    }
    EXPECT_EQ(items, expected);
}

BOOL CALLBACK collectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    // found carries the vector's address through the LONG_PTR argument; returning TRUE keeps the
    // enumeration going.
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

TEST(Win32Resources, EveryResourceIsFrenchOnly) {
    struct Named {
        LPCSTR type;
        LPCSTR name;
    };
    const Named resources[] = {
        {RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN_DIALOG)},
        {RT_MENU, "MY_MENU"},
        {RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_GROUP_ICON)},
        {RT_ICON, MAKEINTRESOURCEA(IDI_APP_ICON)},
        {RT_VERSION, MAKEINTRESOURCEA(1)},
        {RT_MANIFEST, MAKEINTRESOURCEA(1)},
    };
    for (const Named& resource : resources) {
        std::vector<WORD> languages;
        EnumResourceLanguagesA(module(), resource.type, resource.name, collectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        // Each resource must exist in exactly one language, 1036, the value of french, so no copy
        // in any other language sits beside it.
        EXPECT_EQ(languages, std::vector<WORD>{1036})
            << "type " << reinterpret_cast<ULONG_PTR>(resource.type);
    }
}

TEST(Win32Resources, GroupIconHoldsIcon1Of32x32In16Colours) {
    const BYTE* bytes = resourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_GROUP_ICON));
    ASSERT_NE(bytes, nullptr);
    ResourceReader reader(bytes);
    // The first word of the group directory is reserved and must be 0; the type word is 1 for
    // icons.
    EXPECT_EQ(reader.word(), 0);
    EXPECT_EQ(reader.word(), 1);  // icons
    ASSERT_EQ(reader.word(), 1);  // entries
    // Width and height are single bytes read together as one word: the low byte is the width and
    // the high byte the height, 0x2020 for 32 by 32.
    const WORD size = reader.word();
    EXPECT_EQ(size & 0xFF, 32);
    EXPECT_EQ(size >> 8, 32);
    // The low byte of this word is the colour count; the high byte is reserved.
    EXPECT_EQ(reader.word() & 0xFF, 16);  // colour count
    reader.word();                        // planes
    reader.word();                        // bits per pixel, often left 0
    reader.dword();                       // bytes in the image
    EXPECT_EQ(reader.word(), IDI_APP_ICON);

    const BYTE* image = resourceBytes(RT_ICON, MAKEINTRESOURCEA(IDI_APP_ICON));
    ASSERT_NE(image, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, image, sizeof header);
    EXPECT_EQ(header.biWidth, 32);
    // An icon's header gives twice the image height, 64 here: 32 rows of colour image plus 32 rows
    // of mask.
    EXPECT_EQ(header.biHeight, 64);  // image and mask
    // 4 bits per pixel is the 16 colours the group entry states.
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_NE(LoadIconA(module(), MAKEINTRESOURCEA(IDI_GROUP_ICON)), nullptr);
}

TEST(Win32Resources, VersionBlock) {
    char path[MAX_PATH];
    GetModuleFileNameA(module(), path, sizeof path);
    DWORD ignored = 0;
    // The version block is read from the executable file through the version API, not through
    // FindResourceExA, so it is not limited to one language.
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // The high word holds the major part and the low word the minor: 0x00010005 is 1.5, with the
    // low version double word 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    const std::pair<const char*, const char*> strings[] = {
        {"FileVersion", "1.50"}, {"ProductVersion", "1.50"}, {"ProductName", "Kelvask"}};
    for (const auto& [key, expected] : strings) {
        // The strings are looked up under the 040904E4 table while the translation below reports
        // 0x040C with code page 0x04B0; the test pins both as they stand.
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + key;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), &value, &length)) << key;
        EXPECT_STREQ(static_cast<const char*>(value), expected);
    }
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x040C);
    EXPECT_EQ(translation[1], 0x04B0);
}

// Reads an item's label by position; 64 bytes are ample for these labels.
std::string menuText(HMENU menu, UINT position) {
    char text[64] = {};
    GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
    return text;
}

TEST(Win32Resources, Menu) {
    const HMENU menu = LoadMenuA(module(), "MY_MENU");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(menuText(menu, 0), "&File");
    EXPECT_EQ(menuText(menu, 1), "&Option");
    EXPECT_EQ(menuText(menu, 2), "&Help");

    struct Item {
        int popup, position;
        UINT id;
        const char* text;
        UINT state;
    };
    const Item items[] = {
        {0, 0, IDM_EXIT, "&Exit", MF_ENABLED},
        {1, 0, IDM_SAVE_FULL_PATH, "Save full path info", MF_ENABLED},
        {1, 1, IDM_RECURSE, "Recurse directory", MF_GRAYED},
        {2, 0, IDM_ABOUT, "&About", MF_ENABLED},
    };
    for (const Item& item : items) {
        const HMENU popup = GetSubMenu(menu, item.popup);
        // The Option popup at position 1 holds two items and the other two popups one each.
        EXPECT_EQ(GetMenuItemCount(popup), item.popup == 1 ? 2 : 1);
        EXPECT_EQ(GetMenuItemID(popup, item.position), item.id) << item.text;
        EXPECT_EQ(menuText(popup, item.position), item.text);
        // MF_ENABLED is 0, so an exact match means Exit, Save full path info and About carry no
        // grayed or checked flag, while Recurse carries exactly MF_GRAYED.
        EXPECT_EQ(GetMenuState(popup, item.position, MF_BYPOSITION), item.state) << item.text;
    }
    DestroyMenu(menu);
}

// --- The dialog, modeless, driven by messages ---------------------------

using test::flood;
using test::floodStartThread;
using test::LineFlood;

// What the Start button and the log are told, seen through subclass
// procedures: Start's returns (with the log's rows at each) and the batches
// drawn with redrawing off.
struct DialogWatch {
    // Window procedures get no context pointer, so the live watch is reached through this static.
    // Only one watch can exist at a time.
    static DialogWatch* current;
    HWND start;
    HWND log;
    WNDPROC startProcedure;
    WNDPROC logProcedure;
    std::vector<LRESULT> rowsAtEnable;
    // rowsAtEnable holds the log's row count each time Start is enabled. batches counts each
    // WM_SETREDRAW with FALSE, that is, each batch drawn with redrawing off.
    int batches = 0;

    DialogWatch(HWND startButton, HWND progressLog) : start(startButton), log(progressLog) {
        current = this;
        // The saved procedures must be in place before any message reaches the hooks, which
        // forward to them.
        startProcedure = subclass(start, &DialogWatch::onStart);
        logProcedure = subclass(log, &DialogWatch::onLog);
    }
    ~DialogWatch() {
        // The original procedures go back before current is cleared, so no hooked message can find
        // current null.
        subclass(start, startProcedure);
        subclass(log, logProcedure);
        current = nullptr;
    }
    // SetWindowLongPtrA returns the previous procedure, which the constructor keeps for forwarding
    // and the destructor puts back.
    static WNDPROC subclass(HWND window, WNDPROC procedure) {
        return reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
    }
    static LRESULT CALLBACK onStart(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_ENABLE && wParam != FALSE)
            current->rowsAtEnable.push_back(SendMessageA(current->log, LB_GETCOUNT, 0, 0));
        // Every message, watched or not, goes on to the saved procedure, so the button behaves as
        // before.
        return CallWindowProcA(current->startProcedure, window, message, wParam, lParam);
    }
    static LRESULT CALLBACK onLog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_SETREDRAW && wParam == FALSE) ++current->batches;
        return CallWindowProcA(current->logProcedure, window, message, wParam, lParam);
    }
};
DialogWatch* DialogWatch::current = nullptr;

class Win32Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // flood is shared by all tests; resetting it keeps one test's line count or pause out of
        // the next.
        flood.lines = 0;
        flood.pause = {};
        platform::calls.joinThread = test::floodJoinThread;
        dialog = win32::createMainDialog(module());
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        // While the flood thread still runs, its lines are served until Start comes back.
        if (flood.thread.joinable()) waitForStartEnabled();
        // Through the stand-ins its scan was started with.
        win32::mainDialog().waitForScan();
        // Native calls return only after the wait, so the scan is waited for through the same
        // calls that started it.
        platform::calls = platform::nativeCalls;
        if (dialog != nullptr) DestroyWindow(dialog);
    }

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    LRESULT send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
    }
    // WM_COMMAND with notification code 0 and no control handle, as a menu pick sends it.
    void command(int id) const { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
    std::string editText() const {
        char text[MAX_PATH] = {};
        GetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, text, sizeof text);
        return text;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const int count = static_cast<int>(send(IDC_PROGRESS_LOG, LB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            char line[600] = {};
            send(IDC_PROGRESS_LOG, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            lines.emplace_back(line);
        }
        return lines;
    }
    UINT fullPathMark() const {
        // Only the MF_CHECKED bit is kept, so the result is either 0 or MF_CHECKED.
        return GetMenuState(GetMenu(dialog), IDM_SAVE_FULL_PATH, MF_BYCOMMAND) & MF_CHECKED;
    }
    // The worker's lines come to this thread's messages: serve them while
    // waiting.
    bool waitForStartEnabled() const {
        // Up to 6000 rounds of at most 10 ms each, about a minute. Each round first dispatches
        // every queued message, since the worker's lines arrive as messages to this thread; false
        // means Start never came back.
        for (int i = 0; i < 6000; ++i) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            if (IsWindowEnabled(item(IDC_START_BUTTON))) return true;
            // With no handles given, this only sleeps until new input arrives or 10 ms pass.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }

    HWND dialog = nullptr;
};

TEST_F(Win32Dialog, FirstDisplay) {
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    EXPECT_EQ(editText(), current);
    EXPECT_EQ(GetWindowTextLengthA(dialog), static_cast<int>(std::strlen(KELVASK_CAPTION)));

    // The combo box must list all 8 algorithms in the table's order, with the first one selected.
    ASSERT_EQ(send(IDC_ALGORITHM_COMBO, CB_GETCOUNT), 8);
    for (int i = 0; i < 8; ++i) {
        char name[32] = {};
        send(IDC_ALGORITHM_COMBO, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
        EXPECT_STREQ(name, algorithmTable[i].displayName);
    }
    EXPECT_EQ(send(IDC_ALGORITHM_COMBO, CB_GETCURSEL), 0);
    EXPECT_EQ(send(IDC_PROGRESS_LOG, LB_GETCOUNT), 0);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_BUTTON)));
    EXPECT_EQ(fullPathMark(), 0u);
    EXPECT_EQ(GetMenuState(GetMenu(dialog), IDM_RECURSE, MF_BYCOMMAND) & MF_GRAYED,
              UINT{MF_GRAYED});
}

// Explorer's drop: a folder fills the directory field, a file its folder;
// no scan starts.
TEST_F(Win32Dialog, DropsFillTheDirectory) {
    const test::TempDir folder;
    folder.write("photo.jpg", "x");
    CreateDirectoryA((folder / "sub").c_str(), nullptr);
    const struct {
        std::vector<std::string> paths;
        std::string directory;
    } cases[] = {
        {{folder / "sub"}, folder / "sub"},
        {{folder / "photo.jpg", folder / "sub"}, folder.path()},
        {{"C:\\"}, "C:\\"},
    };
    for (const auto& each : cases) {
        // A folder gives itself and a file gives its folder; with a file and a folder dropped
        // together, the file's folder wins. A drive root keeps its backslash.
        SendMessageA(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(test::makeDrop(each.paths)), 0);
        EXPECT_EQ(editText(), each.directory) << each.paths.front();
    }
    EXPECT_EQ(send(IDC_PROGRESS_LOG, LB_GETCOUNT), 0);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_BUTTON)));
}

TEST_F(Win32Dialog, FullPathMarkMirrorsTheOption) {
    command(IDM_SAVE_FULL_PATH);
    EXPECT_EQ(fullPathMark(), UINT{MF_CHECKED});
    EXPECT_TRUE(win32::mainDialog().fullPathOption());
    command(IDM_SAVE_FULL_PATH);
    EXPECT_EQ(fullPathMark(), 0u);
    EXPECT_FALSE(win32::mainDialog().fullPathOption());
}

TEST_F(Win32Dialog, UnknownCommandsDoNothing) {
    // TRUE for every command, known or not; FALSE for what is left to the system.
    for (int id : {IDOK, IDM_RECURSE, IDC_PROGRESS_LOG, 12345}) {
        // Every WM_COMMAND reports handled, even IDOK or an id no control has, and nothing in the
        // window changes. WM_NULL returns FALSE so the dialog manager handles it.
        EXPECT_EQ(win32::dialogProc(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0), TRUE) << id;
    }
    EXPECT_EQ(win32::dialogProc(dialog, WM_NULL, 0, 0), FALSE);
    EXPECT_EQ(send(IDC_PROGRESS_LOG, LB_GETCOUNT), 0);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_BUTTON)));
    EXPECT_EQ(fullPathMark(), 0u);
}

TEST_F(Win32Dialog, StartWithEmptyTextGivesOneErrorLine) {
    // An empty directory field starts no scan: one error line appears and Start stays enabled.
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, "");
    send(IDC_START_BUTTON, BM_CLICK);
    EXPECT_EQ(logLines(), std::vector<std::string>{"ERROR : Please select a target directory"});
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_BUTTON)));
}

TEST_F(Win32Dialog, StartRunsTheWorkerAndReenablesStart) {
    test::TempDir dir;
    dir.write("abc", "abc");
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, (dir.path() + "\\").c_str());
    // Entry 4 of the combo box is the one that writes kelvask.sha160, as the log and the file
    // checked below show.
    send(IDC_ALGORITHM_COMBO, CB_SETCURSEL, 4);
    send(IDC_START_BUTTON, BM_CLICK);
    EXPECT_FALSE(IsWindowEnabled(item(IDC_START_BUTTON)));
    // The trailing backslash typed in the field is gone from the working directory handed to the
    // scan.
    EXPECT_STREQ(win32::mainDialog().lastRequest().workingDirectory, dir.path().c_str());
    ASSERT_TRUE(waitForStartEnabled());

    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "********** Computing...");
    EXPECT_EQ(lines[1], "adding...abc");
    EXPECT_EQ(lines[2], "fail...kelvask.sha160");
    EXPECT_EQ(lines[3], "********** Done :)");
    EXPECT_EQ(lines[4].rfind("********** Computation time : ", 0), 0u) << lines[4];
    // The leading 77 characters are skipped; the rest is the file name line, then the uppercase
    // SHA-1 of "abc", each ending in CRLF.
    EXPECT_EQ(test::readFile(dir / "kelvask.sha160").substr(77),
              "abc\r\nA9993E364706816ABA3E25717850C26C9CD0D89D\r\n");
}

// The caption and the static name the same author, and the static holds its
// text on one line in the dialog's own font.
TEST_F(Win32Dialog, CaptionAndStaticCarryOneCreditThatFits) {
    HWND credit = nullptr;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char kind[16] = {};
        GetClassNameA(child, kind, sizeof kind);
        // The last child of class Static is taken; the template holds a single one, the credit.
        if (lstrcmpiA(kind, "Static") == 0) credit = child;
    }
    ASSERT_NE(credit, nullptr);
    char caption[128] = {};
    char text[128] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    GetWindowTextA(credit, text, sizeof text);
    const std::string captionPrefix = "Kelvask v1.50 - by ";
    const std::string staticPrefix = "Written by ";
    ASSERT_EQ(std::string(caption).rfind(captionPrefix, 0), 0u) << caption;
    ASSERT_EQ(std::string(text).rfind(staticPrefix, 0), 0u) << text;
    // The author named after "by " in the caption must equal the one after "Written by " in the
    // static.
    EXPECT_EQ(std::string(caption).substr(captionPrefix.size()),
              std::string(text).substr(staticPrefix.size()));

    const HDC context = GetDC(credit);
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(credit, WM_GETFONT, 0, 0));
    // The text is measured in the font the control actually draws with. The previous font is
    // selected back before the context is released.
    const HGDIOBJ previous = SelectObject(context, font);
    SIZE extent{};
    GetTextExtentPoint32A(context, text, lstrlenA(text), &extent);
    SelectObject(context, previous);
    ReleaseDC(credit, context);
    RECT client{};
    GetClientRect(credit, &client);
    EXPECT_LE(extent.cx, client.right - client.left) << text;
}

// Cut to 258 characters, "<dir>\\\...\child" named <dir> itself and the
// listing landed there; refused, it starts nothing.
TEST_F(Win32Dialog, TextTooLongToScanStartsNothing) {
    test::TempDir dir;
    ASSERT_LT(dir.path().size(), 250u);
    // With a path of n characters, 259 - n backslashes bring the text to 259 characters before
    // "child". Cut to 258, only the directory and backslashes remain, so the scan is refused.
    const std::string typed = dir.path() + std::string(259 - dir.path().size(), '\\') + "child";
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, typed.c_str());
    send(IDC_START_BUTTON, BM_CLICK);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_START_BUTTON)));
    // Start never went off. Waiting, sleeping 100 ms and waiting again gives any worker that did
    // start time to write before the log and the file are checked.
    waitForStartEnabled();
    Sleep(100);
    waitForStartEnabled();
    EXPECT_EQ(logLines(), std::vector<std::string>{"ERROR : Can't create output file, aborted"});
    EXPECT_FALSE(test::fileExists(dir / "kelvask.crc32"));

    // 259 characters with one trailing backslash leave 258 to scan.
    const std::string longest = dir.path() + "\\" + std::string(257 - dir.path().size(), 'a');
    CreateDirectoryA(longest.c_str(), nullptr);
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, (longest + "\\").c_str());
    send(IDC_START_BUTTON, BM_CLICK);
    EXPECT_STREQ(win32::mainDialog().lastRequest().workingDirectory, longest.c_str());
    ASSERT_TRUE(waitForStartEnabled());
}

// A worker far faster than the dialog fills the queue again and again; every
// line still arrives, in order, in batches drawn once each, and Start comes
// back once, after the last line.
TEST_F(Win32Dialog, RelayKeepsEveryLineInOrderWhenTheQueueFills) {
    platform::calls.startThread = floodStartThread;
    flood.lines = 20000;
    // The lines take more than twice the relay's capacity, so the queue fills and drains at least
    // twice.
    ASSERT_GT(LineFlood::bytes(flood.lines), 2 * ProgressRelay::capacity);

    DialogWatch watch(item(IDC_START_BUTTON), item(IDC_PROGRESS_LOG));
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, "C:\\x");
    send(IDC_START_BUTTON, BM_CLICK);
    ASSERT_TRUE(waitForStartEnabled());
    // Start can come back before the flood thread has ended, so it is joined, and the messages
    // still queued are served.
    flood.thread.join();
    waitForStartEnabled();

    // Start is enabled exactly once, and at that moment all 20000 rows are already in the log.
    EXPECT_EQ(watch.rowsAtEnable, std::vector<LRESULT>{flood.lines});
    EXPECT_GE(watch.batches, 2);
    // At most one batch per 100 lines, so lines are drawn in groups rather than one redraw per
    // line.
    EXPECT_LE(watch.batches, flood.lines / 100);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(flood.lines));
    for (int i = 0; i < flood.lines; ++i) {
        ASSERT_EQ(lines[static_cast<std::size_t>(i)], LineFlood::line(i)) << i;
    }
}

struct AboutSampling {
    // Kept in a global because a thread timer's callback takes no context. -1 marks a count not
    // yet sampled.
    HWND log;
    LRESULT whenOpened = -1;
    LRESULT whenClosed = -1;
    DWORD openedAt = 0;
} sampling;

// Notes the log's rows when the About box is first seen and 300 ms later,
// then closes it.
void CALLBACK sampleWhileAboutIsOpen(HWND, UINT, UINT_PTR, DWORD) {
    // The About box is found by its caption. Once the second sample is taken the callback does
    // nothing more.
    const HWND box = FindWindowA(nullptr, KELVASK_ABOUT_CAPTION);
    if (box == nullptr || sampling.whenClosed >= 0) return;
    const LRESULT rows = SendMessageA(sampling.log, LB_GETCOUNT, 0, 0);
    if (sampling.whenOpened < 0) {
        sampling.whenOpened = rows;
        sampling.openedAt = GetTickCount();
    } else if (GetTickCount() - sampling.openedAt >= 300) {
        sampling.whenClosed = rows;
        // Posting IDOK closes the box, which lets command(IDM_ABOUT) return.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
}

// The About box runs its own message loop; the log goes on filling behind it.
TEST_F(Win32Dialog, LinesKeepArrivingWhileTheAboutBoxIsOpen) {
    platform::calls.startThread = floodStartThread;
    flood.lines = 300;
    flood.pause = std::chrono::milliseconds(3);
    SetDlgItemTextA(dialog, IDC_DIRECTORY_EDIT, "C:\\x");
    send(IDC_START_BUTTON, BM_CLICK);

    sampling = AboutSampling{item(IDC_PROGRESS_LOG), -1, -1, 0};
    // A timer with no window is served by whatever message loop runs on this thread, here the
    // About box's own loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, sampleWhileAboutIsOpen);
    command(IDM_ABOUT);
    KillTimer(nullptr, timer);

    EXPECT_GE(sampling.whenOpened, 0);
    // More rows at closing than at opening shows that lines were added while the About box held
    // the thread.
    EXPECT_GT(sampling.whenClosed, sampling.whenOpened);
    ASSERT_TRUE(waitForStartEnabled());
    EXPECT_EQ(logLines().size(), static_cast<std::size_t>(flood.lines));
}

}  // namespace
}  // namespace kelvask

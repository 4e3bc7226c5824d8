// The Win32 check window in-process, run modally as the program runs it:
// what a client in another process cannot do under Wine (hand it a drop,
// whose memory is the sender's).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/check_ids.h"
#include "app/digest_ticks.h"
#include "app/win32/check_win32.h"
#include "core/algorithms/algorithm_names.h"
#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvask {
namespace {

// Steps taken from a timer of the window's thread, inside its modal loop:
// each returns true once what it waits for has shown, and the next follows;
// the window is closed after the last, or when one waits too long.
struct Drive {
    std::vector<std::function<bool(HWND)>> steps;
    std::size_t next = 0;
    HWND window = nullptr;
    int ticks = 0;
};
Drive* drive = nullptr;

constexpr UINT tickMs = 20;
constexpr int tickLimit = 60000 / tickMs;

BOOL CALLBACK findDialog(HWND window, LPARAM) {
    char kind[16] = {};
    GetClassNameA(window, kind, sizeof kind);
    if (std::strcmp(kind, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    drive->window = window;
    return FALSE;
}

void CALLBACK takeStep(HWND, UINT, UINT_PTR, DWORD) {
    if (drive->window == nullptr) EnumThreadWindows(GetCurrentThreadId(), findDialog, 0);
    if (drive->window == nullptr || drive->next > drive->steps.size()) return;
    if (drive->next < drive->steps.size() && ++drive->ticks > tickLimit) {
        ADD_FAILURE() << "step " << drive->next << " never came to pass";
        drive->next = drive->steps.size();
    }
    if (drive->next < drive->steps.size() && drive->steps[drive->next](drive->window)) {
        ++drive->next;
        drive->ticks = 0;
    }
    if (drive->next == drive->steps.size()) {
        ++drive->next;
        PostMessageA(drive->window, WM_CLOSE, 0, 0);
    }
}

std::string textOf(HWND window, int id) {
    char text[512] = {};
    GetDlgItemTextA(window, id, text, sizeof text);
    return text;
}

std::string titleOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string clipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const auto* wide = static_cast<const wchar_t*>(GlobalLock(data));
        for (const wchar_t* c = wide; c != nullptr && *c != 0; ++c) text += static_cast<char>(*c);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// The digest rows shown, "NAME: DIGEST" each.
std::vector<std::string> digestRows(HWND window) {
    std::vector<std::string> rows;
    for (int i = 0; i < DIGEST_ROW_COUNT; ++i) {
        if (!IsWindowVisible(GetDlgItem(window, IDC_DIGEST_ROW_TEXT_FIRST + i))) continue;
        rows.push_back(textOf(window, IDC_DIGEST_ROW_NAME_FIRST + i) + " " +
                       textOf(window, IDC_DIGEST_ROW_TEXT_FIRST + i));
    }
    return rows;
}

// Runs a check window modally, as the program does, through the steps.
int runWindow(Drive& steps) {
    drive = &steps;
    const UINT_PTR timer = SetTimer(nullptr, 0, tickMs, takeStep);
    // Tens of megabytes between them, as the program keeps them in static
    // storage: far beyond a thread's stack.
    const auto engine = std::make_unique<CoreCheckEngine>();
    const auto window = std::make_unique<win32::CheckWindow>(GetModuleHandleA(nullptr), *engine);
    const int status = window->run({});
    KillTimer(nullptr, timer);
    drive = nullptr;
    EXPECT_EQ(steps.next, steps.steps.size() + 1);
    return status;
}

const char* const sha256OfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A file dropped shows its ticked digests, each copied as shown; a tick set
// adds its row and is kept; a listing dropped is then checked.
TEST(Win32CheckWindow, DropsAreVerifiedOrChecked) {
    const test::TempDir folder;
    folder.write("abc.dat", "abc");
    folder.write("SHA256SUMS", std::string(sha256OfAbc) + "  abc.dat\n");
    writeDigestTicks(defaultDigestTicks());
    const int sha512Tick =
        IDC_DIGEST_TICK_FIRST + static_cast<int>(algorithmIndex(findAlgorithm("sha512")));

    Drive steps;
    steps.steps = {
        [&](HWND window) {
            SendMessageA(window, WM_DROPFILES,
                         reinterpret_cast<WPARAM>(test::makeDrop({folder / "abc.dat"})), 0);
            return true;
        },
        [&](HWND window) {
            const std::vector<std::string> rows = digestRows(window);
            if (rows.size() != 4 || rows.back() != std::string("SHA-256: ") + sha256OfAbc)
                return false;
            EXPECT_EQ(rows, (std::vector<std::string>{
                                "CRC-32: 352441c2", "MD5: 900150983cd24fb0d6963f7d28e17f72",
                                "SHA-160 (sha-1): a9993e364706816aba3e25717850c26c9cd0d89d",
                                std::string("SHA-256: ") + sha256OfAbc}));
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, sha512Tick)));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_CHECK_LIST)));
            SendDlgItemMessageA(window, IDC_DIGEST_ROW_COPY_FIRST + 1, BM_CLICK, 0, 0);
            EXPECT_EQ(clipboardText(), "900150983cd24fb0d6963f7d28e17f72");
            SendDlgItemMessageA(window, sha512Tick, BM_CLICK, 0, 0);
            return true;
        },
        [&](HWND window) {
            const std::vector<std::string> rows = digestRows(window);
            if (rows.size() != 5 || rows.back().find("digesting") != std::string::npos)
                return false;
            EXPECT_EQ(rows.back(),
                      "SHA-512: ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
            EXPECT_EQ(readDigestTicks(),
                      defaultDigestTicks() | 1u << algorithmIndex(findAlgorithm("sha512")));
            SendMessageA(window, WM_DROPFILES,
                         reinterpret_cast<WPARAM>(test::makeDrop({folder / "SHA256SUMS"})), 0);
            return true;
        },
        [&](HWND window) {
            if (titleOf(window) != "All 1 file OK - SHA256SUMS - " KELVASK_CHECK_NAME) return false;
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, IDC_CHECK_LIST)));
            EXPECT_TRUE(digestRows(window).empty());
            return true;
        },
    };
    EXPECT_EQ(runWindow(steps), 0);
    writeDigestTicks(defaultDigestTicks());
}

SIZE sizeOf(HWND window) {
    RECT outer{};
    GetWindowRect(window, &outer);
    return {outer.right - outer.left, outer.bottom - outer.top};
}

std::string keptSize() {
    char text[64] = "";
    return platform::calls.readSetting("check.window-size", text, sizeof text) ? text : "(none)";
}

// The size the user leaves the window at is kept for the next window, whose
// controls follow it; a window left alone writes nothing.
TEST(Win32CheckWindow, TheSizeTheUserLeavesIsKeptForTheNextWindow) {
    ASSERT_TRUE(platform::calls.writeSetting("check.window-size", "", 0));
    SIZE first{};
    SIZE firstList{};
    SIZE chosen{};
    Drive alone;
    alone.steps = {[&](HWND window) {
        first = sizeOf(window);
        firstList = sizeOf(GetDlgItem(window, IDC_CHECK_LIST));
        return true;
    }};
    runWindow(alone);
    EXPECT_EQ(keptSize(), "") << "not resized: nothing written";

    Drive resized;
    resized.steps = {[&](HWND window) {
        chosen = {first.cx + 80, first.cy + 60};
        SetWindowPos(window, nullptr, 0, 0, chosen.cx, chosen.cy, SWP_NOMOVE | SWP_NOZORDER);
        return true;
    }};
    runWindow(resized);
    EXPECT_EQ(keptSize(), std::to_string(chosen.cx) + "x" + std::to_string(chosen.cy));

    Drive next;
    next.steps = {[&](HWND window) {
        const SIZE size = sizeOf(window);
        const SIZE list = sizeOf(GetDlgItem(window, IDC_CHECK_LIST));
        EXPECT_EQ(std::make_pair(size.cx, size.cy), std::make_pair(chosen.cx, chosen.cy));
        EXPECT_EQ(std::make_pair(list.cx, list.cy),
                  std::make_pair(firstList.cx + 80, firstList.cy + 60));
        return true;
    }};
    runWindow(next);
    platform::calls.writeSetting("check.window-size", "", 0);
}

}  // namespace
}  // namespace kelvask

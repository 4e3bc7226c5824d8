#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/scan/scan_worker.h"
#include "tests/collecting_sink.h"

namespace kelvask::test {

// A fresh directory under the temp directory, removed with its contents.
class TempDir {
  public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        path_ = std::string(base) + "kelvask-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter++);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        const HANDLE file = CreateFileA((*this / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!bytes.empty()) WriteFile(file, bytes.data(), bytes.size(), &written, nullptr);
        CloseHandle(file);
    }
    void makeDirectory(const std::string& name) const {
        CreateDirectoryA((*this / name).c_str(), nullptr);
    }

  private:
    static void removeTree(const std::string& directory) {
        WIN32_FIND_DATAA found;
        const HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                const std::string path = directory + "\\" + name;
                // A link is removed, never entered: what it leads to stays.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    if (!RemoveDirectoryA(path.c_str())) DeleteFileA(path.c_str());
                } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    removeTree(path);
                } else {
                    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileA(path.c_str());
                }
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        RemoveDirectoryA(directory.c_str());
    }

    std::string path_;
};

// Whole content, read with full sharing; empty if it cannot be opened.
inline std::string readFile(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        content.append(chunk, got);
    CloseHandle(file);
    return content;
}

inline bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under Wine, the Unix name of a Windows path; empty elsewhere.
inline std::string unixPath(const std::string& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (unixName == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) {
        return {};
    }
    const char* name = unixName(wide);
    return name == nullptr ? std::string() : std::string(name);
}

// A path quoted for the Unix shell.
inline std::string shellQuoted(const std::string& unixName) {
    std::string quoted = "'";
    for (const char c : unixName) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Under Wine, runs a Unix shell command and waits for it: for what a Windows
// program cannot do there (a Unix link, a name that is not UTF-8, a change
// behind the Windows share modes). True if it ran and exited 0. Wine gives
// no handle to wait on for a Unix process: the command leaves its status in
// a file of its own, looked for here.
inline bool runUnix(const std::string& command) {
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    const WCHAR* shell = dosName == nullptr ? nullptr : dosName("/bin/sh");
    if (shell == nullptr) return false;
    char program[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, shell, -1, program, MAX_PATH, nullptr, nullptr);
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string done = std::string(temp) + "kelvask-unix-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    const std::string script = "(" + command + "); echo $? > " + shellQuoted(unixPath(done));
    // Windows quoting: a double quote inside the argument is \".
    std::string line = "sh -c \"";
    for (const char c : script) line += c == '"' ? std::string("\\\"") : std::string(1, c);
    line += '"';
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // The status file exists as soon as the shell opens it; its line may come
    // a moment later, the more so on a loaded machine.
    char status[8] = {};
    DWORD got = 0;
    for (int i = 0; i < 2000; ++i, Sleep(10)) {
        const HANDLE file =
            CreateFileA(done.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        got = 0;
        ReadFile(file, status, sizeof status - 1, &got, nullptr);
        CloseHandle(file);
        if (got > 0 && std::memchr(status, '\n', got) != nullptr) break;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileA(done.c_str());
    return got > 0 && status[0] == '0' && status[1] == '\n';
}

// A drop as Explorer sends it in WM_DROPFILES: DROPFILES, then each path
// NUL-ended, and a NUL more. The window's DragFinish frees it.
inline HDROP makeDrop(const std::vector<std::string>& paths) {
    std::size_t size = sizeof(DROPFILES) + 1;
    for (const std::string& path : paths) size += path.size() + 1;
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = FALSE;
    char* at = reinterpret_cast<char*>(files) + sizeof(DROPFILES);
    for (const std::string& path : paths) {
        std::memcpy(at, path.data(), path.size());
        at += path.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace kelvask::test

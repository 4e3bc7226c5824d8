#pragma once

// What the programs that drive our windows from another process share: text
// across processes, timing, warm files and timed runs of a console program.

#include <windows.h>

#include <string>

namespace kelvask::driver {

// Cross-process text goes through the W messages: Wine converts those
// reliably. Here it is UTF-8, whatever this program's code page.
inline std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

inline std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return wide;
}

inline std::string windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return narrow(text);
}

inline double secondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Reads every file of the directory, so that the next runs find them in the
// page cache.
inline void readAll(const std::string& directory) {
    static char buffer[1 << 16];
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const HANDLE file =
            CreateFileA((directory + "\\" + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE &&
               ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// Runs a console program to its end, its output to a file in the temporary
// directory: written to a character device (NUL, or /dev/null under Wine) the
// lines are unbuffered, and the writes would be timed, not the program. Its
// exit code, 99 if it could not be started.
inline DWORD runToFile(const std::string& exe, std::string commandLine, const char* linesName) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const HANDLE lines =
        CreateFileA((std::string(temp) + linesName).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = lines;
    startup.hStdError = lines;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(lines);
    if (!started) return 99;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

}  // namespace kelvask::driver

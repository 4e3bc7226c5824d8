#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/progress_relay.h"
#include "app/window_handoff.h"
#include "core/scan/scan_worker.h"
#include "platform/platform.h"

namespace kelvask {

// The controls the command logic touches. Each front end (Qt, Win32) binds
// them to its widgets; every call but wakeForDelivery comes on the UI thread.
class DialogControls : public WindowWake {
  public:
    virtual void setDirectoryText(const char* text) = 0;
    // Copies the edit's text and a NUL into buffer if they fit in limit
    // bytes; otherwise returns false and leaves buffer alone.
    virtual bool getDirectoryText(char* buffer, std::size_t limit) = 0;
    virtual void addAlgorithmName(const char* name) = 0;
    virtual void selectAlgorithm(int index) = 0;
    virtual int selectedAlgorithm() = 0;
    virtual void resetProgressLog() = 0;
    virtual void addProgressLine(const char* line) = 0;
    // All of them, in order, as one change to the log.
    virtual void addProgressLines(const ProgressBatch& lines) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void setFullPathChecked(bool checked) = 0;
    virtual void showWaitCursor() = 0;
    virtual void focusDirectoryEdit() = 0;
    // Modal folder browser titled "Select a directory". On confirmation the
    // chosen folder's path is written into buffer (limit bytes with the NUL)
    // and true returned; on cancel buffer is left alone.
    virtual bool browseForFolder(char* buffer, std::size_t limit) = 0;
    virtual void showAbout() = 0;
    virtual void endDialog() = 0;

  protected:
    ~DialogControls() = default;
};

// The dialog's state and commands, written once for every front end. One
// instance per process, in static storage: it holds the scan's state. Its
// scan's thread is joined when the next scan starts or the dialog goes,
// which waits for the scan's end; the programs end the process instead.
class MainDialog {
  public:
    // Room for any folder the platform's browser can return, so one that is
    // too long to scan is still shown and kept whole.
#ifdef _WIN32
    static constexpr std::size_t workingDirectorySize = 260;
#else
    static constexpr std::size_t workingDirectorySize = 4096;
#endif
    static constexpr std::size_t textLimit = 259;  // 258 characters and the NUL

    explicit MainDialog(DialogControls& controls) : controls_(controls), relay_(controls) {}
    ~MainDialog() {
        waitForScan();
    }
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // The directory field starts with directory when one is given, fits and
    // does not begin with '-', else with the current directory.
    void initialise(const char* directory = nullptr);
    // A menu, button or keyboard command by id; unknown ids do nothing.
    void command(int id);
    // Close box or Alt+F4.
    void close();
    // A file or folder dropped on the window: the folder, or the file's,
    // fills the directory field, as one given on the command line does.
    void dropped(const char* path);
    // Returns once the scan's thread, if any, has ended; a front end calls
    // it before its controls go, as the thread wakes them to the end.
    void waitForScan();
    // UI thread, when the front end was woken or its scheduled time came.
    // Start comes back once the scan's last line is shown.
    void deliver();

    const char* workingDirectory() const {
        return workingDirectory_;
    }
    bool fullPathOption() const {
        return fullPathOption_.load(std::memory_order_relaxed) != 0;
    }
    const ScanRequest& lastRequest() const {
        return request_;
    }

  private:
    void start();
    void select();
    void toggleFullPath();
    // The scan's thread, started with the dialog as its context: a stand-in
    // for the scan finds the request through lastRequest.
    static void runScanThread(void* dialog);

    DialogControls& controls_;
    ProgressRelay relay_;
    char workingDirectory_[workingDirectorySize] = {};
    std::atomic<std::uint32_t> fullPathOption_{0};
    ScanRequest request_ = {};
    ScanState scan_;
    platform::ThreadHandle scanThread_{};
    bool scanJoinable_ = false;
};

}  // namespace kelvask

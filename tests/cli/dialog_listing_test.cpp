// kelvask-cli scan against the dialog's Start on the same directory: the
// listings must be the same bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli/commands.h"
#include "app/main_dialog.h"
#include "app/resource_ids.h"
#include "platform/platform.h"
#include "tests/file_contents.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// The dialog without a window: this thread stands in for the UI thread and
// takes the relay's batches when woken, until Start comes back.
class Controls final : public DialogControls {
  public:
    // Returns false when the text and its terminating NUL do not fit, so snprintf never cuts the
    // directory short: with limit 10, a 10-character directory is refused.
    void setDirectoryText(const char* text) override { directory = text; }
    bool getDirectoryText(char* buffer, std::size_t limit) override {
        if (directory.size() >= limit) return false;
        std::snprintf(buffer, limit, "%s", directory.c_str());
        return true;
    }
    // The algorithm names, progress log and the other window parts below are not compared here, so
    // these calls do nothing.
    void addAlgorithmName(const char*) override {}
    void selectAlgorithm(int index) override { selected = index; }
    int selectedAlgorithm() override { return selected; }
    void resetProgressLog() override {}
    void addProgressLine(const char*) override {}
    void addProgressLines(const ProgressBatch&) override {}
    // The flag is set under the mutex, so a wake that comes before waitForStart starts waiting is
    // still seen by the predicate and not lost.
    void wakeForDelivery() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    // The delay is kept for the waiting thread to sleep before it delivers, as a window's timer
    // would, and the thread is woken at once.
    void scheduleDelivery(std::uint32_t milliseconds) override {
        delay_ = std::chrono::milliseconds(milliseconds);
        wakeForDelivery();
    }
    void setStartEnabled(bool enabled) override { startEnabled_ = enabled; }
    void setFullPathChecked(bool) override {}
    void showWaitCursor() override {}
    void focusDirectoryEdit() override {}
    bool browseForFolder(char*, std::size_t) override { return false; }
    void showAbout() override {}
    void endDialog() override {}

    // Runs until the dialog calls setStartEnabled(true). std::exchange resets the delay to zero,
    // so a later plain wake delivers without sleeping again. deliver() is called only from this
    // thread.
    void waitForStart(MainDialog& dialog) {
        while (!startEnabled_) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return woken_; });
                woken_ = false;
            }
            std::this_thread::sleep_for(std::exchange(delay_, {}));
            dialog.deliver();
        }
    }

    std::string directory;
    int selected = 0;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool startEnabled_ = true;
    std::chrono::milliseconds delay_{0};  // this thread's only
};

// Both the dialog and the CLI read this clock, so their listings carry the same header time,
// although the two runs happen at different moments.
platform::LocalTime fixedTime() {
    return {2004, 2, 3, 9, 5, 7};
}

// Arguments are taken by value so data() gives the writable char* that argv needs. stdout is
// flushed before the redirect, so earlier output is not lost to /dev/null, and again after the
// scan, so its output does not reach the terminal once fd 1 is restored.
int runCli(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The progress lines are not what is compared here.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int status = cli::scanCommand(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return status;
}

TEST(CliScan, ListingIsByteForByteTheDialogs) {
    char pattern[] = "/tmp/kelvask-cli-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The directory holds a non-empty file, an empty one, a hidden one, an earlier kelvask.md5 and
    // an empty sub-directory. Whatever the scan makes of them, both tools must produce the same
    // listing.
    std::ofstream(dir / "abc", std::ios::binary) << "abc";
    std::ofstream(dir / "empty", std::ios::binary);
    std::ofstream(dir / ".hidden", std::ios::binary) << std::string(1000, 'h');
    std::ofstream(dir / "kelvask.md5", std::ios::binary) << "an earlier listing\r\n";
    fs::create_directory(dir / "sub");

    // The clock is restored at the end of the test, after every combination has run.
    platform::calls.localTime = fixedTime;
    // The scan's thread is the dialog's, joined as it goes; its scan state is
    // too large for the stack.
    Controls controls;
    const auto owned = std::make_unique<MainDialog>(controls);
    MainDialog& dialog = *owned;
    dialog.initialise();
    // The selection index follows algorithmTable's order, one step per entry.
    int index = 0;
    for (const AlgorithmEntry& entry : algorithmTable) {
        for (const bool fullPath : {false, true}) {
            // Every algorithm runs with and without the full-path option and with and without a
            // trailing slash, which makes four dialog-and-CLI pairs per entry.
            for (const char* ending : {"", "/"}) {
                const std::string text = dir.string() + ending;
                const fs::path listing = dir / entry.listingFileName;
                controls.directory = text;
                controls.selected = index;
                // The menu command toggles the option, so it is sent only when the option's state
                // differs from the one wanted.
                if (dialog.fullPathOption() != fullPath) dialog.command(IDM_SAVE_FULL_PATH);
                dialog.command(IDC_START_BUTTON);
                controls.waitForStart(dialog);
                // The listing is removed after each read, so the file read afterwards is always
                // the one the next run wrote.
                const std::string fromDialog = readFile(listing);
                fs::remove(listing);

                std::vector<std::string> arguments = {"-a", std::string(entry.suffix), text};
                if (fullPath) arguments.insert(arguments.begin(), "--full-path");
                EXPECT_EQ(runCli(arguments), 0);
                const std::string fromCli = readFile(listing);
                fs::remove(listing);

                // The listing header is 77 bytes, so a larger file has at least one entry after
                // it.
                EXPECT_GT(fromDialog.size(), 77u) << entry.displayName;
                EXPECT_EQ(fromCli, fromDialog)
                    << entry.displayName << (fullPath ? ", full path" : "") << ", '" << text << "'";
            }
        }
        ++index;
    }
    platform::calls.localTime = platform::nativeCalls.localTime;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvask

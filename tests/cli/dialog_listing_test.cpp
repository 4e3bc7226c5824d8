// kelvask-cli scan against the dialog's Start on the same directory: the
// listings must be the same bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/commands.h"
#include "app/main_dialog.h"
#include "app/resource_ids.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

namespace fs = std::filesystem;

class Controls final : public DialogControls {
  public:
    void setDirectoryText(const char* text) override { directory = text; }
    void getDirectoryText(char* buffer, std::size_t limit) override {
        std::snprintf(buffer, limit, "%s", directory.c_str());
    }
    void addAlgorithmName(const char*) override {}
    void selectAlgorithm(int index) override { selected = index; }
    int selectedAlgorithm() override { return selected; }
    void resetProgressLog() override {}
    void addProgressLine(const char*) override {}
    void setStartEnabled(bool) override {}
    void setFullPathChecked(bool) override {}
    void showWaitCursor() override {}
    void focusDirectoryEdit() override {}
    bool browseForFolder(char*, std::size_t) override { return false; }
    void showAbout() override {}
    void endDialog() override {}

    std::string directory;
    int selected = 0;
};

// The worker runs on its own thread, as in the window; the test waits for
// its end.
class WaitingSink final : public ProgressSink {
  public:
    void addProgressLine(const char*) override {}
    void scanFinished() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
        finished_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

platform::LocalTime fixedTime() {
    return {2004, 2, 3, 9, 5, 7};
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
    std::ofstream(dir / "abc", std::ios::binary) << "abc";
    std::ofstream(dir / "empty", std::ios::binary);
    std::ofstream(dir / ".hidden", std::ios::binary) << std::string(1000, 'h');
    std::ofstream(dir / "kelvask.md5", std::ios::binary) << "an earlier listing\r\n";
    fs::create_directory(dir / "sub");

    platform::calls.localTime = fixedTime;
    static Controls controls;
    static WaitingSink sink;
    static MainDialog dialog(controls, sink);
    dialog.initialise();
    int index = 0;
    for (const AlgorithmEntry& entry : algorithmTable) {
        for (const bool fullPath : {false, true}) {
            for (const char* ending : {"", "/"}) {
                const std::string text = dir.string() + ending;
                const fs::path listing = dir / entry.listingFileName;
                controls.directory = text;
                controls.selected = index;
                if (dialog.fullPathOption() != fullPath) dialog.command(IDM_SAVE_FULL_PATH);
                dialog.command(IDC_START_BUTTON);
                sink.wait();
                const std::string fromDialog = readFile(listing);
                fs::remove(listing);

                std::vector<std::string> arguments = {"-a", std::string(cli::suffixOf(entry)),
                                                      text};
                if (fullPath) arguments.insert(arguments.begin(), "--full-path");
                EXPECT_EQ(runCli(arguments), 0);
                const std::string fromCli = readFile(listing);
                fs::remove(listing);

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

#include "app/main_dialog.h"

#include <cstring>
#include <string_view>

#include "app/resource_ids.h"
#include "core/paths/path_parts.h"
#include "platform/platform.h"

namespace kelvask {

void MainDialog::runScanThread(void* dialog) {
    MainDialog& self = *static_cast<MainDialog*>(dialog);
    runScan(self.scan_, self.request_);
}

void MainDialog::initialise(const char* directory) {
    // A file manager passes a whole path; what begins with '-' is an option
    // meant for someone else (Qt's -reverse, say), never a folder.
    if (directory != nullptr && directory[0] != '\0' && directory[0] != '-' &&
        std::strlen(directory) < textLimit)
        std::memcpy(workingDirectory_, directory, std::strlen(directory) + 1);
    else if (!platform::calls.currentDirectory(workingDirectory_, textLimit))
        workingDirectory_[0] = '\0';
    controls_.setDirectoryText(workingDirectory_);
    for (const AlgorithmEntry& entry : algorithmTable)
        controls_.addAlgorithmName(entry.displayName);
    controls_.selectAlgorithm(0);
}

void MainDialog::command(int id) {
    switch (id) {
        case ID_ESCAPE:
        case IDM_EXIT:
            controls_.endDialog();
            break;
        case IDM_ABOUT:
            controls_.showAbout();
            break;
        case IDC_SELECT_BUTTON:
            select();
            break;
        case IDC_START_BUTTON:
            start();
            break;
        case IDM_SAVE_FULL_PATH:
            toggleFullPath();
            break;
        default:
            break;
    }
}

void MainDialog::close() {
    controls_.endDialog();
}

void MainDialog::dropped(const char* path) {
    if (path == nullptr || path[0] == '\0') return;
    std::string_view directory = path;
    if (platform::calls.pathKind(path) != platform::PathKind::directory) {
        directory = directoryPrefix(directory);
        // "/a/", not the root's "/" nor a drive's "C:\".
        if (directory.size() > 1 && directory[directory.size() - 2] != ':')
            directory.remove_suffix(1);
    }
    // Cut, it would name another folder.
    if (directory.empty() || directory.size() >= textLimit) return;
    std::memcpy(workingDirectory_, directory.data(), directory.size());
    workingDirectory_[directory.size()] = '\0';
    controls_.setDirectoryText(workingDirectory_);
    controls_.focusDirectoryEdit();
}

void MainDialog::waitForScan() {
    if (!scanJoinable_) return;
    platform::calls.joinThread(scanThread_);
    scanJoinable_ = false;
}

void MainDialog::deliver() {
    const bool ended =
        relay_.deliver([this](const ProgressBatch& lines) { controls_.addProgressLines(lines); });
    if (ended) controls_.setStartEnabled(true);
}

void MainDialog::start() {
    // Start came back with the last scan's end shown, its last act: this
    // returns at once, before anything the scan reads changes.
    waitForScan();
    controls_.resetProgressLog();
    const bool whole = controls_.getDirectoryText(workingDirectory_, workingDirectorySize);
    std::size_t length = whole ? std::strlen(workingDirectory_) : 0;
    if (whole && length == 0) {
        controls_.addProgressLine("ERROR : Please select a target directory");
        return;
    }
    if (whole && workingDirectory_[length - 1] == platform::pathSeparator)
        workingDirectory_[--length] = '\0';
    // Cut to fit, the text would name some other directory (its parent, say)
    // and the listing would land there.
    if (!whole || length > maxWorkingDirectoryLength) {
        controls_.addProgressLine("ERROR : Can't create output file, aborted");
        return;
    }
    controls_.showWaitCursor();

    int index = controls_.selectedAlgorithm();
    if (index < 0 || index >= static_cast<int>(algorithmTable.size())) index = 0;
    request_.entry = &algorithmTable[static_cast<std::size_t>(index)];
    setWorkingDirectory(request_, workingDirectory_);
    request_.progress = &relay_;
    request_.fullPathOption = &fullPathOption_;

    controls_.setStartEnabled(false);
    scanJoinable_ = platform::calls.startThread(runScanThread, this, &scanThread_);
    if (!scanJoinable_) {
        // Without this, Start would stay disabled for good.
        controls_.addProgressLine("ERROR : Can't start the scan, aborted");
        controls_.setStartEnabled(true);
    }
    controls_.focusDirectoryEdit();
}

void MainDialog::select() {
    controls_.browseForFolder(workingDirectory_, workingDirectorySize);
    controls_.setDirectoryText(workingDirectory_);
}

void MainDialog::toggleFullPath() {
    const bool on = fullPathOption_.load(std::memory_order_relaxed) == 0;
    fullPathOption_.store(on ? 1 : 0, std::memory_order_relaxed);
    controls_.setFullPathChecked(on);
}

}  // namespace kelvask

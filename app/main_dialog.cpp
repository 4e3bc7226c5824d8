#include "app/main_dialog.h"

#include <cstring>

#include "app/resource_ids.h"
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

void MainDialog::deliver() {
    const bool ended =
        relay_.deliver([this](const ProgressBatch& lines) { controls_.addProgressLines(lines); });
    if (ended) controls_.setStartEnabled(true);
}

void MainDialog::start() {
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
    // Detached, using this dialog (its scan state, request_ and relay_), which outlives it: Start
    // comes back only once the scan's end is shown, and its end is its last act; the dialog is
    // never let go, the program ending the process under a scan still running (see its main).
    if (!platform::calls.startThread(runScanThread, this, nullptr)) {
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

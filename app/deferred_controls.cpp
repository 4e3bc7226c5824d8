/*
 * Lets the check logic drive a window that does not exist yet. Until attach, each setter stores
 * its value; afterwards it forwards it. attach replays the stored state onto the real window,
 * marks the rows for reloading and passes on any wake that came early. Calls with nothing worth
 * storing are dropped before attach: the detail, the clipboard, scheduling and ending the dialog.
 * Queries answer empty or false.
 */
#include "app/deferred_controls.h"

namespace kelvask {

void DeferredControls::attach(CheckControls& window) {
    // The lock pairs with wakeForDelivery: a wake from the check either sees the window already
    // set or leaves wakeWanted_ for this read to find, so none is lost.
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        window_ = &window;
        wake = wakeWanted_;
    }
    // Either way: a window need not start in the mode the logic chose.
    window.setDigestMode(digestMode_);
    // The digest's choice, detail, verdict, ticks and rows matter only in digest mode, so they are
    // replayed only then.
    if (digestMode_) {
        window.setDigestChoice(digestChoice_, digestSelected_);
        window.setDigestDetail(digestDetail_.c_str());
        window.setDigestVerdict(digestVerdict_);
        window.setDigestTicks(digestTickNames_, digestTicked_);
        window.setDigestRows(digestRows_);
    }
    window.setTitle(title_.c_str());
    window.setStatus(status_.c_str());
    window.setProgress(progress_);
    window.setProblemsOnlyChecked(problemsOnly_);
    window.setReportNewChecked(reportNew_);
    window.setChecking(checking_);
    // Rows and results that came meanwhile wait in the logic and the relay.
    if (rowsChanged_) window.rowsReset();
    // Last, so that whatever is delivered lands on a window already brought up to date.
    if (wake) window.wakeForDelivery();
}

void DeferredControls::setTitle(const char* title) {
    if (window_ != nullptr)
        window_->setTitle(title);
    else
        title_ = title;
}

void DeferredControls::setStatus(const char* text) {
    if (window_ != nullptr)
        window_->setStatus(text);
    else
        status_ = text;
}

// Nothing is selected before the window is.
void DeferredControls::setDetail(const char* text) {
    if (window_ != nullptr) window_->setDetail(text);
}

void DeferredControls::setProgress(int permyriad) {
    if (window_ != nullptr)
        window_->setProgress(permyriad);
    else
        progress_ = permyriad;
}

void DeferredControls::rowsReset() {
    if (window_ != nullptr)
        window_->rowsReset();
    else
        rowsChanged_ = true;
}

void DeferredControls::rowsAppended(std::size_t first, std::size_t count) {
    if (window_ != nullptr)
        window_->rowsAppended(first, count);
    else
        rowsChanged_ = true;
}

void DeferredControls::setChecking(bool checking) {
    if (window_ != nullptr)
        window_->setChecking(checking);
    else
        checking_ = checking;
}

void DeferredControls::setProblemsOnlyChecked(bool checked) {
    if (window_ != nullptr)
        window_->setProblemsOnlyChecked(checked);
    else
        problemsOnly_ = checked;
}

void DeferredControls::setReportNewChecked(bool checked) {
    if (window_ != nullptr)
        window_->setReportNewChecked(checked);
    else
        reportNew_ = checked;
}

// Before attach nothing can be selected, so the list is empty.
std::vector<std::size_t> DeferredControls::selectedRows() {
    return window_ != nullptr ? window_->selectedRows() : std::vector<std::size_t>();
}

void DeferredControls::copyToClipboard(const std::string& text) {
    if (window_ != nullptr) window_->copyToClipboard(text);
}

bool DeferredControls::chooseListings(const std::string& startIn, std::vector<std::string>& paths) {
    // Without a window no listing can be chosen, so the answer is false and paths is left as it
    // was.
    return window_ != nullptr && window_->chooseListings(startIn, paths);
}

void DeferredControls::wakeForDelivery() {
    // The only forwarding call taken under the lock, which guards the window against the check's
    // wakes.
    std::lock_guard lock(mutex_);
    if (window_ != nullptr)
        window_->wakeForDelivery();
    else
        wakeWanted_ = true;
}

void DeferredControls::scheduleDelivery(std::uint32_t milliseconds) {
    if (window_ != nullptr) window_->scheduleDelivery(milliseconds);
}

void DeferredControls::endDialog(int exitStatus) {
    if (window_ != nullptr) window_->endDialog(exitStatus);
}

void DeferredControls::setDigestMode(bool on) {
    if (window_ != nullptr)
        window_->setDigestMode(on);
    else
        digestMode_ = on;
}

void DeferredControls::setDigestChoice(const std::vector<const char*>& names,
                                       std::size_t selected) {
    if (window_ != nullptr) {
        window_->setDigestChoice(names, selected);
    } else {
        // Keeps the pointers, not the text they point to.
        digestChoice_ = names;
        digestSelected_ = selected;
    }
}

void DeferredControls::setDigestDetail(const char* text) {
    if (window_ != nullptr)
        window_->setDigestDetail(text);
    else
        digestDetail_ = text;
}

void DeferredControls::setDigestVerdict(RowMark verdict) {
    if (window_ != nullptr)
        window_->setDigestVerdict(verdict);
    else
        digestVerdict_ = verdict;
}

void DeferredControls::setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) {
    if (window_ != nullptr) {
        window_->setDigestTicks(names, ticked);
    } else {
        digestTickNames_ = names;
        digestTicked_ = ticked;
    }
}

void DeferredControls::setDigestRows(const std::vector<DigestRow>& rows) {
    if (window_ != nullptr)
        window_->setDigestRows(rows);
    else
        digestRows_ = rows;
}

}  // namespace kelvask

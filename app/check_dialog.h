#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/check_relay.h"
#include "app/check_rows.h"
#include "core/check/listing_check.h"

namespace kelvask {

// The controls the check window's logic touches; each front end binds them to
// its widgets. Every call but wakeForResults comes on the UI thread.
class CheckControls {
  public:
    virtual void setTitle(const char* title) = 0;
    // The line under the list: progress while a check runs, its summary after.
    virtual void setStatus(const char* text) = 0;
    // 0 to 10,000.
    virtual void setProgress(int permyriad) = 0;
    // The shown rows (CheckDialog::rows) changed as a whole: a new check, or
    // the filter.
    virtual void rowsReset() = 0;
    // Shown rows [first, first + count) were added at the end, in one go.
    virtual void rowsAppended(std::size_t first, std::size_t count) = 0;
    // Open, Check again and the report-new box are usable only between checks.
    virtual void setChecking(bool checking) = 0;
    virtual void setProblemsOnlyChecked(bool checked) = 0;
    virtual void setReportNewChecked(bool checked) = 0;
    // Positions among the shown rows that are selected, in any order.
    virtual std::vector<std::size_t> selectedRows() = 0;
    virtual void copyToClipboard(const std::string& text) = 0;
    // Modal picker of listings; false on cancel. Paths as the platform's
    // calls take them.
    virtual bool chooseListings(std::vector<std::string>& paths) = 0;
    // From the check's thread: have the UI thread call
    // CheckDialog::deliverResults soon. Must return without waiting for it.
    virtual void wakeForResults() = 0;
    // Have the UI thread call CheckDialog::deliverResults after about this
    // long; replaces a call not yet made.
    virtual void scheduleResults(std::uint32_t milliseconds) = 0;
    virtual void endDialog(int exitStatus) = 0;

  protected:
    ~CheckControls() = default;
};

// Counts of one check, over all its listings.
struct CheckTally {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
    std::uint64_t missing = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t unlisted = 0;
    std::uint64_t badLines = 0;
    std::uint64_t listingsNotChecked = 0;  // unreadable, or no listing where one was sought

    bool allOk() const {
        return failed == 0 && missing == 0 && unreadable == 0 && unlisted == 0 && badLines == 0 &&
               listingsNotChecked == 0;
    }
};

// The verdict as the title shows it: "All N files OK", or each count that is
// not zero ("2 FAILED, 1 missing, 1 unreadable, 3 NEW", then bad lines and
// listings not checked).
std::string verdictText(const CheckTally& tally);

// The check window's state and commands, written once for both front ends.
// A check runs on a thread of its own, one at a time, over the listings it
// was given (a directory gives its kelvask.* listings); its rows reach the
// window in batches.
class CheckDialog {
  public:
    using CheckRunner = CheckResult (*)(CheckState& state, const CheckRequest& request);
    static constexpr std::uint32_t batchIntervalMs = 30;
    // Bad lines shown for one listing; the rest are counted. A binary file
    // taken for a listing would otherwise give a row for every line.
    static constexpr std::uint64_t shownBadLines = 1000;
    // Listings of up to this many records have their files' sizes looked up
    // before the check, so that the bar can follow the bytes: a few large
    // downloads move it too. Larger ones go by files, sparing an extra
    // opening of each file.
    static constexpr std::uint64_t sizedRecords = 64;

    explicit CheckDialog(CheckControls& controls, CheckRunner runner = runCheck)
        : controls_(controls), relay_(controls), runner_(runner) {}

    // The paths the program was started with; checks them if there are any.
    void initialise(std::vector<std::string> paths);
    // Checks these (dropped, or chosen); refused while a check runs.
    bool open(std::vector<std::string> paths);
    void command(int id);
    // Escape, the close box, Close.
    void close();
    // UI thread, when woken or at the scheduled time.
    void deliverResults();

    const CheckRows& rows() const { return rows_; }
    const CheckTally& tally() const { return tally_; }
    bool checking() const { return checking_; }
    bool reportNew() const { return reportNew_; }
    // Whether there is something to check again.
    bool hasSubject() const { return !paths_.empty(); }
    // 0 when the last check found every record OK, 1 otherwise (also
    // before any check has ended).
    int exitStatus() const { return exitStatus_; }

  private:
    friend struct CheckSession;

    void start();
    void copySelection();
    void toggleProblemsOnly();
    void toggleReportNew();
    void handle(const CheckEvent& event);
    void showProgress();
    void finish();
    void setTitle(const char* verdict);

    CheckControls& controls_;
    CheckRelay relay_;
    CheckRunner runner_;

    // Fixed while a check runs; its thread reads them.
    std::vector<std::string> paths_;
    bool reportNew_ = false;

    // UI thread.
    CheckRows rows_;
    CheckTally tally_;
    bool checking_ = false;
    int exitStatus_ = 1;
    std::string subject_;  // what the title names
    std::uint64_t recordsPlanned_ = 0;
    std::uint64_t bytesPlanned_ = 0;
    bool bytesKnown_ = false;
    std::uint64_t filesDone_ = 0;
    std::uint64_t bytesDone_ = 0;  // of listings already ended
    std::uint32_t startTick_ = 0;
    std::uint32_t elapsedMs_ = 0;
    bool delivered_ = false;
    std::uint32_t lastBatchTick_ = 0;
};

// Stands for a window that is not made yet, so that a check can start before
// the toolkit has: keeps what the logic shows until the window is attached,
// then brings it up to date and hands every call on.
class DeferredControls final : public CheckControls {
  public:
    // UI thread, once: from now on every call goes to the window.
    void attach(CheckControls& window, const CheckDialog& logic);

    void setTitle(const char* title) override;
    void setStatus(const char* text) override;
    void setProgress(int permyriad) override;
    void rowsReset() override;
    void rowsAppended(std::size_t first, std::size_t count) override;
    void setChecking(bool checking) override;
    void setProblemsOnlyChecked(bool checked) override;
    void setReportNewChecked(bool checked) override;
    std::vector<std::size_t> selectedRows() override;
    void copyToClipboard(const std::string& text) override;
    bool chooseListings(std::vector<std::string>& paths) override;
    void wakeForResults() override;
    void scheduleResults(std::uint32_t milliseconds) override;
    void endDialog(int exitStatus) override;

  private:
    std::mutex mutex_;  // the window, against the check's wakes
    CheckControls* window_ = nullptr;
    bool wakeWanted_ = false;

    // Until then.
    std::string title_;
    std::string status_;
    int progress_ = 0;
    bool checking_ = false;
    bool problemsOnly_ = false;
    bool reportNew_ = false;
};

}  // namespace kelvask

#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/check_controls.h"
#include "app/check_relay.h"
#include "app/check_rows.h"
#include "app/check_session.h"
#include "app/digest_ticks.h"
#include "app/digest_verify.h"
#include "core/algorithms/algorithm_table.h"

namespace kelvask {

// What a check found over all its listings: the engine's counts of their
// records, added up, the listings that never reached it (unreadable, or
// none where one was sought) and the directories of a tree never entered.
struct CheckTotals {
    CheckCounts records;
    std::uint64_t listingsNotChecked = 0;
    std::uint64_t directoriesNotChecked = 0;

    bool allOk() const;
    // Records whose files were looked at: every record but the unlisted.
    std::uint64_t files() const;
};

// The verdict as the title shows it: "All N files OK", or each count that is
// not zero ("2 FAILED, 1 missing, 1 unreadable, 3 NEW", then bad lines,
// listings and directories not checked).
std::string verdictText(const CheckTotals& totals);

// The algorithms a check's records had, as the summary names them ("SHA-256",
// "CRC-32 and MD5"), the one told by the digests' length alone said to be
// guessed; bits by algorithmIndex(). Empty when there were none.
using AlgorithmSet = std::bitset<everyAlgorithmCount>;
std::string algorithmsText(const AlgorithmSet& used, const AlgorithmSet& guessed);

// The check window's size as the user last left it, kept in the user's
// settings; each program keeps its own, in its own units (Qt's logical
// pixels, Windows' outer window in pixels). Zero width: none kept, or what
// is kept is no size.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
WindowSize keptWindowSize();
// As the window closes: its size kept if the user changed it since it opened
// (`opened`, as fitted to the screen), so that a window left alone writes
// nothing and a later default is not pinned by an earlier one.
void keepWindowSize(WindowSize opened, WindowSize now);

// The check window's state and commands, written once for both front ends.
// A check runs on a thread of its own (CheckSession), one at a time, over
// the listings it was given; its rows reach the window in batches. The
// check's thread is joined when the next check starts or the dialog goes:
// let it go only between checks (the programs end the process instead).
class CheckDialog {
  public:
    // The engine is the owner's, and must outlast the dialog's checks.
    CheckDialog(CheckControls& controls, CheckEngine& engine)
        : controls_(controls), relay_(controls), engine_(engine) {}

    // The paths the program was started with; checks them if there are any.
    void initialise(std::vector<std::string> paths);
    // Checks these (dropped, or chosen); refused while a check runs. One
    // file that is no listing is verified against a digest entered instead.
    bool open(std::vector<std::string> paths);
    void command(int id);
    // Escape, the close box, Close.
    void close();
    // UI thread, when woken or at the scheduled time.
    void deliver();
    // The digest field's text, as the user left it; the algorithm chosen,
    // as an index into the names last shown.
    void digestEntered(std::string_view text);
    void digestChosen(std::size_t index);
    // Digest mode's tick of algorithmTable[index], set or cleared by the
    // user: kept for the next run too.
    void digestTicked(std::size_t index, bool on);
    // Copy of the digest row at this position.
    void digestCopy(std::size_t row);
    std::uint32_t digestTicks() const { return digestTicks_; }
    // The list's current row moved to this shown position (npos: none);
    // its detail is shown.
    void rowFocused(std::size_t position);

    const CheckRows& rows() const { return rows_; }
    const CheckTotals& totals() const { return totals_; }
    bool checking() const { return checking_; }
    bool reportNew() const { return reportNew_; }
    // A file verified against a digest, rather than listings checked.
    bool digestMode() const { return digest_ != nullptr; }
    // Whether there is something to check again.
    bool hasSubject() const { return !paths_.empty(); }
    // 0 when the last check found every record OK, or the file's digest is
    // the one entered; 1 otherwise (also before any check has ended).
    int exitStatus() const { return digest_ != nullptr ? digest_->exitStatus() : exitStatus_; }

  private:
    void start();
    void copySelection();
    void toggleProblemsOnly();
    void toggleReportNew();
    void show(const CheckBatch& batch);
    void handle(const CheckEvent& event);
    void showProgress();
    void finish();
    void setTitle(const char* verdict);

    CheckControls& controls_;
    CheckRelay relay_;
    CheckEngine& engine_;
    // The last check; it reports to relay_, so goes first.
    std::unique_ptr<CheckSession> session_;

    std::vector<std::string> paths_;
    bool reportNew_ = false;
    CheckRows rows_;
    CheckTotals totals_;  // of the listings ended
    AlgorithmSet algorithmsUsed_;
    AlgorithmSet algorithmsGuessed_;
    bool checking_ = false;
    int exitStatus_ = 1;
    std::string subject_;  // what the title names
    CheckPlan plan_;
    // Shown of the listing being checked, for the bar until the engine's
    // counts come with its end.
    std::uint64_t filesShown_ = 0;
    std::uint32_t startTick_ = 0;
    std::uint32_t elapsedMs_ = 0;

    // Read once, as the user left them last.
    std::uint32_t digestTicks_ = readDigestTicks();
    // In digest mode; goes first, joining its digest's thread.
    std::unique_ptr<DigestVerify> digest_;
};

}  // namespace kelvask

/*
 * Runs the check window's logic over the CheckControls it is given. open either hands one
 * non-listing file to a DigestVerify or calls start, which resets the check's state and launches a
 * CheckSession thread. That thread's events come back through relay_: deliver hands each batch to
 * show, show passes every event to handle, and finish runs once the finished event arrives. handle
 * appends the rows and adds up the totals; showProgress and finish turn those totals into the bar,
 * the status line and the title. The last directory opened and the window size are kept in the
 * user's settings between runs.
 */
#include "app/check_dialog.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/check_ids.h"
#include "app/listing_survey.h"
#include "app/shown_text.h"
#include "core/algorithms/algorithm_table.h"
#include "core/check/listing_check.h"
#include "core/paths/path_parts.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

// Where Open... starts: where the user last opened something, kept in the
// user's settings (a directory, or a listing's own).
constexpr const char* openedInSetting = "check.opened-in";

// Gives an empty string when nothing is kept, or when the kept path is no longer a directory, so
// the chooser falls back to its own start.
std::string lastOpenedIn() {
    char text[1024];
    if (!platform::calls.readSetting(openedInSetting, text, sizeof text)) return {};
    // Gone since, or no directory now: the chooser's own start.
    return platform::calls.pathKind(text) == platform::PathKind::directory ? std::string(text)
                                                                           : std::string();
}

// A chosen file is reduced to its directory prefix. The prefix's trailing separator is dropped
// unless the prefix is one character long, so a root such as "/" stays whole. An empty result
// writes nothing and leaves the earlier setting in place.
void keepOpenedIn(const std::string& chosen) {
    std::string directory = chosen;
    if (platform::calls.pathKind(chosen.c_str()) != platform::PathKind::directory) {
        directory = std::string(directoryPrefix(chosen));
        // Without its last separator, but the root's own.
        if (directory.size() > 1 && isPathSeparator(directory.back())) directory.pop_back();
    }
    if (!directory.empty()) {
        platform::calls.writeSetting(openedInSetting, directory.c_str(), directory.size());
    }
}

constexpr const char* windowSizeSetting = "check.window-size";

// Beyond any screen: a value edited by hand is not taken.
constexpr int largestWindowSide = 1 << 15;

// Appends "N word" to text, with ", " before it unless text is empty; a zero count adds nothing.
// For example, "2 x" with count 1 becomes "2 x, 1 one". The 24-byte buffer holds the longest
// 64-bit number plus its space.
void addCount(std::string& text, std::uint64_t count, const char* one, const char* many) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    char number[24];
    std::snprintf(number, sizeof number, "%" PRIu64 " ", count);
    text += number;
    text += count == 1 ? one : many;
}

// The last component of a path, for the title.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !isPathSeparator(path[start - 1])) --start;
    // start equals size only when the path ends in a separator after trimming, which happens only
    // for a one-character root. Tracing the cases: "/" stays "/", "a/b/" gives "b", and "abc"
    // gives "abc".
    return start == path.size() ? std::string(path) : std::string(path.substr(start));
}

}  // namespace

// Accepts only the exact "WIDTHxHEIGHT" form, for example "800x600". Trailing text, a missing 'x',
// a failed parse, or a side outside 1 to 32768 all give the zero size that means none was kept.
WindowSize keptWindowSize() {
    char text[32];
    if (!platform::calls.readSetting(windowSizeSetting, text, sizeof text)) return {};
    const char* const end = text + std::strlen(text);
    WindowSize size;
    const auto width = std::from_chars(text, end, size.width);
    if (width.ec != std::errc() || width.ptr == end || *width.ptr != 'x') return {};
    const auto height = std::from_chars(width.ptr + 1, end, size.height);
    if (height.ec != std::errc() || height.ptr != end) return {};
    const auto fits = [](int side) { return side > 0 && side <= largestWindowSide; };
    return fits(size.width) && fits(size.height) ? size : WindowSize{};
}

// Sides are clamped to largestWindowSide so that keptWindowSize accepts the written text back. A
// size that was not changed, or is not positive, writes nothing.
void keepWindowSize(WindowSize opened, WindowSize size) {
    if (size == opened || size.width <= 0 || size.height <= 0) return;
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%dx%d", std::min(size.width, largestWindowSide),
                      std::min(size.height, largestWindowSide));
    platform::calls.writeSetting(windowSizeSetting, text, static_cast<std::size_t>(length));
}

// The ok count plays no part, so a check with no records at all counts as all OK; verdictText
// words that case as "No files to check".
bool CheckTotals::allOk() const {
    return records.failed == 0 && records.missing == 0 && records.unreadable == 0 &&
           records.unlisted == 0 && records.formatErrors == 0 && listingsNotChecked == 0 &&
           directoriesNotChecked == 0;
}

// Unlisted records and bad lines are left out, since no listed file stands behind them.
std::uint64_t CheckTotals::files() const {
    return records.ok + records.failed + records.missing + records.unreadable;
}

// Counts are listed in a fixed order: failed, missing, unreadable, unlisted, bad lines, listings,
// directories. Each state's word serves for one and for many. A clean check with 1 file gives "All
// 1 file OK".
std::string verdictText(const CheckTotals& totals) {
    const CheckCounts& records = totals.records;
    if (totals.allOk()) {
        if (records.ok == 0) return "No files to check";
        char text[48];
        std::snprintf(text, sizeof text, "All %" PRIu64 " %s OK", records.ok,
                      records.ok == 1 ? "file" : "files");
        return text;
    }
    std::string text;
    const auto addState = [&](std::uint64_t count, RecordState state) {
        const char* const word = stateWords(state).window;
        addCount(text, count, word, word);
    };
    addState(records.failed, RecordState::failed);
    addState(records.missing, RecordState::missing);
    addState(records.unreadable, RecordState::unreadable);
    addState(records.unlisted, RecordState::unlisted);
    addCount(text, records.formatErrors, "bad line", "bad lines");
    addCount(text, totals.listingsNotChecked, "listing not checked", "listings not checked");
    addCount(text, totals.directoriesNotChecked, "directory not checked",
             "directories not checked");
    return text;
}

// left counts the names still to come. A comma follows a name while more than one remains, and "
// and " goes before the last. For bits {0, 2, 5} this gives "A, B and C". A guessed note goes
// right after its own name, ahead of the separator.
std::string algorithmsText(const AlgorithmSet& used, const AlgorithmSet& guessed) {
    std::string text;
    std::size_t left = used.count();
    for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
        if (!used[i]) continue;
        --left;
        text += algorithmAt(i).displayName;
        if (guessed[i]) text += " (guessed from the digest length)";
        if (left > 1) text += ", ";
        if (left == 1) text += " and ";
    }
    return text;
}

// Puts the controls in line with the dialog's state before anything is checked. A null verdict
// gives the bare program name as the title.
void CheckDialog::initialise(std::vector<std::string> paths) {
    controls_.setProblemsOnlyChecked(rows_.problemsOnly());
    controls_.setReportNewChecked(reportNew_);
    controls_.setChecking(false);
    controls_.setProgress(0);
    setTitle(nullptr);
    controls_.setStatus(
        "Open a listing or a checksum file to check its files, or another file to verify its "
        "digest.");
    if (!paths.empty()) open(std::move(paths));
}

// Empty paths are dropped first; if none remain, nothing changes. Digest mode is chosen only for
// exactly one path that isFileToVerify accepts. paths_ is replaced in both modes, so hasSubject
// holds and Check again reaches the new subject. When leaving digest mode for listings, the
// verdict mark is cleared before the mode is switched off.
bool CheckDialog::open(std::vector<std::string> paths) {
    if (checking_) return false;
    paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
    if (paths.empty()) return false;
    const bool verify = paths.size() == 1 && isFileToVerify(paths.front());
    const bool wasVerifying = digest_ != nullptr;
    // Its digest under way, if any, is stopped here.
    digest_.reset();
    paths_ = std::move(paths);
    if (paths_.size() == 1) {
        subject_ = displayName(lastComponent(paths_.front()));
    } else {
        subject_ = std::to_string(paths_.size()) + " listings";
    }
    if (verify) {
        digest_ = std::make_unique<DigestVerify>(controls_, paths_.front(), subject_, digestTicks_);
        digest_->begin();
        return true;
    }
    if (wasVerifying) {
        controls_.setDigestVerdict(RowMark::none);
        controls_.setDigestMode(false);
    }
    start();
    return true;
}

void CheckDialog::digestEntered(std::string_view text) {
    if (digest_ != nullptr) digest_->entered(text);
}

void CheckDialog::digestChosen(std::size_t index) {
    if (digest_ != nullptr) digest_->chosen(index);
}

// The new ticks are written to the settings only when they differ from those kept. digestTicks_ is
// also what the next DigestVerify starts with.
void CheckDialog::digestTicked(std::size_t index, bool on) {
    if (digest_ == nullptr) return;
    digest_->ticked(index, on);
    if (digest_->ticks() == digestTicks_) return;
    digestTicks_ = digest_->ticks();
    writeDigestTicks(digestTicks_);
}

void CheckDialog::digestCopy(std::size_t row) {
    if (digest_ != nullptr) digest_->copy(row);
}

// Open is ignored while a check runs, and a cancelled chooser changes nothing. Only the first
// chosen path sets where the next Open starts. In digest mode, Check again always goes to the
// digest. Otherwise it needs a finished check and a subject.
void CheckDialog::command(int id) {
    switch (id) {
        case IDC_CHECK_CLOSE:
            close();
            break;
        case IDC_OPEN: {
            if (checking_) break;
            std::vector<std::string> chosen;
            if (!controls_.chooseListings(lastOpenedIn(), chosen)) break;
            keepOpenedIn(chosen.front());
            open(std::move(chosen));
            break;
        }
        case IDC_CHECK_AGAIN:
            if (digest_ != nullptr) {
                digest_->again();
            } else if (!checking_ && !paths_.empty()) {
                start();
            }
            break;
        case IDC_COPY:
            copySelection();
            break;
        case IDC_PROBLEMS_ONLY:
            toggleProblemsOnly();
            break;
        case IDC_REPORT_NEW:
            toggleReportNew();
            break;
        default:
            break;
    }
}

// Ends the dialog with exitStatus(), which reflects the digest's verdict in digest mode and the
// last check otherwise.
void CheckDialog::close() {
    controls_.endDialog(exitStatus());
}

// Every per-check value is reset before rowsReset, so the controls read empty rows. exitStatus_ is
// 1 while the check runs, so ending mid-check reports failure. Assigning session_ destroys the
// previous session.
void CheckDialog::start() {
    rows_.clear();
    totals_ = {};
    algorithmsUsed_.reset();
    algorithmsGuessed_.reset();
    plan_ = {};
    filesShown_ = 0;
    elapsedMs_ = 0;
    exitStatus_ = 1;
    checking_ = true;
    controls_.rowsReset();
    controls_.setDetail("");
    controls_.setChecking(true);
    controls_.setProgress(0);
    setTitle("Checking...");
    controls_.setStatus("Reading the listing...");
    startTick_ = platform::calls.tickCount();
    // The last check's thread is joined here: its end was shown, so it is
    // done or all but. This one is joined likewise, or when the dialog goes;
    // the programs end the process under a check still running instead (see
    // their main).
    session_ = std::make_unique<CheckSession>(CheckJob{paths_, reportNew_, &engine_}, relay_);
    // On failure, one error row is added at position 0, since the rows were just cleared. It is
    // counted as a listing not checked, so the verdict cannot be OK, and finish then ends the
    // check at once.
    if (!session_->start()) {
        // Without this the window would wait for a check that never runs.
        rows_.append(RowKind::listingError, "The check could not be started.");
        ++totals_.listingsNotChecked;
        controls_.rowsAppended(0, 1);
        finish();
    }
}

// In digest mode the DigestVerify gets the wake; otherwise the relay hands any due batch to show.
void CheckDialog::deliver() {
    // No check runs beside it: Open waits for a check's end.
    if (digest_ != nullptr) {
        digest_->deliver();
        return;
    }
    relay_.deliver([this](const CheckBatch& batch) { show(batch); });
}

// The shown count is taken before and after the batch, so one rowsAppended call covers every row
// the filter lets through. finish waits until the whole batch is handled. Progress is shown only
// while the check is still running.
void CheckDialog::show(const CheckBatch& batch) {
    const std::size_t firstShown = rows_.shownCount();
    bool finished = false;
    batch.forEach([&](const CheckEvent& event) {
        if (event.kind == CheckEvent::Kind::finished) finished = true;
        handle(event);
    });
    const std::size_t added = rows_.shownCount() - firstShown;
    if (added != 0) controls_.rowsAppended(firstShown, added);
    if (finished) {
        finish();
    } else if (checking_) {
        showProgress();
    }
}

// filesShown_ counts the file rows of the listing under way, so the bar moves before that
// listing's counts arrive. listingEnded adds those counts to totals_ and zeroes filesShown_, so no
// file is counted twice. An algorithm value of everyAlgorithmCount or above sets no bit.
void CheckDialog::handle(const CheckEvent& event) {
    switch (event.kind) {
        case CheckEvent::Kind::planned:
            plan_ = event.plan;
            break;
        case CheckEvent::Kind::listingStarted:
            rows_.append(RowKind::listing, event.text);
            break;
        case CheckEvent::Kind::row:
            rows_.append(event.row, event.text, event.algorithm, event.detail);
            if (event.algorithm < everyAlgorithmCount) algorithmsUsed_.set(event.algorithm);
            // The engine counts records; a listing it never had is counted
            // here, one error row each.
            if (event.row == RowKind::listingError) ++totals_.listingsNotChecked;
            if (event.row == RowKind::directoryError) ++totals_.directoriesNotChecked;
            if (event.row == RowKind::ok || event.row == RowKind::failed ||
                event.row == RowKind::missing || event.row == RowKind::unreadable) {
                ++filesShown_;
            }
            break;
        case CheckEvent::Kind::listingEnded: {
            CheckCounts& total = totals_.records;
            total.ok += event.counts.ok;
            total.failed += event.counts.failed;
            total.missing += event.counts.missing;
            total.unreadable += event.counts.unreadable;
            total.unlisted += event.counts.unlisted;
            total.formatErrors += event.counts.formatErrors;
            total.bytes += event.counts.bytes;
            if (event.algorithm < everyAlgorithmCount) algorithmsGuessed_.set(event.algorithm);
            filesShown_ = 0;
            break;
        }
        case CheckEvent::Kind::finished:
            break;
    }
}

// Unsigned subtraction keeps the elapsed ticks correct across one wrap of the counter. When sizes
// are known, each file is also worth 16 KiB. For example, with a plan of 10 records and 1,000,000
// bytes, and 5 files and 500,000 bytes done, the fraction is 581,920 / 1,163,840 = 0.5. Otherwise
// the fraction is files over records, or 0 with no plan. Scaling by 9999 keeps the full bar for
// finish.
void CheckDialog::showProgress() {
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick_;
    const std::uint64_t files = totals_.files() + filesShown_;
    const std::uint64_t bytes = totals_.records.bytes + relay_.bytes();
    // Each file also costs its opening, worth some bytes of reading.
    constexpr std::uint64_t fileCost = 16 * 1024;
    double done = static_cast<double>(files);
    double total = static_cast<double>(plan_.records);
    if (plan_.bytesKnown) {
        done = static_cast<double>(bytes) + static_cast<double>(files * fileCost);
        total = static_cast<double>(plan_.bytes) + static_cast<double>(plan_.records * fileCost);
    }
    const double fraction = total > 0 ? std::min(done / total, 1.0) : 0.0;
    controls_.setProgress(static_cast<int>(fraction * 9999.0));

    char text[160];
    const double seconds = elapsed / 1000.0;
    const ByteSize rate = byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
    // Totals where the listing could be counted beforehand.
    const std::string ofFiles = plan_.records != 0 ? " of " + std::to_string(plan_.records) : "";
    const std::string ofBytes =
        plan_.bytesKnown ? std::string(" of ") + byteSize(static_cast<double>(plan_.bytes)).text
                         : "";
    std::snprintf(text, sizeof text, "%" PRIu64 "%s files, %s%s, %.1f s, %s/s", files,
                  ofFiles.c_str(), byteSize(static_cast<double>(bytes)).text, ofBytes.c_str(),
                  seconds, rate.text);
    controls_.setStatus(text);
}

// The status reads like "12 files, <size>, checked with SHA-256 in 1.50 s (<rate>/s): " followed
// by the verdict. The text buffer is reused only after its first line has been copied into
// summary. setChecking(false) makes Open, Check again and the report-new box usable again. The
// rate is 0 when no time has elapsed.
void CheckDialog::finish() {
    checking_ = false;
    elapsedMs_ = platform::calls.tickCount() - startTick_;
    exitStatus_ = totals_.allOk() ? 0 : 1;
    const std::string verdict = verdictText(totals_);
    setTitle(verdict.c_str());

    const double seconds = elapsedMs_ / 1000.0;
    const std::uint64_t files = totals_.files();
    const std::uint64_t bytes = totals_.records.bytes;
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %s, %s, checked", files,
                  files == 1 ? "file" : "files", byteSize(static_cast<double>(bytes)).text);
    std::string summary = text;
    const std::string algorithms = algorithmsText(algorithmsUsed_, algorithmsGuessed_);
    if (!algorithms.empty()) summary += " with " + algorithms;
    std::snprintf(text, sizeof text, " in %.2f s (%s/s): ", seconds,
                  byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0).text);
    controls_.setStatus((summary + text + verdict).c_str());
    controls_.setProgress(10000);
    controls_.setChecking(false);
}

// Selections come in any order, so they are sorted into list order. Positions beyond the shown
// rows are skipped. With nothing selected, every shown row is copied; with no rows, the clipboard
// is left alone.
void CheckDialog::copySelection() {
    std::vector<std::size_t> selected = controls_.selectedRows();
    std::sort(selected.begin(), selected.end());
    std::string text;
    const auto add = [&](std::size_t position) {
        if (position >= rows_.shownCount()) return;
        text += rows_.copyLine(rows_.shownRow(position));
        text += '\n';
    };
    // Nothing selected: every shown row.
    if (selected.empty()) {
        for (std::size_t position = 0; position < rows_.shownCount(); ++position) add(position);
    } else {
        for (const std::size_t position : selected) add(position);
    }
    if (!text.empty()) controls_.copyToClipboard(text);
}

// The filter changes which rows are shown and where they sit, so the list is reset and the stale
// detail cleared. Unlike report-new, it can be toggled during a check.
void CheckDialog::toggleProblemsOnly() {
    rows_.setProblemsOnly(!rows_.problemsOnly());
    controls_.setProblemsOnlyChecked(rows_.problemsOnly());
    controls_.rowsReset();
    controls_.setDetail("");
}

// npos, or any position past the shown rows, clears the detail.
void CheckDialog::rowFocused(std::size_t position) {
    controls_.setDetail(
        position < rows_.shownCount() ? rows_.detailText(rows_.shownRow(position)).c_str() : "");
}

// start reads reportNew_ into the check's job, so a change affects the next check, never the one
// running.
void CheckDialog::toggleReportNew() {
    if (checking_) return;
    reportNew_ = !reportNew_;
    controls_.setReportNewChecked(reportNew_);
}

// Example title: "Checking... - 3 listings - " followed by the program's name. The name alone is
// used when there is no verdict or no subject yet.
void CheckDialog::setTitle(const char* verdict) {
    if (verdict == nullptr || subject_.empty()) {
        controls_.setTitle(KELVASK_CHECK_NAME);
        return;
    }
    const std::string title = std::string(verdict) + " - " + subject_ + " - " KELVASK_CHECK_NAME;
    controls_.setTitle(title.c_str());
}

}  // namespace kelvask

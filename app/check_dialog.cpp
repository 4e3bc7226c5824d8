#include "app/check_dialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "app/check_ids.h"
#include "app/shown_text.h"
#include "core/check/listing_check.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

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
    return start == path.size() ? std::string(path) : std::string(path.substr(start));
}

}  // namespace

std::string verdictText(const CheckTally& tally) {
    if (tally.allOk()) {
        if (tally.ok == 0) return "No files to check";
        char text[48];
        std::snprintf(text, sizeof text, "All %" PRIu64 " %s OK", tally.ok,
                      tally.ok == 1 ? "file" : "files");
        return text;
    }
    std::string text;
    for (const auto& [count, state] : {std::pair{tally.failed, RecordState::failed},
                                       std::pair{tally.missing, RecordState::missing},
                                       std::pair{tally.unreadable, RecordState::unreadable},
                                       std::pair{tally.unlisted, RecordState::unlisted}}) {
        const char* const word = stateWords(state).window;
        addCount(text, count, word, word);
    }
    addCount(text, tally.badLines, "bad line", "bad lines");
    addCount(text, tally.listingsNotChecked, "listing not checked", "listings not checked");
    return text;
}

void CheckDialog::initialise(std::vector<std::string> paths) {
    controls_.setProblemsOnlyChecked(rows_.problemsOnly());
    controls_.setReportNewChecked(reportNew_);
    controls_.setChecking(false);
    controls_.setProgress(0);
    setTitle(nullptr);
    controls_.setStatus("Open a listing or a checksum file to check its files.");
    if (!paths.empty()) open(std::move(paths));
}

bool CheckDialog::open(std::vector<std::string> paths) {
    if (checking_) return false;
    paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
    if (paths.empty()) return false;
    paths_ = std::move(paths);
    if (paths_.size() == 1) {
        subject_ = displayName(lastComponent(paths_.front()));
    } else {
        subject_ = std::to_string(paths_.size()) + " listings";
    }
    start();
    return true;
}

void CheckDialog::command(int id) {
    switch (id) {
        case IDC_CHECK_CLOSE:
            close();
            break;
        case IDC_OPEN: {
            if (checking_) break;
            std::vector<std::string> chosen;
            if (controls_.chooseListings(chosen)) open(std::move(chosen));
            break;
        }
        case IDC_CHECK_AGAIN:
            if (!checking_ && !paths_.empty()) start();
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

void CheckDialog::close() {
    controls_.endDialog(exitStatus_);
}

void CheckDialog::start() {
    rows_.clear();
    tally_ = {};
    recordsPlanned_ = 0;
    bytesPlanned_ = 0;
    bytesKnown_ = false;
    filesDone_ = 0;
    bytesDone_ = 0;
    elapsedMs_ = 0;
    exitStatus_ = 1;
    checking_ = true;
    controls_.rowsReset();
    controls_.setChecking(true);
    controls_.setProgress(0);
    setTitle("Checking...");
    controls_.setStatus("Reading the listing...");
    startTick_ = platform::calls.tickCount();
    // The last check's thread is joined here; its end was shown, so it is
    // done or all but.
    session_ = std::make_unique<CheckSession>(CheckJob{paths_, reportNew_, runner_}, relay_);
    if (!session_->start()) {
        // Without this the window would wait for a check that never runs.
        rows_.append(RowKind::listingError, "The check could not be started.");
        ++tally_.listingsNotChecked;
        controls_.rowsAppended(0, 1);
        finish();
    }
}

void CheckDialog::deliver() {
    relay_.deliver([this](const CheckBatch& batch) { show(batch); });
}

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

void CheckDialog::handle(const CheckEvent& event) {
    switch (event.kind) {
        case CheckEvent::Kind::planned:
            recordsPlanned_ = event.count;
            bytesPlanned_ = event.bytes;
            bytesKnown_ = event.bytesKnown;
            break;
        case CheckEvent::Kind::listingStarted:
            rows_.append(RowKind::listing, event.text);
            break;
        case CheckEvent::Kind::row:
            rows_.append(event.row, event.text);
            switch (event.row) {
                case RowKind::ok:
                    ++tally_.ok;
                    break;
                case RowKind::failed:
                    ++tally_.failed;
                    break;
                case RowKind::missing:
                    ++tally_.missing;
                    break;
                case RowKind::unreadable:
                    ++tally_.unreadable;
                    break;
                case RowKind::unlisted:
                    ++tally_.unlisted;
                    break;
                case RowKind::badLine:
                    ++tally_.badLines;
                    break;
                case RowKind::listingError:
                    ++tally_.listingsNotChecked;
                    break;
                case RowKind::listing:
                case RowKind::note:
                    break;
            }
            if (event.row != RowKind::badLine && event.row != RowKind::listingError &&
                event.row != RowKind::unlisted && event.row != RowKind::note) {
                ++filesDone_;
            }
            break;
        case CheckEvent::Kind::listingEnded:
            bytesDone_ += event.bytes;
            if (event.count != 0) {
                tally_.badLines += event.count;
                rows_.append(RowKind::badLine,
                             "... and " + std::to_string(event.count) + " more bad lines");
            }
            break;
        case CheckEvent::Kind::finished:
            break;
    }
}

void CheckDialog::showProgress() {
    const std::uint32_t elapsed = platform::calls.tickCount() - startTick_;
    const std::uint64_t bytes = bytesDone_ + relay_.bytes();
    // Each file also costs its opening, worth some bytes of reading.
    constexpr std::uint64_t fileCost = 16 * 1024;
    double done = static_cast<double>(filesDone_);
    double total = static_cast<double>(recordsPlanned_);
    if (bytesKnown_) {
        done = static_cast<double>(bytes) + static_cast<double>(filesDone_ * fileCost);
        total =
            static_cast<double>(bytesPlanned_) + static_cast<double>(recordsPlanned_ * fileCost);
    }
    const double fraction = total > 0 ? std::min(done / total, 1.0) : 0.0;
    controls_.setProgress(static_cast<int>(fraction * 9999.0));

    char text[160];
    const double seconds = elapsed / 1000.0;
    const ByteSize rate = byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
    // Totals where the listing could be counted beforehand.
    const std::string files = recordsPlanned_ != 0 ? " of " + std::to_string(recordsPlanned_) : "";
    const std::string ofBytes =
        bytesKnown_ ? std::string(" of ") + byteSize(static_cast<double>(bytesPlanned_)).text : "";
    std::snprintf(text, sizeof text, "%" PRIu64 "%s files, %s%s, %.1f s, %s/s", filesDone_,
                  files.c_str(), byteSize(static_cast<double>(bytes)).text, ofBytes.c_str(),
                  seconds, rate.text);
    controls_.setStatus(text);
}

void CheckDialog::finish() {
    checking_ = false;
    elapsedMs_ = platform::calls.tickCount() - startTick_;
    exitStatus_ = tally_.allOk() ? 0 : 1;
    const std::string verdict = verdictText(tally_);
    setTitle(verdict.c_str());

    const double seconds = elapsedMs_ / 1000.0;
    const std::uint64_t bytes = bytesDone_;
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %s, %s, checked in %.2f s (%s/s): ", filesDone_,
                  filesDone_ == 1 ? "file" : "files", byteSize(static_cast<double>(bytes)).text,
                  seconds, byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0).text);
    controls_.setStatus((text + verdict).c_str());
    controls_.setProgress(10000);
    controls_.setChecking(false);
}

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

void CheckDialog::toggleProblemsOnly() {
    rows_.setProblemsOnly(!rows_.problemsOnly());
    controls_.setProblemsOnlyChecked(rows_.problemsOnly());
    controls_.rowsReset();
}

void CheckDialog::toggleReportNew() {
    if (checking_) return;
    reportNew_ = !reportNew_;
    controls_.setReportNewChecked(reportNew_);
}

void CheckDialog::setTitle(const char* verdict) {
    if (verdict == nullptr || subject_.empty()) {
        controls_.setTitle(KELVASK_CHECK_NAME);
        return;
    }
    const std::string title = std::string(verdict) + " - " + subject_ + " - " KELVASK_CHECK_NAME;
    controls_.setTitle(title.c_str());
}

}  // namespace kelvask

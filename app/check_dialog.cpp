#include "app/check_dialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "app/check_ids.h"
#include "app/listing_survey.h"
#include "core/check/listing_check.h"
#include "core/check/open_failure.h"
#include "core/listing/escaping.h"
#include "core/listing/listing_reader.h"
#include "core/paths/path_parts.h"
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

// Decimal units, as the command line's progress line has them.
std::string formatBytes(double bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    while (bytes >= 1000.0 && unit + 1 < std::size(units)) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string shown(std::string_view name) {
    std::string text(displayCapacity(name.size()), '\0');
    text.resize(escapeForDisplay(name, text.data()));
    return text;
}

// The last component of a path, for the title.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !isPathSeparator(path[start - 1])) --start;
    return start == path.size() ? std::string(path) : std::string(path.substr(start));
}

RowKind rowKindOf(RecordState state) {
    switch (state) {
        case RecordState::ok:
            return RowKind::ok;
        case RecordState::failed:
            return RowKind::failed;
        case RecordState::missing:
            return RowKind::missing;
        case RecordState::unreadable:
            return RowKind::unreadable;
        case RecordState::unlisted:
            return RowKind::unlisted;
    }
    return RowKind::unreadable;
}

// Why a listing was not checked (whole), in a row's words.
std::string listingProblem(const CheckResult& result) {
    switch (result.end) {
        case CheckEnd::checked:
            return {};
        case CheckEnd::listingNotOpened:
            return openFailureText(result.listingFailure);
        case CheckEnd::listingReadError:
            return "read error; the records after it were not checked";
        case CheckEnd::algorithmUnknown: {
            // The reader's own words up to the advice for the command line.
            std::string_view problem = result.problem;
            problem = problem.substr(0, problem.find(';'));
            std::string text(problem);
            text += text.empty() ? "" : "; ";
            text += "the file's name must tell which (such as SUMS.md5 or SUMS.sha1)";
            return text;
        }
        case CheckEnd::algorithmUnsupported:
            return result.problem;
        case CheckEnd::directoryNotRead:
            return "its directory cannot be read to find files without a record";
    }
    return "not checked";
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
    addCount(text, tally.failed, "FAILED", "FAILED");
    addCount(text, tally.missing, "missing", "missing");
    addCount(text, tally.unreadable, "unreadable", "unreadable");
    addCount(text, tally.unlisted, "NEW", "NEW");
    addCount(text, tally.badLines, "bad line", "bad lines");
    addCount(text, tally.listingsNotChecked, "listing not checked", "listings not checked");
    return text;
}

// The check's own thread: finds the listings, measures them for the bar,
// checks each in turn and tells the window everything through the relay.
struct CheckSession final : CheckSink {
    explicit CheckSession(CheckDialog& owner) : dialog(owner), relay(owner.relay_) {}

    static void run(void* context) {
        CheckSession session(*static_cast<CheckDialog*>(context));
        session.runAll();
    }

    void runAll() {
        std::vector<std::string> listings;
        std::vector<std::string> problems;
        for (const std::string& path : dialog.paths_) findListings(path, listings, problems);

        CheckEvent plan;
        plan.kind = CheckEvent::Kind::planned;
        plan.bytesKnown = true;
        for (const std::string& listing : listings) {
            const ListingSurvey survey = surveyListing(listing.c_str(), CheckDialog::sizedRecords);
            plan.count += survey.records;
            plan.bytes += survey.bytes;
            plan.bytesKnown = plan.bytesKnown && survey.bytesKnown;
        }
        relay.post(plan);
        for (const std::string& problem : problems)
            post(CheckEvent::Kind::row, RowKind::listingError, problem);

        for (const std::string& listing : listings) {
            listingShown = shown(listing);
            if (listings.size() > 1)
                post(CheckEvent::Kind::listingStarted, RowKind::listing, listingShown);
            badLines = 0;
            CheckRequest request;
            request.listing = listing.c_str();
            request.reportUnlisted = dialog.reportNew_;
            request.sink = this;
            // Large, and the window's checks run one at a time, on this thread.
            static CheckStateWithRoom<> state;
            const CheckResult result = dialog.runner_(state, request);
            relay.setBytes(0);
            if (result.end != CheckEnd::checked) {
                text = listingShown + ": " + listingProblem(result);
                post(CheckEvent::Kind::row, RowKind::listingError, text);
            } else {
                const CheckNotes notes = checkNotes(result);
                for (std::size_t i = 0; i < notes.count; ++i) {
                    text = listingShown + ": " + notes.text[i];
                    post(CheckEvent::Kind::row, RowKind::note, text);
                }
            }
            const std::uint64_t hidden =
                badLines > CheckDialog::shownBadLines ? badLines - CheckDialog::shownBadLines : 0;
            post(CheckEvent::Kind::listingEnded, RowKind::ok, {}, result.counts.bytes, hidden);
        }
        post(CheckEvent::Kind::finished);
    }

    void post(CheckEvent::Kind kind, RowKind row = RowKind::ok, std::string_view shownText = {},
              std::uint64_t bytes = 0, std::uint64_t count = 0) {
        CheckEvent event;
        event.kind = kind;
        event.row = row;
        event.text = shownText;
        event.bytes = bytes;
        event.count = count;
        relay.post(event);
    }

    // A directory stands for its listings, in the algorithms' order; anything
    // else is taken for a listing, and the check says what is wrong with it.
    void findListings(const std::string& path, std::vector<std::string>& listings,
                      std::vector<std::string>& problems) {
        if (path.empty()) return;
        // "-" would be standard input to the check.
        if (path == "-") {
            listings.push_back(std::string(".") + platform::pathSeparator + "-");
            return;
        }
        const platform::DirectoryHandle directory = platform::calls.openDirectory(path.c_str());
        if (directory == platform::invalidDirectory) {
            listings.push_back(path);
            return;
        }
        platform::calls.closeDirectory(directory);
        std::string base = path;
        if (!isPathSeparator(base.back())) base += platform::pathSeparator;
        bool found = false;
        for (const AlgorithmEntry& entry : algorithmTable) {
            std::string candidate = base + entry.listingFileName;
            const platform::ReadableFile file = platform::calls.openReadable(candidate.c_str());
            if (file.file == platform::invalidFile) continue;
            platform::calls.closeFile(file.file);
            listings.push_back(std::move(candidate));
            found = true;
        }
        if (!found) problems.push_back(shown(path) + ": no kelvask listing in this directory");
    }

    void recordChecked(const RecordResult& result) override {
        text = shown(result.name);
        post(CheckEvent::Kind::row, rowKindOf(result.state), text, result.size);
    }

    void formatError(std::uint64_t line, const char* message) override {
        if (++badLines > CheckDialog::shownBadLines) return;
        char number[32];
        std::snprintf(number, sizeof number, "line %" PRIu64 ": ", line);
        text = number;
        text += message;
        post(CheckEvent::Kind::row, RowKind::badLine, text);
    }

    void working(std::uint64_t bytesDigested) override { relay.setBytes(bytesDigested); }

    CheckDialog& dialog;
    CheckRelay& relay;
    std::string listingShown;
    std::string text;
    std::uint64_t badLines = 0;
};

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
        subject_ = shown(lastComponent(paths_.front()));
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
    delivered_ = false;
    exitStatus_ = 1;
    checking_ = true;
    controls_.rowsReset();
    controls_.setChecking(true);
    controls_.setProgress(0);
    setTitle("Checking...");
    controls_.setStatus("Reading the listing...");
    startTick_ = platform::calls.tickCount();
    if (!platform::calls.startThread(CheckSession::run, this, nullptr)) {
        // Without this the window would wait for a check that never runs.
        rows_.append(RowKind::listingError, "The check could not be started.");
        ++tally_.listingsNotChecked;
        controls_.rowsAppended(0, 1);
        finish();
    }
}

void CheckDialog::deliverResults() {
    const bool ending = relay_.finishPosted();
    const std::uint32_t now = platform::calls.tickCount();
    if (!ending && delivered_ && now - lastBatchTick_ < batchIntervalMs) {
        controls_.scheduleResults(batchIntervalMs - (now - lastBatchTick_));
        return;
    }
    const std::size_t firstShown = rows_.shownCount();
    bool finished = false;
    relay_.take([&](const CheckEvent& event) {
        if (event.kind == CheckEvent::Kind::finished) finished = true;
        handle(event);
    });
    const std::size_t added = rows_.shownCount() - firstShown;
    if (added != 0) controls_.rowsAppended(firstShown, added);
    delivered_ = true;
    lastBatchTick_ = platform::calls.tickCount();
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
    const std::string rate = formatBytes(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
    // Totals where the listing could be counted beforehand.
    const std::string files = recordsPlanned_ != 0 ? " of " + std::to_string(recordsPlanned_) : "";
    const std::string ofBytes =
        bytesKnown_ ? " of " + formatBytes(static_cast<double>(bytesPlanned_)) : "";
    std::snprintf(text, sizeof text, "%" PRIu64 "%s files, %s%s, %.1f s, %s/s", filesDone_,
                  files.c_str(), formatBytes(static_cast<double>(bytes)).c_str(), ofBytes.c_str(),
                  seconds, rate.c_str());
    controls_.setStatus(text);
}

void CheckDialog::finish() {
    checking_ = false;
    relay_.clearFinish();
    elapsedMs_ = platform::calls.tickCount() - startTick_;
    exitStatus_ = tally_.allOk() ? 0 : 1;
    const std::string verdict = verdictText(tally_);
    setTitle(verdict.c_str());

    const double seconds = elapsedMs_ / 1000.0;
    const std::uint64_t bytes = bytesDone_;
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %s, %s, checked in %.2f s (%s/s): ", filesDone_,
                  filesDone_ == 1 ? "file" : "files",
                  formatBytes(static_cast<double>(bytes)).c_str(), seconds,
                  formatBytes(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0).c_str());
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

void DeferredControls::attach(CheckControls& window, const CheckDialog& logic) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        window_ = &window;
        wake = wakeWanted_;
    }
    window.setTitle(title_.c_str());
    window.setStatus(status_.c_str());
    window.setProgress(progress_);
    window.setProblemsOnlyChecked(problemsOnly_);
    window.setReportNewChecked(reportNew_);
    window.setChecking(checking_);
    // Rows and results that came meanwhile wait in the logic and the relay.
    if (logic.rows().shownCount() != 0) window.rowsReset();
    if (wake) window.wakeForResults();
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

void DeferredControls::setProgress(int permyriad) {
    if (window_ != nullptr)
        window_->setProgress(permyriad);
    else
        progress_ = permyriad;
}

void DeferredControls::rowsReset() {
    if (window_ != nullptr) window_->rowsReset();
}

void DeferredControls::rowsAppended(std::size_t first, std::size_t count) {
    if (window_ != nullptr) window_->rowsAppended(first, count);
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

std::vector<std::size_t> DeferredControls::selectedRows() {
    return window_ != nullptr ? window_->selectedRows() : std::vector<std::size_t>();
}

void DeferredControls::copyToClipboard(const std::string& text) {
    if (window_ != nullptr) window_->copyToClipboard(text);
}

bool DeferredControls::chooseListings(std::vector<std::string>& paths) {
    return window_ != nullptr && window_->chooseListings(paths);
}

void DeferredControls::wakeForResults() {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr)
        window_->wakeForResults();
    else
        wakeWanted_ = true;
}

void DeferredControls::scheduleResults(std::uint32_t milliseconds) {
    if (window_ != nullptr) window_->scheduleResults(milliseconds);
}

void DeferredControls::endDialog(int exitStatus) {
    if (window_ != nullptr) window_->endDialog(exitStatus);
}

}  // namespace kelvask

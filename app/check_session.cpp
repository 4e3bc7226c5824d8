/*
 * Runs one check job on a thread of its own. runAll first expands each path into CheckSteps
 * (listings, or tree directories that could not be entered), then surveys the listings into a
 * records-and-bytes plan, then checks each listing through the engine with the session as its
 * sink. Everything reaches the window only as CheckEvents posted to the relay, with a finished
 * event last. recordChecked, formatError and working are called back during engine->check, and
 * they share text_ and badLinesShown_ with runAll on the check's thread. The destructor joins only
 * a thread that start reported as started.
 */
#include "app/check_session.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/check_tree.h"
#include "app/listing_survey.h"
#include "app/shown_text.h"
#include "core/algorithms/algorithm_table.h"
#include "core/check/open_failure.h"

namespace kelvask {
namespace {

// An index not below the table's count becomes noAlgorithm, which CheckRows::detailText then
// leaves unnamed.
std::uint8_t algorithmNumber(const AlgorithmEntry* entry) {
    const std::size_t index = algorithmIndex(entry);
    return index < everyAlgorithmCount ? static_cast<std::uint8_t>(index) : noAlgorithm;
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
    // A value outside the enum is shown as unreadable.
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
            // With no ';', find gives npos and the whole text is kept. "x; use -a" becomes "x".
            problem = problem.substr(0, problem.find(';'));
            std::string text(problem);
            // The separator is added only after the reader's words, so an empty problem leaves the
            // advice alone.
            text += text.empty() ? "" : "; ";
            text += "the file's name must tell which (such as SUMS.md5 or SUMS.sha1)";
            return text;
        }
        case CheckEnd::algorithmUnsupported:
        case CheckEnd::notChecksumFile:
            return result.problem;
        case CheckEnd::directoryNotRead:
            return "its directory cannot be read to find files without a record";
    }
    return "not checked";
}

// A directory stands for the listings of its whole tree, each directory's in
// the algorithms' order, and for the directories of it that could not be
// entered; anything else is taken for a listing, and the check says what is
// wrong with it. A directory with listings of its own alone gives them as a
// listing named gives itself.
void findListings(const std::string& path, bool severalPaths, TreeWalk& walk,
                  std::vector<CheckStep>& steps, std::vector<std::string>& problems) {
    // An empty path is dropped silently, giving neither a step nor a problem row.
    if (path.empty()) return;
    // "-" would be standard input to the check.
    if (path == "-") {
        // Prefixing the current directory makes the check open a file named "-".
        steps.push_back({std::string(".") + platform::pathSeparator + "-"});
        return;
    }
    std::vector<TreeEntry> found;
    // A path that does not open as a directory becomes one listing step, and the check's own
    // result says what is wrong with it.
    if (!findTreeListings(walk, path, found)) {
        steps.push_back({path});
        return;
    }
    // Header rows are used only when something lies below the root or a directory was not entered;
    // a directory with root listings alone gives plain steps.
    const bool tree = std::any_of(found.begin(), found.end(), [](const TreeEntry& entry) {
        return !entry.inRoot || !entry.problem.empty();
    });
    if (found.empty()) {
        problems.push_back(displayName(path) + ": no kelvask listing in this directory");
        return;
    }
    for (TreeEntry& entry : found) {
        CheckStep step{std::move(entry.path)};
        if (!tree) {
            steps.push_back(std::move(step));
            continue;
        }
        // Each group named from the directory opened, where it alone was.
        const std::string_view below = std::string_view(step.listing).substr(entry.below);
        // With several paths, or when below is empty, the full path is shown so groups stay
        // distinct. Root "d" with listing "d/sub/kelvask.md5" otherwise shows "sub/kelvask.md5".
        step.shown = displayName(severalPaths || below.empty() ? step.listing : below);
        step.header = true;
        if (!entry.problem.empty()) {
            step.shown += ": not checked: " + entry.problem;
            // An empty listing marks this step for runAll as a directoryError row and keeps it out
            // of the listing count and the survey.
            step.listing.clear();
        }
        steps.push_back(std::move(step));
    }
}

}  // namespace

CheckSession::~CheckSession() {
    // The destructor joins only when startThread succeeded, so a session whose start failed does
    // not block.
    if (started_) platform::calls.joinThread(thread_);
}

bool CheckSession::start() {
    // run gets this session as its argument, so the session must outlive the thread; the
    // destructor's join ensures that.
    started_ = platform::calls.startThread(run, this, &thread_);
    return started_;
}

void CheckSession::run(void* session) {
    static_cast<CheckSession*>(session)->runAll();
}

void CheckSession::runAll() {
    std::vector<CheckStep> steps;
    std::vector<std::string> problems;
    {
        // The names a tree's walk has still to enter; untouched until used.
        const auto room = std::make_unique_for_overwrite<TreeRoom<std::size_t{8} << 20>>();
        // The walk uses room's buffer. Both die in reverse order when this block closes, before
        // any listing is surveyed or checked.
        const auto walk = std::make_unique<TreeWalk>(room->room());
        for (const std::string& path : job_.paths)
            findListings(path, job_.paths.size() > 1, *walk, steps, problems);
    }
    // Only steps with a listing count. The count decides both the listing rows and whether workers
    // are kept between checks.
    const std::size_t listings = static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const CheckStep& step) { return !step.listing.empty(); }));

    CheckEvent plan;
    plan.kind = CheckEvent::Kind::planned;
    // bytesKnown starts true and is ANDed with each survey, so one listing of unknown size makes
    // the whole plan's bytes unknown. With no listings it stays true, with zero bytes.
    plan.plan.bytesKnown = true;
    for (const CheckStep& step : steps) {
        if (step.listing.empty()) continue;
        const ListingSurvey survey = job_.engine->survey(step.listing.c_str(), sizedRecords);
        plan.plan.records += survey.records;
        plan.plan.bytes += survey.bytes;
        plan.plan.bytesKnown = plan.plan.bytesKnown && survey.bytesKnown;
    }
    // The plan goes out before any row, including the rows for paths that held no listing.
    relay_.post(plan);
    for (const std::string& problem : problems)
        post(CheckEvent::Kind::row, RowKind::listingError, problem);

    // Workers are kept only for a run of several listings, and are released after the last one.
    job_.engine->keepWorkers(listings > 1);
    for (const CheckStep& step : steps) {
        if (step.listing.empty()) {
            post(CheckEvent::Kind::row, RowKind::directoryError, step.shown);
            continue;
        }
        const std::string& listing = step.listing;
        // listingShown_ prefixes this listing's error and note rows.
        listingShown_ = step.header ? step.shown : displayName(listing);
        // A lone listing named directly gets no listing row of its own.
        if (step.header || listings > 1)
            post(CheckEvent::Kind::listingStarted, RowKind::listing, listingShown_);
        // The count resets per listing, so the shownBadLines cap applies to each listing
        // separately.
        badLinesShown_ = 0;
        CheckRequest request;
        request.listing = listing.c_str();
        request.reportUnlisted = job_.reportNew;
        request.sink = this;
        const CheckResult result = job_.engine->check(request);
        // The relay's byte count is zeroed so that the next listing's progress starts fresh.
        relay_.setBytes(0);
        if (result.end != CheckEnd::checked) {
            text_ = listingShown_ + ": " + listingProblem(result);
            post(CheckEvent::Kind::row, RowKind::listingError, text_);
        } else {
            const CheckNotes notes = checkNotes(result);
            for (std::size_t i = 0; i < notes.count; ++i) {
                text_ = listingShown_ + ": " + notes.text[i];
                post(CheckEvent::Kind::row, RowKind::note, text_);
            }
        }
        // Bad lines beyond those shown are summed up in one row. For example, 1500 with 1000 shown
        // gives "... and 500 more bad lines".
        if (result.counts.formatErrors > badLinesShown_) {
            const std::uint64_t more = result.counts.formatErrors - badLinesShown_;
            text_ = "... and " + std::to_string(more) + " more bad lines";
            post(CheckEvent::Kind::row, RowKind::badLine, text_);
        }
        CheckEvent ended;
        ended.kind = CheckEvent::Kind::listingEnded;
        ended.counts = result.counts;
        // The algorithm the check worked out is posted as its table index, or noAlgorithm.
        ended.algorithm = algorithmNumber(result.guessed);
        relay_.post(ended);
    }
    job_.engine->keepWorkers(false);
    // The finished event is posted after every step, whatever the steps' outcomes.
    post(CheckEvent::Kind::finished);
}

void CheckSession::post(CheckEvent::Kind kind, RowKind row, std::string_view shownText) {
    CheckEvent event;
    event.kind = kind;
    event.row = row;
    event.text = shownText;
    relay_.post(event);
}

void CheckSession::recordChecked(const RecordResult& result) {
    // text_ is rebuilt for every record, and the event's text points into it.
    text_ = displayName(result.name);
    CheckEvent event;
    event.kind = CheckEvent::Kind::row;
    event.row = rowKindOf(result.state);
    event.text = text_;
    event.algorithm = algorithmNumber(result.entry);
    // An OK row keeps no detail (see CheckRows::append).
    if (result.state != RecordState::ok) {
        // cause is set only when the engine gave one; expected and found are always passed for a
        // row that is not OK.
        if (result.cause != nullptr) event.detail.cause = result.cause;
        event.detail.expected = result.expected;
        event.detail.found = result.found;
    }
    relay_.post(event);
}

void CheckSession::formatError(std::uint64_t line, const char* message) {
    // Once shownBadLines rows are posted for this listing, further bad lines only count in
    // result.counts.formatErrors, which runAll sums up afterwards.
    if (badLinesShown_ == shownBadLines) return;
    ++badLinesShown_;
    char number[32];
    std::snprintf(number, sizeof number, "line %" PRIu64 ": ", line);
    text_ = number;
    text_ += message;
    post(CheckEvent::Kind::row, RowKind::badLine, text_);
}

void CheckSession::working(std::uint64_t bytesDigested) {
    relay_.setBytes(bytesDigested);
}

}  // namespace kelvask

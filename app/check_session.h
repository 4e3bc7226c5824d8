#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check_relay.h"
#include "app/listing_survey.h"
#include "core/check/listing_check.h"
#include "core/listing/listing_reader.h"
#include "platform/platform.h"

namespace kelvask {

// What a window's checks run on: the core's check engine, or a test's
// stand-in. One check at a time, on the check's thread.
class CheckEngine {
  public:
    virtual CheckResult check(const CheckRequest& request) = 0;
    // What a listing has ahead of it, for the bar (see surveyListing).
    virtual ListingSurvey survey(const char* listing, std::uint64_t sizeLimit) = 0;
    // Between checks: many in a row ahead, or none.
    virtual void keepWorkers(bool keep) { (void)keep; }

  protected:
    ~CheckEngine() = default;
};

// The core's engine with all it holds: the check's state (several MB, most
// of it touched only as a check needs it) and the survey's reader. The
// programs keep one in static storage for their window.
class CoreCheckEngine final : public CheckEngine {
  public:
    CheckResult check(const CheckRequest& request) override { return runCheck(state_, request); }
    ListingSurvey survey(const char* listing, std::uint64_t sizeLimit) override {
        return surveyListing(reader_, listing, sizeLimit);
    }
    void keepWorkers(bool keep) override { state_.keepWorkers(keep); }

  private:
    CheckStateWithRoom<> state_;
    ListingReader reader_;
};

// What one check of the window covers, copied as it starts: the check's
// thread reads its own copy, never the window's state.
struct CheckJob {
    std::vector<std::string> paths;  // listings, or directories for their trees' listings
    bool reportNew = false;
    CheckEngine* engine = nullptr;
};

// One step of a check: a listing, under a row of its own when `header`
// (a tree's, named by `shown`), or a directory of a tree that was not
// entered (no listing), `shown` its row.
struct CheckStep {
    std::string listing;
    std::string shown = {};
    bool header = false;
};

// One check on a thread of its own: finds the listings (a directory gives
// the kelvask.* listings of its tree), measures them for the bar, checks each in turn and
// tells the window everything through the relay, a finished event last. It
// touches nothing else of the window's.
//
// The thread is joined when the session goes. Its owner keeps the session,
// and the relay, until then; the programs end the process under a check
// still running instead (see their main), which is safe because the check
// only reads.
class CheckSession final : private CheckSink {
  public:
    // Bad lines shown for one listing; the rest are counted. A binary file
    // taken for a listing would otherwise give a row for every line.
    static constexpr std::uint64_t shownBadLines = 1000;
    // Listings of up to this many records have their files' sizes looked up
    // before the check, so that the bar can follow the bytes: a few large
    // downloads move it too. Larger ones go by files, sparing an extra
    // opening of each file.
    static constexpr std::uint64_t sizedRecords = 64;

    CheckSession(CheckJob job, CheckRelay& relay) : job_(std::move(job)), relay_(relay) {}
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    // Starts the thread; false if it could not be, and then nothing is posted.
    bool start();

  private:
    static void run(void* session);
    void runAll();
    void post(CheckEvent::Kind kind, RowKind row = RowKind::ok, std::string_view shownText = {});

    void recordChecked(const RecordResult& result) override;
    void formatError(std::uint64_t line, const char* message) override;
    void working(std::uint64_t bytesDigested) override;

    const CheckJob job_;
    CheckRelay& relay_;
    platform::ThreadHandle thread_{};
    bool started_ = false;

    // The check's thread only.
    std::string listingShown_;
    std::string text_;
    std::uint64_t badLinesShown_ = 0;  // of the listing being checked
};

}  // namespace kelvask

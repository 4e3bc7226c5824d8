#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check_relay.h"
#include "core/check/listing_check.h"
#include "platform/platform.h"

namespace kelvask {

// Checks one listing: the engine, or a test's stand-in for it.
using CheckRunner = CheckResult (*)(const CheckRequest& request);
// The engine's check; the window's only way to it.
CheckResult runEngineCheck(const CheckRequest& request);

// What one check of the window covers, copied as it starts: the check's
// thread reads its own copy, never the window's state.
struct CheckJob {
    std::vector<std::string> paths;  // listings, or directories for their listings
    bool reportNew = false;
    CheckRunner runner = runEngineCheck;
};

// One check on a thread of its own: finds the listings (a directory gives
// its kelvask.* listings), measures them for the bar, checks each in turn and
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

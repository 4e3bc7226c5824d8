/*
 * Gives the scan tests a fixture that makes a fresh temporary directory, fills a ScanRequest from
 * its own fields and calls runScan directly, collecting the progress lines in a CollectingSink.
 * PlatformGuard fixes the local time so every listing starts with the same 77-byte header, and it
 * puts the native platform calls back when the fixture ends, so a test may replace any entry of
 * platform::calls. Expected listings are built from the digest oracles, in the order the scan's
 * "adding..." lines report. WaitingFifoWriter parks a thread in a FIFO open so that a test can see
 * whether anything opened that FIFO for reading.
 */
#pragma once

// A scan run by a direct call against a real directory of its own, as the
// scan tests drive it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collecting_sink.h"
#include "core/algorithms/algorithm_table.h"
#include "core/scan/scan_worker.h"
#include "digest_oracles.h"
#include "digest_test_support.h"
#include "file_contents.h"
#include "platform/platform.h"

namespace kelvask::test {

namespace fs = std::filesystem;

// The header a listing starts with when localTime gives the time PlatformGuard sets: four
// CRLF-ended lines of 4, 43, 26 and 4 bytes, 77 in all.
inline const char* const header20040203 =
    "//\r\n// This file was created by kelvask v1.50\r\n// (02/03/2004 09:05:07)\r\n//\r\n";

// Tests swap platform calls; this puts the native ones back whatever happens.
struct PlatformGuard {
    // A fixed local time makes formatListingHeader produce the same header on every run.
    PlatformGuard() {
        platform::calls.localTime = [] { return platform::LocalTime{2004, 2, 3, 9, 5, 7}; };
    }
    // Assigns the whole table back, so every call a test replaced, localTime included, is native
    // again once the guard is destroyed.
    ~PlatformGuard() { platform::calls = platform::nativeCalls; }
};

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the pattern must sit in a writable array;
        // ASSERT_NE ends SetUp if it fails.
        char pattern[] = "/tmp/kelvask-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // remove_all also takes any listing, FIFO, socket or link a test left behind.
    void TearDown() override { fs::remove_all(dir); }

    // Copies the fixture's fields into the shared request, so a test sets limits, workers or
    // fullPath before it calls this; an empty directory means the test's own.
    CollectingSink& scan(const std::string& suffix = "crc32", const std::string& directory = {}) {
        ScanRequest& request = requestStorage;
        EXPECT_TRUE(
            setWorkingDirectory(request, (directory.empty() ? dir.string() : directory).c_str()));
        request.entry = &test::entryFor(suffix);
        request.fullPathOption = &fullPath;
        request.progress = &sink;
        request.limits = limits;
        request.workers = workers;
        request.heldDirectory = heldDirectory;
        runScan(scanState, request);
        // The sink counts every finish it sees, so a test that scans twice must reset sink in
        // between or this finds 2.
        EXPECT_EQ(sink.finished, 1);
        return sink;
    }

    static std::string oracle(const std::string& suffix, const std::string& content) {
        const AlgorithmEntry& entry = test::entryFor(suffix);
        // The oracle takes the algorithm's index, found by pointer difference from the table's
        // start, so entryFor must return an element of algorithmTable.
        return test::oracleDigest(static_cast<int>(&entry - algorithmTable.data()), content);
    }

    std::string record(const std::string& name, const std::string& content,
                       const std::string& suffix = "crc32") {
        // A name line and a digest line, each ending in CRLF: for crc32, "a" over "abc" is 3 + 8 +
        // 2 = 13 bytes.
        return name + "\r\n" + oracle(suffix, content) + "\r\n";
    }

    // Records in the order the scan met the files, from its "adding..." lines.
    std::string recordsInLogOrder(const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::string& suffix = "crc32") {
        std::string out;
        for (const std::string& line : sink.lines) {
            // rfind at position 0 tests for the prefix; substr(9) then drops the nine characters
            // of "adding..." to leave the name.
            if (line.rfind("adding...", 0) != 0) continue;
            const std::string name = line.substr(9);
            for (const auto& [fileName, content] : files) {
                // Every matching entry adds a record, so a name that appears twice in files yields
                // two records.
                if (fileName == name) out += record(name, content, suffix);
            }
        }
        return out;
    }

    bool logged(const std::string& line) const {
        return std::find(sink.lines.begin(), sink.lines.end(), line) != sink.lines.end();
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    fs::path dir;
    PlatformGuard platformGuard;
    CollectingSink sink;
    // Shared with the running scan through the request; a test may change it while the scan is
    // still going.
    std::atomic<std::uint32_t> fullPath{0};
    DigestLimits limits;
    unsigned workers = 0;  // one per processor, as the programs run
    platform::DirectoryHandle heldDirectory = platform::invalidDirectory;
    // Static, so these outlive each test; any request field scan() does not set keeps whatever the
    // previous scan left in it.
    static inline ScanRequest requestStorage;
    static inline ScanState scanState;
};

// A writer waiting in open() on a FIFO until someone opens it for reading:
// released() shows whether anybody did. Let go when destroyed.
class WaitingFifoWriter {
  public:
    explicit WaitingFifoWriter(fs::path fifo) : fifo_(std::move(fifo)) {
        // The thread records its kernel thread id first so that waiting() can find it under /proc,
        // then blocks in open until a reader appears.
        thread_ = std::thread([this] {
            threadId_ = static_cast<pid_t>(syscall(SYS_gettid));
            const int fd = open(fifo_.c_str(), O_WRONLY);
            // Set once open returns, whether or not it succeeded.
            released_ = true;
            if (fd >= 0) close(fd);
        });
        // Only once the writer waits does an open by someone else show.
        for (int i = 0; i < 500 && !waiting(); ++i) {
            // Polls for at most about one second (500 × 2 ms); if the thread never shows as
            // waiting, the constructor goes on anyway.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~WaitingFifoWriter() {
        // The non-blocking read open releases the writer; it has to come before join, which would
        // otherwise wait on a writer nobody frees.
        const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        // Closed only after the writer's open has returned.
        if (reader >= 0) close(reader);
    }
    bool released() const { return released_; }

  private:
    bool waiting() const {
        if (threadId_ == 0) return false;
        std::ifstream wchan("/proc/self/task/" + std::to_string(threadId_.load()) + "/wchan");
        std::string where;
        wchan >> where;
        // On Linux, wchan names the kernel function a thread sleeps in, and a writer blocked
        // opening a FIFO shows wait_for_partner; any other value, or an unreadable file, counts as
        // not waiting.
        return where == "wait_for_partner";
    }

    fs::path fifo_;
    // Atomic because the thread writes it while the constructor polls it.
    std::atomic<pid_t> threadId_{0};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace kelvask::test

/*
 * Reads one file on its own thread to make one or several digests, and passes its progress and end
 * to the UI thread through DigestRelay. The digest thread posts a report once the file is open and
 * again at the end. It sets the byte count through the window callback and once more at the end.
 * Each of these tells the hand-off that something was added.
 */
#include "app/digest_session.h"

#include <algorithm>
#include <memory>

#include "core/check/listing_check.h"
#include "core/check/open_failure.h"
#include "core/pipeline/input_digest.h"
#include "core/pipeline/multi_digest.h"
#include "digest/invariant.h"

namespace kelvask {

void DigestRelay::post(const DigestReport& report) {
    std::lock_guard lock(mutex_);
    report_ = report;
    handOff_.added(report.ended);
}

void DigestRelay::setBytes(std::uint64_t bytes) {
    bytes_.store(bytes, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    handOff_.added(false);
}

DigestSession::DigestSession(std::string path, std::vector<const AlgorithmEntry*> entries,
                             WindowWake& window)
    : path_(std::move(path)), entries_(std::move(entries)), relay_(window) {
    KELVASK_INVARIANT(!entries_.empty() && entries_.size() <= maxSessionDigests,
                      "a report has room for each digest of the session");
}

bool DigestSession::makes(const AlgorithmEntry& entry) const {
    // Entries are matched by address, not by content.
    return std::find(entries_.begin(), entries_.end(), &entry) != entries_.end();
}

DigestSession::~DigestSession() {
    if (!started_) return;
    // Asks the digest to give up at its next window, so the join below does not wait for the whole
    // file.
    stop();
    platform::calls.joinThread(thread_);
}

bool DigestSession::start() {
    started_ = platform::calls.startThread(run, this, &thread_);
    return started_;
}

void DigestSession::run(void* session) {
    static_cast<DigestSession*>(session)->digest();
}

void DigestSession::windowDone(void* session) {
    auto& self = *static_cast<DigestSession*>(session);
    // Passed to the digest as its window callback; forwards the session's own count to the relay.
    self.relay_.setBytes(self.bytes_.load(std::memory_order_relaxed));
}

void DigestSession::digest() {
    DigestReport report;
    // As `kelvask-cli digest` opens the file it is given.
    const platform::DirectoryEntry named{platform::EntryKind::file, ""};
    const platform::InputFile input =
        platform::calls.openInput(platform::invalidDirectory, named, path_.c_str());
    // A file that will not open ends the session at once, with the open failure as its cause and
    // no bytes set.
    if (input.file == platform::invalidFile) {
        report.ended = true;
        report.cause = openFailureText(input.failure);
        relay_.post(report);
        return;
    }
    report.opened = true;
    report.size = input.size;
    // Posted before reading, so the window can show the size while the digest runs.
    relay_.post(report);

    DigestControl control;
    control.stop = &stop_;
    control.windowDone = windowDone;
    control.context = this;
    control.bytesDigested = &bytes_;
    // The one file the user waits on: a digest that splits into parts takes
    // every processor.
    control.threads = static_cast<unsigned>(std::max(platform::calls.processorCount(), 1));
    DigestWords words[maxSessionDigests]{};
    bool digested = false;
    // A megabyte and more either way: too large for the stack of every thread.
    if (entries_.size() == 1) {
        const auto workspace = std::make_unique<DigestWorkspace>();
        digested = digestInput(*workspace, *entries_[0], input, DigestLimits{}, words[0], control);
    } else {
        const auto workspace = std::make_unique<MultiDigestWorkspace>();
        digested =
            digestInputOnce(*workspace, entries_.data(), entries_.size(), input, words, control);
    }
    platform::calls.closeInput(input);

    report.ended = true;
    // Checked before the result, so a stop that came late reports as stopped even if the digest
    // finished.
    if (stopping()) {
        report.stopped = true;
    } else if (digested) {
        report.digested = true;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            entries_[i]->renderDigest(words[i], report.texts[i]);
    } else {
        report.cause = "changed while it was read, or could not be read whole";
    }
    // The final count goes in before the ended report, so it is in place when that report is
    // delivered.
    relay_.setBytes(bytes_.load(std::memory_order_relaxed));
    relay_.post(report);
}

}  // namespace kelvask

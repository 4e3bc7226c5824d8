#include "app/digest_session.h"

#include <memory>

#include "core/check/listing_check.h"
#include "core/check/open_failure.h"
#include "core/pipeline/input_digest.h"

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

DigestSession::~DigestSession() {
    if (!started_) return;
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
    self.relay_.setBytes(self.bytes_.load(std::memory_order_relaxed));
}

void DigestSession::digest() {
    DigestReport report;
    // As `kelvask-cli digest` opens the file it is given.
    const platform::DirectoryEntry named{platform::EntryKind::file, ""};
    const platform::InputFile input =
        platform::calls.openInput(platform::invalidDirectory, named, path_.c_str());
    if (input.file == platform::invalidFile) {
        report.ended = true;
        report.cause = openFailureText(input.failure);
        relay_.post(report);
        return;
    }
    report.opened = true;
    report.size = input.size;
    relay_.post(report);

    // A megabyte and more: too large for the stack of every thread.
    const auto workspace = std::make_unique<DigestWorkspace>();
    DigestControl control;
    control.stop = &stop_;
    control.windowDone = windowDone;
    control.context = this;
    control.bytesDigested = &bytes_;
    DigestWords words{};
    const bool digested = digestInput(*workspace, entry_, input, DigestLimits{}, words, control);
    platform::calls.closeInput(input);

    report.ended = true;
    if (stopping()) {
        report.stopped = true;
    } else if (digested) {
        report.digested = true;
        entry_.renderDigest(words, report.text);
    } else {
        report.cause = "changed while it was read, or could not be read whole";
    }
    relay_.setBytes(bytes_.load(std::memory_order_relaxed));
    relay_.post(report);
}

}  // namespace kelvask

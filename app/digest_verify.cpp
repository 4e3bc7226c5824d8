#include "app/digest_verify.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/check_ids.h"
#include "app/shown_text.h"
#include "core/algorithms/algorithm_names.h"
#include "core/listing/line_forms.h"
#include "core/listing/listing_reader.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// A checksum line's name in coreutils' escaping, as the file has it.
std::string unescaped(std::string_view name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char next = name[++i];
            text += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            text += name[i];
        }
    }
    return text;
}

// The last part of a path, whichever separator wrote it.
std::string_view lastPart(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

const AlgorithmEntry& likeliest() {
    return *findAlgorithm("sha256");
}

std::string lowercase(std::string_view hex) {
    std::string text(hex);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return text;
}

}  // namespace

EnteredDigest readEnteredDigest(std::string_view text) {
    EnteredDigest entered;
    text = trimmed(text);
    // A whole line of a checksum file, as a page or a sums file gives it.
    FormRecord record;
    const auto scratch = std::make_unique<PendingRecord>();
    std::string digits;
    std::string_view prefix;
    bool prefixed = false;
    if (readPastedLine(text, record, *scratch)) {
        // gpg's shape is a page's too: "SHA256: E3B0C442 98FC1C14 ...".
        const bool algorithmNamed = record.tag.empty() && (findAlgorithm(record.name) != nullptr ||
                                                           lackingAlgorithmOfTag(record.name));
        if (algorithmNamed) {
            prefix = record.name;
        } else {
            entered.lineName = record.escaped ? unescaped(record.name) : std::string(record.name);
            prefix = record.tag;
        }
        prefixed = !prefix.empty();
        digits = record.digest;
        text = digits;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        prefix = trimmed(text.substr(0, colon));
        prefixed = true;
        text = trimmed(text.substr(colon + 1));
    }
    if (prefixed) {
        entered.prefix = prefix;
        entered.named = findAlgorithm(prefix);
        if (entered.named == nullptr) {
            entered.kind = EnteredDigest::Kind::notOurs;
            return entered;
        }
    }
    if (text.empty()) return entered;
    // Bytes in spaced groups, as gpg and older certutil print them.
    char grouped[maxFormDigest];
    if (const std::size_t count = bareDigestDigits(text, grouped);
        count != 0 && text.find(' ') != std::string_view::npos) {
        digits.assign(grouped, count);
        text = digits;
    }
    if (!std::all_of(text.begin(), text.end(), isHexDigit)) {
        entered.kind = EnteredDigest::Kind::notHex;
        return entered;
    }
    entered.hex = text;
    for (char& c : entered.hex) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const AlgorithmEntry& entry : everyAlgorithm()) {
        if (entry.digestLength == text.size() &&
            (entered.named == nullptr || entered.named == &entry)) {
            entered.candidates.push_back(&entry);
        }
    }
    if (!entered.candidates.empty()) {
        entered.kind = EnteredDigest::Kind::digest;
    } else if (entered.named != nullptr) {
        entered.kind = EnteredDigest::Kind::lengthNotNamed;
    } else {
        entered.kind = EnteredDigest::Kind::noSuchLength;
    }
    return entered;
}

std::size_t defaultCandidate(const std::vector<const AlgorithmEntry*>& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i]->sumTool != nullptr) return i;
    }
    return 0;
}

DigestVerify::DigestVerify(CheckControls& controls, std::string path, std::string shown)
    : controls_(controls), path_(std::move(path)), shown_(std::move(shown)) {}

// The digest running is stopped and its thread joined with the session.
DigestVerify::~DigestVerify() = default;

void DigestVerify::begin() {
    controls_.setDigestMode(true);
    controls_.setChecking(false);
    controls_.setProgress(0);
    startDigest(likeliest());
    showDetail();
    update();
}

void DigestVerify::entered(std::string_view text) {
    EnteredDigest entered = readEnteredDigest(text);
    if (entered.candidates != entry_.candidates) choiceMade_ = false;
    entry_ = std::move(entered);
    update();
}

void DigestVerify::chosen(std::size_t index) {
    if (entry_.kind != EnteredDigest::Kind::digest || index >= entry_.candidates.size()) return;
    choiceMade_ = true;
    choice_ = index;
    update();
}

void DigestVerify::again() {
    session_.reset();
    found_ = {};
    sizeKnown_ = false;
    controls_.setProgress(0);
    showDetail();
    update();
    // Nothing entered needs one: the likeliest, as at the start.
    if (session_ == nullptr) {
        startDigest(likeliest());
        update();
    }
}

void DigestVerify::deliver() {
    if (session_ == nullptr) return;
    DigestReport report;
    bool taken = false;
    // The session, and the relay with it, may go only once this returns.
    session_->relay().deliver([&](const DigestReport& latest) {
        report = latest;
        taken = true;
    });
    if (!taken) return;
    if (report.opened && !sizeKnown_) {
        sizeKnown_ = true;
        size_ = report.size;
        showDetail();
    }
    if (report.ended) {
        ended(report);
    } else {
        showProgress();
    }
}

void DigestVerify::ended(const DigestReport& report) {
    const AlgorithmEntry& entry = session_->entry();
    session_.reset();
    if (!report.stopped) {
        Found& result = found(entry);
        if (report.digested) {
            result.state = Found::State::digested;
            result.text = report.text;
        } else {
            result.state = Found::State::notRead;
            result.cause = report.cause;
        }
        controls_.setProgress(10000);
        showDetail();
    }
    update();
}

void DigestVerify::update() {
    using Kind = EnteredDigest::Kind;
    matched_ = false;
    const char* verdict = "Awaiting digest";
    RowMark mark = RowMark::none;
    std::string status;
    char text[256];
    const AlgorithmEntry* pending = nullptr;
    std::size_t selected = 0;
    switch (entry_.kind) {
        case Kind::empty:
            status = "Paste or type the digest published for the file.";
            for (const Found& result : found_) {
                if (result.state == Found::State::notRead) status = shown_ + ": " + result.cause;
            }
            break;
        case Kind::notHex:
            status = "Not a digest: hex digits only (0-9, a-f).";
            break;
        case Kind::noSuchLength:
            std::snprintf(text, sizeof text,
                          "%zu hex digits: no algorithm has digests of that length (8, 32, 40, "
                          "64, 96 or 128).",
                          entry_.hex.size());
            status = text;
            break;
        case Kind::lengthNotNamed:
            std::snprintf(text, sizeof text, "%s digests have %zu hex digits, not %zu.",
                          entry_.named->displayName, entry_.named->digestLength, entry_.hex.size());
            status = text;
            break;
        case Kind::notOurs:
            if (const char* lacking = lackingAlgorithmOfTag(entry_.prefix)) {
                status = std::string("unsupported algorithm ") + lacking;
            } else {
                // Appended rather than "\"" + name, which GCC 12 warns of
                // wrongly at -O2 (-Wrestrict).
                status = "\"";
                status += displayName(entry_.prefix);
                status += "\" names no algorithm.";
            }
            break;
        case Kind::digest: {
            const std::vector<const AlgorithmEntry*>& candidates = entry_.candidates;
            const std::size_t first = choiceMade_ ? choice_ : defaultCandidate(candidates);
            selected = first;
            // The user's choice alone; else the likeliest, then the others
            // before a FAILED.
            std::vector<std::size_t> tries{first};
            for (std::size_t i = 0; i < candidates.size() && !choiceMade_; ++i) {
                if (i != first) tries.push_back(i);
            }
            std::vector<const char*> differing;
            const Found* notRead = nullptr;
            for (const std::size_t i : tries) {
                const Found& result = found(*candidates[i]);
                if (result.state == Found::State::notRead) {
                    notRead = &result;
                    break;
                }
                if (result.state == Found::State::none) {
                    pending = candidates[i];
                    break;
                }
                if (result.text == entry_.hex) {
                    matched_ = true;
                    selected = i;
                    break;
                }
                differing.push_back(candidates[i]->displayName);
            }
            if (matched_) {
                verdict = "Digest OK";
                mark = RowMark::ok;
                std::snprintf(text, sizeof text, "The file's %s digest is the one entered.",
                              candidates[selected]->displayName);
                status = text;
            } else if (notRead != nullptr) {
                verdict = "File not read";
                mark = RowMark::error;
                status = shown_ + ": " + notRead->cause;
            } else if (pending != nullptr) {
                verdict = "Digesting...";
            } else {
                verdict = "Digest FAILED";
                mark = RowMark::error;
                if (differing.size() == 1) {
                    std::snprintf(text, sizeof text, "The file's %s digest is not the one entered.",
                                  differing[0]);
                    status = text;
                } else if (differing.size() == 2) {
                    std::snprintf(text, sizeof text,
                                  "Neither the file's %s nor its %s digest is the one entered.",
                                  differing[0], differing[1]);
                    status = text;
                } else {
                    status = "None of the file's ";
                    for (std::size_t i = 0; i < differing.size(); ++i) {
                        if (i != 0) status += i + 1 == differing.size() ? " or " : ", ";
                        status += differing[i];
                    }
                    status += " digests is the one entered.";
                }
            }
            // A line copied for another file of the same page is a slip
            // worth a word, whatever the verdict.
            const bool decided = matched_ || (notRead == nullptr && pending == nullptr);
            if (decided && !entry_.lineName.empty() &&
                lastPart(entry_.lineName) != lastPart(path_)) {
                status += " The line pasted is for ";
                status += displayName(entry_.lineName);
                status += ", not for this file.";
            }
            break;
        }
    }
    showChoice(entry_.candidates, selected);
    showVerdict(verdict, mark);

    // The digest the entry needs, in place of one it does not.
    if (pending != nullptr) {
        if (session_ == nullptr) {
            startDigest(*pending);
            // It could not start: that shows as the file not read.
            if (session_ == nullptr) {
                update();
                return;
            }
        } else if (&session_->entry() != pending) {
            session_->stop();
        }
    }
    // The digest under way has the line while the entry waits for it.
    progressHasLine_ = session_ != nullptr && (pending != nullptr || entry_.kind == Kind::empty);
    if (progressHasLine_) {
        showProgress();
    } else {
        controls_.setStatus(status.c_str());
    }
}

void DigestVerify::startDigest(const AlgorithmEntry& entry) {
    session_ = std::make_unique<DigestSession>(path_, entry, controls_);
    startTick_ = platform::calls.tickCount();
    controls_.setProgress(0);
    if (session_->start()) return;
    session_.reset();
    Found& result = found(entry);
    result.state = Found::State::notRead;
    result.cause = "the digest could not be started";
}

void DigestVerify::showProgress() {
    if (session_ == nullptr || session_->stopping()) return;
    const std::uint64_t bytes = session_->relay().bytes();
    if (sizeKnown_ && size_ > 0) {
        const double fraction =
            std::min(static_cast<double>(bytes) / static_cast<double>(size_), 1.0);
        controls_.setProgress(static_cast<int>(fraction * 9999.0));
    }
    if (!progressHasLine_) return;
    const double seconds = (platform::calls.tickCount() - startTick_) / 1000.0;
    const ByteSize rate = byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
    const std::string ofBytes =
        sizeKnown_ ? std::string(" of ") + byteSize(static_cast<double>(size_)).text : "";
    char text[160];
    std::snprintf(text, sizeof text, "%s of the file: %s%s, %.1f s, %s/s",
                  session_->entry().displayName, byteSize(static_cast<double>(bytes)).text,
                  ofBytes.c_str(), seconds, rate.text);
    controls_.setStatus(text);
}

void DigestVerify::showDetail() {
    std::string text = shown_;
    if (sizeKnown_) {
        char size[64];
        std::snprintf(size, sizeof size, ", %s (%" PRIu64 " bytes)",
                      byteSize(static_cast<double>(size_)).text, size_);
        text += size;
    }
    text += '\n';
    for (std::size_t i = 0; i < found_.size(); ++i) {
        const Found& result = found_[i];
        if (result.state == Found::State::none) continue;
        text += '\n';
        text += algorithmAt(i).displayName;
        text += ": ";
        text += result.state == Found::State::digested ? lowercase(result.text)
                                                       : std::string("not read, ") + result.cause;
    }
    controls_.setDigestDetail(text.c_str());
}

void DigestVerify::showChoice(const std::vector<const AlgorithmEntry*>& shown,
                              std::size_t selected) {
    if (shown == choiceShown_ && selected == selectedShown_) return;
    choiceShown_ = shown;
    selectedShown_ = selected;
    std::vector<const char*> names;
    for (const AlgorithmEntry* entry : shown) names.push_back(entry->displayName);
    controls_.setDigestChoice(names, selected);
}

void DigestVerify::showVerdict(const char* verdict, RowMark mark) {
    const std::string title = std::string(verdict) + " - " + shown_ + " - " KELVASK_CHECK_NAME;
    controls_.setDigestVerdict(mark);
    controls_.setTitle(title.c_str());
}

DigestVerify::Found& DigestVerify::found(const AlgorithmEntry& entry) {
    return found_[algorithmIndex(&entry)];
}

}  // namespace kelvask

/*
 * Reads what the user pastes or types as a digest, then keeps the verify mode's window in step
 * with it and with reads of the file. Each input (entered, chosen, ticked, again) changes state
 * and then calls update(). update() settles the verdict from entry_ and the per-algorithm results
 * in found_, draws the choice, verdict and rows, and starts, stops or keeps a DigestSession.
 * deliver(), on the UI thread, pulls the session's latest report; the final one reaches ended(),
 * which stores results in found_ and runs update() again. begin() must come first, since it puts
 * the controls in digest mode and gives them the tick names.
 */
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

// A row for each algorithm that may be ticked, and one for the entry's own.
static_assert(DIGEST_ROW_COUNT == std::tuple_size_v<AlgorithmTable> + 1);
// One session may be asked for every ticked algorithm and the entry's own at once, so that many
// digests must fit in a single session.
static_assert(DIGEST_ROW_COUNT <= maxSessionDigests);

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isHexDigit(char c) {
    // Setting bit 0x20 maps 'A'..'F' (0x41..0x46) onto 'a'..'f', and no other byte lands in that
    // range, so one test accepts either case.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// A checksum line's name in coreutils' escaping, as the file has it.
std::string unescaped(std::string_view name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash followed by n or r gives a newline or a carriage return, and followed by
        // anything else gives that character, so two backslashes give one. A lone backslash at the
        // end is kept as it is.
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
    // For "dir\sub/a.iso" the last separator is '/', which gives "a.iso". A path with no separator
    // comes back whole.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

const AlgorithmEntry& likeliest() {
    // The result is dereferenced without a check, so the table must hold an entry that
    // findAlgorithm finds by "sha256".
    return *findAlgorithm("sha256");
}

std::string lowercase(std::string_view hex) {
    std::string text(hex);
    for (char& c : text) {
        // found_ keeps hex in uppercase; rows and the detail show it in lowercase, and copy()
        // hands that lowercase text to the clipboard.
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
    // Tries the whole-line forms first. A record without a tag whose name is itself an algorithm
    // name was really a prefix and its digest, so it names no file.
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
        // A sha256sum-style line has no tag, so it carries no prefix and its algorithm is found by
        // length alone.
        prefixed = !prefix.empty();
        digits = record.digest;
        // text now views digits, a string this function owns, so the steps below read the line's
        // digest rather than the whole line.
        text = digits;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits: "sha256: abc" gives the prefix "sha256" and the text "abc".
        prefix = trimmed(text.substr(0, colon));
        prefixed = true;
        text = trimmed(text.substr(colon + 1));
    }
    if (prefixed) {
        entered.prefix = prefix;
        entered.named = findAlgorithm(prefix);
        // An unknown prefix ends the reading here, leaving hex and candidates empty.
        if (entered.named == nullptr) {
            entered.kind = EnteredDigest::Kind::notOurs;
            return entered;
        }
    }
    // A prefix with nothing after it, such as "sha256:", stays Kind::empty, though named is
    // already set.
    if (text.empty()) return entered;
    // Bytes in spaced groups, as gpg and older certutil print them.
    char grouped[maxFormDigest];
    // The grouped digits replace the text only when bareDigestDigits finds some and the text holds
    // a space. Otherwise the text goes on unchanged, and any space left in it fails the hex test
    // below.
    if (const std::size_t count = bareDigestDigits(text, grouped);
        count != 0 && text.find(' ') != std::string_view::npos) {
        digits.assign(grouped, count);
        text = digits;
    }
    if (!std::all_of(text.begin(), text.end(), isHexDigit)) {
        entered.kind = EnteredDigest::Kind::notHex;
        return entered;
    }
    // Uppercased so that it compares directly with the uppercase text stored in Found.
    entered.hex = text;
    for (char& c : entered.hex) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const AlgorithmEntry& entry : everyAlgorithm()) {
        // Only an exact length counts. A named algorithm admits itself alone. Unnamed text admits
        // every entry of that length that is not unlisted, in table order.
        if (entry.digestLength == text.size() &&
            (entered.named != nullptr ? entered.named == &entry : !entry.unlisted)) {
            entered.candidates.push_back(&entry);
        }
    }
    // "BLAKE2b:" before 32 digits is BLAKE2b-128, as b2sum -l 128 writes it.
    // Without a name the families' other lengths are never offered: every
    // even count of digits is one of them, so a digest typed key by key
    // would be judged, and read for, at each.
    if (entered.candidates.empty() && entered.named != nullptr) {
        if (const AlgorithmEntry* member = familyAtLength(*entered.named, text.size()))
            entered.candidates.push_back(member);
    }
    // A name whose length does not fit, for example "sha256:" followed by 40 digits, gives
    // lengthNotNamed. Without a name, the same 40 digits would give a candidate or noSuchLength.
    if (!entered.candidates.empty()) {
        entered.kind = EnteredDigest::Kind::digest;
    } else if (entered.named != nullptr) {
        entered.kind = EnteredDigest::Kind::lengthNotNamed;
    } else {
        entered.kind = EnteredDigest::Kind::noSuchLength;
    }
    return entered;
}

// Returns the index of the first candidate that has a sumTool, else 0. Callers pass only a digest
// entry's list, which is never empty.
std::size_t defaultCandidate(const std::vector<const AlgorithmEntry*>& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i]->sumTool != nullptr) return i;
    }
    return 0;
}

DigestVerify::DigestVerify(CheckControls& controls, std::string path, std::string shown,
                           std::uint32_t ticked)
    : controls_(controls), path_(std::move(path)), shown_(std::move(shown)), ticked_(ticked) {}

// The digest running is stopped and its thread joined with the session.
DigestVerify::~DigestVerify() = default;

// Every table name goes to the controls with the tick bits. The final update() then starts the
// first read.
void DigestVerify::begin() {
    controls_.setDigestMode(true);
    controls_.setChecking(false);
    controls_.setProgress(0);
    std::vector<const char*> names;
    for (const AlgorithmEntry& entry : algorithmTable) names.push_back(entry.displayName);
    controls_.setDigestTicks(names, ticked_);
    showDetail();
    update();
}

void DigestVerify::entered(std::string_view text) {
    EnteredDigest entered = readEnteredDigest(text);
    // Editing a digit keeps the same candidates, and with them the user's pick. A change of
    // length, which changes the list, drops the pick.
    if (entered.candidates != entry_.candidates) choiceMade_ = false;
    entry_ = std::move(entered);
    update();
}

void DigestVerify::chosen(std::size_t index) {
    // Ignored unless the entry is a digest and the index falls within the candidates last given to
    // showChoice.
    if (entry_.kind != EnteredDigest::Kind::digest || index >= entry_.candidates.size()) return;
    choiceMade_ = true;
    choice_ = index;
    update();
}

void DigestVerify::again() {
    // Dropping the session stops its read. With every result back to none, update() asks again for
    // all the digests it needs, SHA-256 included when nothing is ticked or entered.
    session_.reset();
    found_ = {};
    sizeKnown_ = false;
    controls_.setProgress(0);
    showDetail();
    update();
}

void DigestVerify::ticked(std::size_t index, bool on) {
    if (index >= algorithmTable.size()) return;
    const std::uint32_t bit = std::uint32_t{1} << index;
    ticked_ = on ? ticked_ | bit : ticked_ & ~bit;
    update();
}

void DigestVerify::copy(std::size_t row) {
    // Only rows holding a made digest are copied. Rows that are pending or not read have nothing
    // to copy.
    if (row < rowsShown_.size() && rowsShown_[row].made)
        controls_.copyToClipboard(rowsShown_[row].text);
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
    // The relay calls the lambda only when it holds a report, so taken tells whether anything
    // arrived.
    if (!taken) return;
    // The size is kept from the first report that opened the file. again() clears sizeKnown_, so
    // the next read records the size afresh.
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
    // The entries are copied before the reset destroys the session. report.texts is read by the
    // same index, so it follows the session's order of entries.
    const std::vector<const AlgorithmEntry*> entries = session_->entries();
    session_.reset();
    // A stopped read stores nothing, so its algorithms stay none. The update() below then starts
    // them again, along with any pending digest.
    if (!report.stopped) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Found& result = found(*entries[i]);
            if (report.digested) {
                result.state = Found::State::digested;
                result.text = report.texts[i];
            } else {
                result.state = Found::State::notRead;
                result.cause = report.cause;
            }
        }
        // The bar is full only here; showProgress() caps it at 9999.
        controls_.setProgress(10000);
    }
    update();
    showDetail();
}

// Works out the verdict and status from entry_ and found_ alone, then draws them, and only after
// that starts or stops reads.
void DigestVerify::update() {
    using Kind = EnteredDigest::Kind;
    matched_ = false;
    const char* verdict = "Awaiting digest";
    RowMark mark = RowMark::none;
    std::string status;
    char text[256];
    const AlgorithmEntry* pending = nullptr;
    std::size_t selected = 0;
    checkedAgainst_ = nullptr;
    switch (entry_.kind) {
        case Kind::empty:
            status = "Paste or type the digest published for the file.";
            // A failed read takes the place of the prompt; when several fail, the last in found_
            // order gives the cause.
            for (const Found& result : found_) {
                if (result.state == Found::State::notRead) status = shown_ + ": " + result.cause;
            }
            break;
        case Kind::notHex:
            status = "Not a digest: hex digits only (0-9, a-f).";
            break;
        case Kind::noSuchLength: {
            char lengths[64];
            digestLengthsText(lengths, sizeof lengths);
            std::snprintf(text, sizeof text,
                          "%zu hex digits: no algorithm has digests of that length (%s).",
                          entry_.hex.size(), lengths);
            status = text;
            break;
        }
        case Kind::lengthNotNamed:
            std::snprintf(text, sizeof text, "%s digests have %zu hex digits, not %zu.",
                          entry_.named->displayName, entry_.named->digestLength, entry_.hex.size());
            status = text;
            break;
        case Kind::notOurs:
            if (const char* lacking = lackingAlgorithmOfTag(entry_.prefix)) {
                status = std::string("unsupported algorithm ") + lacking;
            } else {
                // Not "\"" + name, nor appended to "\"": GCC 12 warns of
                // either wrongly at -O2 (-Wrestrict).
                status = displayName(entry_.prefix);
                status.insert(status.begin(), '"');
                status += "\" names no algorithm.";
            }
            break;
        case Kind::digest: {
            const std::vector<const AlgorithmEntry*>& candidates = entry_.candidates;
            // For example, with two candidates of one length where only the second has a sumTool,
            // first is 1 and tries is {1, 0}. A user's pick leaves tries holding that pick alone.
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
            // The loop stops at the first candidate that was not read, the first not yet made
            // (which becomes pending, the digest to read for), or a match. Each digest that
            // differs is noted, and the loop goes on.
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
            // The first try, unless a later candidate matched.
            checkedAgainst_ = candidates[selected];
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
                        // Three names give "A, B or C".
                        if (i != 0) status += i + 1 == differing.size() ? " or " : ", ";
                        status += differing[i];
                    }
                    status += " digests is the one entered.";
                }
            }
            // A line copied for another file of the same page is a slip
            // worth a word, whatever the verdict.
            const bool decided = matched_ || (notRead == nullptr && pending == nullptr);
            // Only the last parts are compared, so "iso/a.iso" in the line agrees with "/d/a.iso"
            // as opened.
            if (decided && !entry_.lineName.empty() &&
                lastPart(entry_.lineName) != lastPart(path_)) {
                status += " The line pasted is for ";
                status += displayName(entry_.lineName);
                status += ", not for this file.";
            }
            break;
        }
    }
    // The rows need matched_ and checkedAgainst_ as just set, so they are drawn after the verdict.
    showChoice(entry_.candidates, selected);
    showVerdict(verdict, mark);

    showRows();

    // One read for the ticked digests not yet made and the one the entry
    // needs; a read without the latter gives way to one with it.
    if (session_ != nullptr) {
        // Stops a read that lacks the pending digest. Its stopped report then reaches ended(),
        // whose update() starts one read with both the ticks and the pending digest.
        if (pending != nullptr && !session_->makes(*pending)) session_->stop();
    } else {
        std::vector<const AlgorithmEntry*> wanted;
        for (std::size_t i = 0; i < algorithmTable.size(); ++i) {
            if ((ticked_ >> i & 1) != 0) wanted.push_back(&algorithmTable[i]);
        }
        // A ticked algorithm that is also pending appears twice here; startDigests removes the
        // duplicate.
        if (pending != nullptr) wanted.push_back(pending);
        // Nothing ticked, nothing entered yet: the likeliest, made while the
        // user fetches the digest.
        const bool nothingMade = std::all_of(found_.begin(), found_.end(), [](const Found& each) {
            return each.state == Found::State::none;
        });
        if (wanted.empty() && entry_.kind == Kind::empty && nothingMade)
            wanted.push_back(&likeliest());
        // Digests already made or failed are never read again until again() clears them.
        std::erase_if(wanted, [&](const AlgorithmEntry* entry) {
            return found(*entry).state != Found::State::none;
        });
        if (!wanted.empty()) {
            startDigests(std::move(wanted));
            // It could not start: that shows as the file not read.
            if (session_ == nullptr) {
                update();
                return;
            }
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

void DigestVerify::startDigests(std::vector<const AlgorithmEntry*> entries) {
    // Sorting by address only brings duplicates together for std::unique; it does not set the
    // order of the rows.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    session_ = std::make_unique<DigestSession>(path_, entries, controls_);
    startTick_ = platform::calls.tickCount();
    controls_.setProgress(0);
    // Once the read has started, the rows turn to "digesting...". If it fails to start, each entry
    // is marked as not read with one fixed cause.
    if (session_->start()) {
        showRows();
        return;
    }
    session_.reset();
    for (const AlgorithmEntry* entry : entries) {
        Found& result = found(*entry);
        result.state = Found::State::notRead;
        result.cause = "the digest could not be started";
    }
}

// Builds one row for each ticked algorithm in table order, plus one for the checked candidate when
// it is not ticked. The controls are updated only when the rows differ from those last shown.
void DigestVerify::showRows() {
    std::vector<DigestRow> rows;
    const auto add = [&](const AlgorithmEntry& entry) {
        const Found& result = found(entry);
        DigestRow row{entry.displayName, {}, false, RowMark::none};
        if (result.state == Found::State::digested) {
            row.text = lowercase(result.text);
            row.made = true;
            if (matched_ && &entry == checkedAgainst_) row.mark = RowMark::ok;
        } else if (result.state == Found::State::notRead) {
            row.text = std::string("not read, ") + result.cause;
        } else {
            row.text = session_ != nullptr && session_->makes(entry) ? "digesting..." : "";
        }
        rows.push_back(std::move(row));
    };
    for (std::size_t i = 0; i < algorithmTable.size(); ++i) {
        if ((ticked_ >> i & 1) != 0) add(algorithmTable[i]);
    }
    // An entry beyond algorithmTable cannot be ticked, so it always gets a row of its own. The
    // bound is checked before the shift uses the index.
    const bool checkedTicked = checkedAgainst_ != nullptr &&
                               algorithmIndex(checkedAgainst_) < algorithmTable.size() &&
                               (ticked_ >> algorithmIndex(checkedAgainst_) & 1) != 0;
    if (checkedAgainst_ != nullptr && !checkedTicked) add(*checkedAgainst_);
    if (rows == rowsShown_) return;
    rowsShown_ = std::move(rows);
    controls_.setDigestRows(rowsShown_);
    // The detail leaves out algorithms that have rows, so it is redrawn whenever the rows change.
    showDetail();
}

void DigestVerify::showProgress() {
    if (session_ == nullptr || session_->stopping()) return;
    const std::uint64_t bytes = session_->relay().bytes();
    if (sizeKnown_ && size_ > 0) {
        // Half of the file read gives 0.5 × 9999 = 4999. A file that grows past its first size is
        // capped at 9999.
        const double fraction =
            std::min(static_cast<double>(bytes) / static_cast<double>(size_), 1.0);
        controls_.setProgress(static_cast<int>(fraction * 9999.0));
    }
    // The bar moves even while the status line shows the verdict.
    if (!progressHasLine_) return;
    // The tick difference is taken as milliseconds. No time elapsed gives a rate of 0 rather than
    // a division by zero.
    const double seconds = (platform::calls.tickCount() - startTick_) / 1000.0;
    const ByteSize rate = byteSize(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
    const std::string ofBytes =
        sizeKnown_ ? std::string(" of ") + byteSize(static_cast<double>(size_)).text : "";
    char text[160];
    const std::vector<const AlgorithmEntry*>& entries = session_->entries();
    std::snprintf(text, sizeof text, "%s of the file: %s%s, %.1f s, %s/s",
                  entries.size() == 1 ? entries[0]->displayName : "Digests",
                  byteSize(static_cast<double>(bytes)).text, ofBytes.c_str(), seconds, rate.text);
    controls_.setStatus(text);
}

// Shows the name and size, then the results that have no row, such as a digest made for an
// algorithm since unticked or no longer checked against.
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
        const auto inRow = [&](const DigestRow& row) {
            // A result is matched to its row by display name.
            return row.name == algorithmAt(i).displayName;
        };
        // The rows show their own.
        if (result.state == Found::State::none ||
            std::any_of(rowsShown_.begin(), rowsShown_.end(), inRow))
            continue;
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
    // Skips the controls when both the list and the selection are unchanged.
    if (shown == choiceShown_ && selected == selectedShown_) return;
    choiceShown_ = shown;
    selectedShown_ = selected;
    std::vector<const char*> names;
    for (const AlgorithmEntry* entry : shown) names.push_back(entry->displayName);
    controls_.setDigestChoice(names, selected);
}

void DigestVerify::showVerdict(const char* verdict, RowMark mark) {
    // KELVASK_CHECK_NAME is joined to the literal at compile time, for example "Digest OK - a.iso
    // - " followed by that name.
    const std::string title = std::string(verdict) + " - " + shown_ + " - " KELVASK_CHECK_NAME;
    controls_.setDigestVerdict(mark);
    controls_.setTitle(title.c_str());
}

// Indexed by algorithmIndex, so every entry passed must be one that algorithmIndex places within
// found_.
DigestVerify::Found& DigestVerify::found(const AlgorithmEntry& entry) {
    return found_[algorithmIndex(&entry)];
}

}  // namespace kelvask

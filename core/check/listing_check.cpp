#include "core/check/listing_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/algorithms/algorithm_names.h"
#include "core/check/listing_input.h"
#include "core/check/open_failure.h"
#include "core/listing/escaping.h"
#include "core/paths/path_parts.h"
#include "core/pipeline/digest_pipeline.h"

namespace kelvask {

namespace {

bool sameHex(std::string_view computed, std::string_view recorded) {
    if (computed.size() != recorded.size()) return false;
    for (std::size_t i = 0; i < computed.size(); ++i) {
        char c = recorded[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (c != computed[i]) return false;
    }
    return true;
}

using Check = check_detail::State;

ReadSettings readSettings(const CheckRequest& request) {
    ReadSettings settings;
    settings.given = request.algorithm;
    if (std::strcmp(request.listing, "-") != 0) settings.fileName = request.listing;
    settings.lineEnd = request.lineEnd;
    return settings;
}

// A path as Windows writes it from a drive's root or a share: C:\..., \\server\...
bool isWindowsAbsolute(std::string_view name) {
    const bool drive = name.size() >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
                       name[1] == ':' && (name[2] == '\\' || name[2] == '/');
    return drive || name.starts_with("\\\\");
}

bool fileExists(const char* path) {
    std::uint64_t size = 0;
    return platform::calls.fileSize(path, &size);
}

// Where a name another system wrote leads here when it leads nowhere as
// written: a checksum file made on Windows names its files with \ between
// folders, which is no separator on Linux; a Windows path (Get-FileHash and
// certutil write whole ones) that is not on this machine is looked for by
// its last part beside the listing, where downloads and their checksum
// files lie together. Into check.lookAside, as a path from the working
// directory, with where its name starts; false to keep the name as written.
bool lookAside(Check& check, std::string_view name, std::size_t& nameStart) {
    const bool windowsPath = isWindowsAbsolute(name);
    const bool backslashes =
        platform::pathSeparator != '\\' && name.find('\\') != std::string_view::npos;
    if (!windowsPath && !backslashes) return false;
    char* const path = check.lookAside;
    const std::size_t room = sizeof check.lookAside;
    const std::string_view prefix = check.prefix;
    // As written: beside the listing when bare, else from the working directory.
    const std::string_view written =
        directoryPrefix(name).empty() ? std::string_view(prefix) : std::string_view();
    if (written.size() + name.size() >= room) return false;
    // A view of nothing may have no bytes to copy from at all.
    if (!written.empty()) std::memcpy(path, written.data(), written.size());
    std::memcpy(path + written.size(), name.data(), name.size());
    path[written.size() + name.size()] = '\0';
    if (fileExists(path)) return false;

    std::string_view other = name;
    if (windowsPath) {
        const std::size_t last = name.find_last_of("\\/");
        other = name.substr(last + 1);
        if (other.empty()) return false;
    }
    if (prefix.size() + other.size() >= room) return false;
    if (!prefix.empty()) std::memcpy(path, prefix.data(), prefix.size());
    for (std::size_t i = 0; i < other.size(); ++i) {
        const char c = other[i];
        path[prefix.size() + i] = c == '\\' ? platform::pathSeparator : c;
    }
    path[prefix.size() + other.size()] = '\0';
    if (!fileExists(path)) return false;
    nameStart = prefix.size();
    if (windowsPath) {
        if (check.result.foundBesideListing++ == 0) {
            escapeForDisplay(name.substr(0, 96), check.firstBeside);
            check.result.firstBeside = check.firstBeside;
        }
    } else {
        ++check.result.separatorsMapped;
    }
    return true;
}

// A record's name, as the listing has it, marked in the table if it names a
// file of the listing's directory.
void markRecord(Check& check, std::string_view name) {
    const std::string_view part = directoryPrefix(name);
    if (part.empty()) {
        check.unlisted.markListed(name);
        return;
    }
    // A full path counts only if its directory is the listing's own.
    if (part.size() >= sizeof check.lastPart) return;
    if (std::string_view(check.lastPart) != part) {
        std::memcpy(check.lastPart, part.data(), part.size());
        check.lastPart[part.size()] = '\0';
        check.lastPartOurs = check.directory != platform::invalidDirectory &&
                             platform::calls.sameDirectory(check.directory, check.lastPart);
    }
    if (check.lastPartOurs) check.unlisted.markListed(name.substr(part.size()));
}

// The first reading takes its records one by one; only its format errors
// come here.
class FormatErrorsTo final : public ListingVisitor {
  public:
    explicit FormatErrorsTo(Check& check) : check_(check) {}
    void record(const ListedDigest&) override {}
    void formatError(std::uint64_t line, const char* message) override {
        ++check_.result.counts.formatErrors;
        check_.request->sink->formatError(line, message);
    }

  private:
    Check& check_;
};

// Marks only, for a later round: format errors were told the first time.
class MarkingOnly final : public ListingVisitor {
  public:
    explicit MarkingOnly(Check& check) : check_(check) {}
    void record(const ListedDigest& record) override { markRecord(check_, record.name); }
    void formatError(std::uint64_t, const char*) override {}

  private:
    Check& check_;
};

void tell(Check& check, const RecordResult& result) {
    CheckCounts& counts = check.result.counts;
    switch (result.state) {
        case RecordState::ok:
            ++counts.ok;
            break;
        case RecordState::failed:
            ++counts.failed;
            break;
        case RecordState::missing:
            ++counts.missing;
            break;
        case RecordState::unreadable:
            ++counts.unreadable;
            break;
        case RecordState::unlisted:
            ++counts.unlisted;
            break;
    }
    counts.bytes += result.size;
    if (result.entry != nullptr && result.entry == check.reader.guessed()) {
        if (result.state == RecordState::ok) ++check.result.guessedOk;
        if (result.state == RecordState::failed) ++check.result.guessedFailed;
    }
    check.request->sink->recordChecked(result);
}

class CheckClient final : public PipelineClient {
  public:
    explicit CheckClient(Check& check) : check_(check) {}

    bool produce(PipelineItem& item) override {
        ListedDigest record{};
        if (!check_.reader.next(*check_.source, record)) return false;
        check_detail::Expected& expected =
            check_.expected[(check_.expectedFirst + check_.expectedCount) % pipelineLookahead];
        ++check_.expectedCount;
        expected.line = record.nameLine;
        expected.length = record.digest.size();
        std::memcpy(expected.digest, record.digest.data(), record.digest.size());

        const std::string_view name = record.name;
        const bool bare = directoryPrefix(name).empty();
        item.algorithm = record.entry;
        item.nameStart = 0;
        std::size_t nameStart = 0;
        // A tree's listing names its files from its own directory, by paths
        // it wrote itself.
        const bool fromListing = !bare && check_.reader.treeListing();
        if (fromListing) {
            if (check_.prefix.size() + name.size() >= sizeof item.path) {
                std::memcpy(item.path, name.data(), sizeof item.path - 1);
                item.path[sizeof item.path - 1] = '\0';
                item.digest = false;
                return true;
            }
            std::memcpy(item.path, check_.prefix.data(), check_.prefix.size());
            std::memcpy(item.path + check_.prefix.size(), name.data(), name.size());
            item.path[check_.prefix.size() + name.size()] = '\0';
            item.nameStart = check_.prefix.size();
            item.digest = true;
            item.directory = platform::invalidDirectory;
            item.entry.kind = platform::EntryKind::named;
            item.entry.name[0] = '\0';
            return true;
        }
        if (lookAside(check_, name, nameStart)) {
            // Found another way: by that path, links followed by the rule.
            std::memcpy(item.path, check_.lookAside, std::strlen(check_.lookAside) + 1);
            item.nameStart = nameStart;
            item.digest = true;
            item.directory = platform::invalidDirectory;
            item.entry.kind = platform::EntryKind::named;
            item.entry.name[0] = '\0';
            return true;
        }
        // The name as the listing has it, for the result; a name no file
        // could have is not looked for.
        const bool fits =
            name.size() < sizeof item.path && (!bare || name.size() < sizeof item.entry.name);
        const std::size_t kept = fits ? name.size() : sizeof item.path - 1;
        std::memcpy(item.path, name.data(), kept);
        item.path[kept] = '\0';
        item.digest = fits;
        if (!fits) return true;
        if (bare && check_.directory != platform::invalidDirectory) {
            // Opened in the listing's directory, held since the start, by the
            // scan's rules.
            item.directory = check_.directory;
            item.entry.kind = platform::EntryKind::unknown;
            std::memcpy(item.entry.name, name.data(), name.size());
            item.entry.name[name.size()] = '\0';
        } else {
            // As written, from the working directory or the root, but walked
            // one name at a time by the same rule for links: a listing's
            // author may own directories and links on the way.
            item.directory = platform::invalidDirectory;
            item.entry.kind = platform::EntryKind::named;
            item.entry.name[0] = '\0';
            if (bare && check_.prefix.size() + name.size() < sizeof item.path) {
                // The directory could not be held: by path, beside the listing.
                std::memcpy(item.path, check_.prefix.data(), check_.prefix.size());
                std::memcpy(item.path + check_.prefix.size(), name.data(), name.size());
                item.path[check_.prefix.size() + name.size()] = '\0';
                item.nameStart = check_.prefix.size();
            }
        }
        return true;
    }

    bool consume(const PipelineItem& item) override {
        const check_detail::Expected& expected = check_.expected[check_.expectedFirst];
        check_.expectedFirst = (check_.expectedFirst + 1) % pipelineLookahead;
        --check_.expectedCount;
        RecordResult result{};
        result.name = std::string_view(item.path + item.nameStart);
        result.fromListing = directoryPrefix(result.name).empty() || check_.reader.treeListing();
        result.line = expected.line;
        result.entry = item.algorithm;
        result.expected = std::string_view(expected.digest, expected.length);
        if (!item.digest) {
            result.state = RecordState::missing;
            result.cause = "File name too long";
        } else if (item.outcome == ItemOutcome::digested) {
            result.found = std::string_view(item.text, item.textLength);
            result.state =
                sameHex(result.found, result.expected) ? RecordState::ok : RecordState::failed;
            result.size = item.size;
        } else if (item.outcome == ItemOutcome::notOpened) {
            result.state = item.failure == platform::OpenFailure::missing ? RecordState::missing
                                                                          : RecordState::unreadable;
            result.cause = openFailureText(item.failure);
        } else {
            result.state = RecordState::unreadable;
            result.cause = "changed while it was read, or could not be read whole";
        }
        if (check_.marking) markRecord(check_, result.name);
        tell(check_, result);
        return true;
    }

    bool pause() override {
        check_.request->sink->working(check_.pipeline.bytesDigested());
        return true;
    }

  private:
    Check& check_;
};

void tellUnlisted(Check& check) {
    const UnlistedNames& unlisted = check.unlisted;
    for (std::size_t i = 0; i < unlisted.count(); ++i) {
        if (unlisted.listed(i)) continue;
        RecordResult result{};
        result.name = unlisted.name(i);
        result.fromListing = true;
        result.state = RecordState::unlisted;
        tell(check, result);
    }
}

// The rounds after the first, for a directory with more names than one
// round holds: each reads the listing again, which standard input cannot be.
bool findFurtherUnlisted(Check& check, const CheckRequest& request) {
    while (check.unlisted.more()) {
        if (std::strcmp(request.listing, "-") == 0) return false;
        if (!check.unlisted.load(check.directory, check.listingName)) return false;
        ListingInput again(request.listing);
        if (!again.isOpen()) return false;
        MarkingOnly marking(check);
        ListingReader& reader = check.reader;
        if (reader.read(again, readSettings(request), marking) != ReadResult::complete) {
            return false;
        }
        tellUnlisted(check);
    }
    return true;
}

}  // namespace

CheckState::CheckState(const UnlistedNames::Room& room) : state_(room) {}

CheckResult runCheck(CheckState& state, const CheckRequest& request) {
    Check& check = state.state_;
    check.request = &request;
    check.result = CheckResult{};
    check.expectedFirst = 0;
    check.expectedCount = 0;
    check.lastPart[0] = '\0';
    check.lastPartOurs = false;
    CheckResult& result = check.result;

    ListingInput source(request.listing);
    if (!source.isOpen()) {
        result.end = CheckEnd::listingNotOpened;
        result.listingFailure = source.failure();
        return result;
    }
    check.source = &source;
    const bool standardInput = std::strcmp(request.listing, "-") == 0;
    const std::string_view listing(request.listing);

    // Its digests would all look wrong, the files damaged.
    if (const char* lacking = request.algorithm != nullptr || standardInput
                                  ? nullptr
                                  : lackingAlgorithmNamedBy(listing)) {
        std::snprintf(check.refusal, sizeof check.refusal, "unsupported algorithm %s", lacking);
        result.end = CheckEnd::algorithmUnsupported;
        result.problem = check.refusal;
        return result;
    }

    // The listing's directory, held for the whole check: bare names are
    // opened in it whatever happens to its path meanwhile.
    check.prefix = standardInput ? std::string_view() : directoryPrefix(listing);
    check.listingName = standardInput ? std::string_view() : listing.substr(check.prefix.size());
    char directoryName[itemPathSize];
    std::string_view held = check.prefix;
    // Without its last separator, as the scan takes a directory; "/" alone is
    // the root, which the platform names "".
    if (!held.empty() && held.size() > 1 && isPathSeparator(held.back())) held.remove_suffix(1);
    if (held.size() == 1 && isPathSeparator(held[0])) held = {};
    if (check.prefix.empty()) held = ".";
    check.directory = platform::invalidDirectory;
    if (held.size() < sizeof directoryName) {
        std::memcpy(directoryName, held.data(), held.size());
        directoryName[held.size()] = '\0';
        check.directory = platform::calls.openDirectory(directoryName);
    }

    check.marking = request.reportUnlisted;
    check.unlisted.restart();
    if (request.reportUnlisted && (check.directory == platform::invalidDirectory ||
                                   !check.unlisted.load(check.directory, check.listingName))) {
        if (check.directory != platform::invalidDirectory) {
            platform::calls.closeDirectory(check.directory);
        }
        result.end = CheckEnd::directoryNotRead;
        return result;
    }

    FormatErrorsTo formatErrors(check);
    check.reader.start(readSettings(request), formatErrors);
    PipelineSettings settings;
    settings.entry = &algorithmTable[0];  // each record names its own
    settings.workers = request.workers;
    settings.readOneAtATime = check.directory != platform::invalidDirectory &&
                              platform::calls.readOneAtATime(check.directory);
    settings.limits = request.limits;
    CheckClient client(check);
    check.pipeline.run(client, settings);
    result.format = check.reader.format();
    result.guessed = check.reader.guessed();
    result.signatureNotVerified = check.reader.signedText();

    switch (check.reader.result()) {
        case ReadResult::complete:
            break;
        case ReadResult::readError:
            result.end = CheckEnd::listingReadError;
            break;
        case ReadResult::algorithmUnknown:
            result.end = CheckEnd::algorithmUnknown;
            result.problem = check.reader.problem();
            break;
        case ReadResult::algorithmUnsupported:
            result.end = CheckEnd::algorithmUnsupported;
            result.problem = check.reader.problem();
            break;
        case ReadResult::notChecksumFile:
            result.end = CheckEnd::notChecksumFile;
            result.problem = check.reader.problem();
            break;
    }
    result.nameFromFileName = check.reader.nameFromFileName();
    if (result.end == CheckEnd::checked && request.reportUnlisted) {
        tellUnlisted(check);
        if (!findFurtherUnlisted(check, request)) result.end = CheckEnd::directoryNotRead;
    }
    if (check.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(check.directory);
    }
    check.directory = platform::invalidDirectory;
    return result;
}

CheckNotes checkNotes(const CheckResult& result) {
    CheckNotes notes;
    constexpr std::size_t size = sizeof notes.text[0];
    if (result.signatureNotVerified) {
        std::snprintf(notes.text[notes.count++], size, "PGP signature not verified");
    }
    if (!result.nameFromFileName.empty()) {
        char shown[displayCapacity(96)];
        escapeForDisplay(result.nameFromFileName.substr(0, 96), shown);
        std::snprintf(notes.text[notes.count++], size,
                      "the digest names no file: checked %s, the file this one is named after",
                      shown);
    }
    if (result.separatorsMapped != 0) {
        std::snprintf(notes.text[notes.count++], size,
                      "%llu %s written with \\ between folders, as on Windows, found with %c",
                      static_cast<unsigned long long>(result.separatorsMapped),
                      result.separatorsMapped == 1 ? "name" : "names", platform::pathSeparator);
    }
    if (result.foundBesideListing != 0) {
        const unsigned long long more = result.foundBesideListing - 1;
        char others[64] = "";
        if (more != 0) {
            std::snprintf(others, sizeof others, " (and so for %llu more %s)", more,
                          more == 1 ? "path" : "paths");
        }
        std::snprintf(notes.text[notes.count++], size,
                      "%s is not on this machine: the file of that name beside the listing was "
                      "checked%s",
                      result.firstBeside, others);
    }
    if (const AlgorithmEntry* guessed = result.guessed) {
        std::snprintf(notes.text[notes.count++], size,
                      "algorithm %s guessed from the digest length (%u hex digits)",
                      guessed->displayName, static_cast<unsigned>(guessed->digestLength));
        if (result.guessedOk == 0 && result.guessedFailed != 0) {
            std::snprintf(notes.text[notes.count++], size,
                          "every file FAILED under the guessed %s: the file was probably made "
                          "with another algorithm",
                          guessed->displayName);
        }
    }
    return notes;
}

}  // namespace kelvask

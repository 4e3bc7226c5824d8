#include "core/check/listing_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/pipeline/digest_pipeline.h"

namespace kelvask {

bool isPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

std::string_view directoryPrefix(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) return path.substr(0, i);
    }
    return {};
}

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

// The regular files of the listing's directory, to find those without a
// record. A round holds as many names as fit here, in static storage; a
// directory with more is gone through in further rounds, each reading the
// listing again.
constexpr std::size_t unlistedNames = std::size_t{1} << 17;
constexpr std::size_t unlistedBytes = std::size_t{8} << 20;

struct UnlistedTable {
    std::size_t count;
    std::size_t used;
    bool more;                            // the enumeration has names beyond this round
    platform::DirectoryEntry carried;     // the first of them, already enumerated
    std::uint32_t start[unlistedNames];   // in the enumeration's order
    std::uint32_t sorted[unlistedNames];  // the same, by name
    bool seen[unlistedNames];
    char bytes[unlistedBytes];
};
UnlistedTable unlisted;

std::string_view unlistedName(std::size_t index) {
    return std::string_view(unlisted.bytes + unlisted.start[index]);
}

// The next round's names; false if the directory could not be read.
bool loadUnlisted(platform::DirectoryHandle directory, std::string_view listingName) {
    const bool carrying = unlisted.more;
    unlisted.count = 0;
    unlisted.used = 0;
    unlisted.more = false;
    platform::DirectoryEntry entry{};
    if (carrying) entry = unlisted.carried;
    for (bool first = true;; first = false) {
        if (!(first && carrying)) {
            const platform::NextEntry next = platform::calls.nextEntry(directory, &entry);
            if (next == platform::NextEntry::failed) return false;
            if (next == platform::NextEntry::end) break;
        }
        if (entry.kind != platform::EntryKind::file &&
            entry.kind != platform::EntryKind::linkToFile) {
            continue;
        }
        const std::string_view name(entry.name);
        if (name == listingName) continue;
        if (unlisted.count == unlistedNames || unlisted.used + name.size() + 1 > unlistedBytes) {
            // The first name of the next round.
            unlisted.carried = entry;
            unlisted.more = true;
            break;
        }
        unlisted.start[unlisted.count] = static_cast<std::uint32_t>(unlisted.used);
        std::memcpy(unlisted.bytes + unlisted.used, name.data(), name.size() + 1);
        unlisted.used += name.size() + 1;
        unlisted.sorted[unlisted.count] = static_cast<std::uint32_t>(unlisted.count);
        unlisted.seen[unlisted.count] = false;
        ++unlisted.count;
    }
    std::sort(unlisted.sorted, unlisted.sorted + unlisted.count,
              [](std::uint32_t a, std::uint32_t b) { return unlistedName(a) < unlistedName(b); });
    return true;
}

void markListed(std::string_view name) {
    const auto found = std::lower_bound(
        unlisted.sorted, unlisted.sorted + unlisted.count, name,
        [](std::uint32_t index, std::string_view key) { return unlistedName(index) < key; });
    if (found != unlisted.sorted + unlisted.count && unlistedName(*found) == name) {
        unlisted.seen[*found] = true;
    }
}

// The state of the check under way; one at a time.
struct CheckState {
    const CheckRequest* request;
    CheckResult result;
    ListingReader reader;
    ListingInput* source;
    platform::DirectoryHandle directory;
    std::string_view listingName;  // the listing's own name in its directory
    std::string_view prefix;       // its directory part, as given
    bool marking;                  // names recorded are marked in the table
    // The directory part last met in a full path, and whether it is ours.
    char lastPart[itemPathSize];
    bool lastPartOurs;
    char refusal[64];  // a listing refused by its name
    // What consume needs of each record in flight, in order: at most the
    // lookahead are.
    struct Expected {
        std::uint64_t line;
        std::size_t length;
        char digest[129];
    } expected[pipelineLookahead];
    std::size_t expectedFirst;
    std::size_t expectedCount;
};
CheckState check;

// A record's name, as the listing has it, marked in the table if it names a
// file of the listing's directory.
void markRecord(std::string_view name) {
    const std::string_view part = directoryPrefix(name);
    if (part.empty()) {
        markListed(name);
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
    if (check.lastPartOurs) markListed(name.substr(part.size()));
}

// The first reading takes its records one by one; only its format errors
// come here.
class FormatErrorsTo final : public ListingVisitor {
  public:
    void record(const ListedDigest&) override {}
    void formatError(std::uint64_t line, const char* message) override {
        ++check.result.counts.formatErrors;
        check.request->sink->formatError(line, message);
    }
};
FormatErrorsTo formatErrors;

// Marks only, for a later round: format errors were told the first time.
class MarkingOnly final : public ListingVisitor {
  public:
    void record(const ListedDigest& record) override { markRecord(record.name); }
    void formatError(std::uint64_t, const char*) override {}
};

void tell(const RecordResult& result) {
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
    bool produce(PipelineItem& item) override {
        ListedDigest record{};
        if (!check.reader.next(*check.source, record)) return false;
        CheckState::Expected& expected =
            check.expected[(check.expectedFirst + check.expectedCount) % pipelineLookahead];
        ++check.expectedCount;
        expected.line = record.nameLine;
        expected.length = record.digest.size();
        std::memcpy(expected.digest, record.digest.data(), record.digest.size());

        const std::string_view name = record.name;
        const bool bare = directoryPrefix(name).empty();
        item.algorithm = record.entry;
        item.note = 0;
        // The name as the listing has it, for the result; a name no file
        // could have is not looked for.
        const bool fits =
            name.size() < sizeof item.path && (!bare || name.size() < sizeof item.entry.name);
        const std::size_t kept = fits ? name.size() : sizeof item.path - 1;
        std::memcpy(item.path, name.data(), kept);
        item.path[kept] = '\0';
        item.digest = fits;
        if (!fits) return true;
        if (bare && check.directory != platform::invalidDirectory) {
            // Opened in the listing's directory, held since the start, by the
            // scan's rules.
            item.directory = check.directory;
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
            if (bare && check.prefix.size() + name.size() < sizeof item.path) {
                // The directory could not be held: by path, beside the listing.
                std::memcpy(item.path, check.prefix.data(), check.prefix.size());
                std::memcpy(item.path + check.prefix.size(), name.data(), name.size());
                item.path[check.prefix.size() + name.size()] = '\0';
                item.note = static_cast<std::uint32_t>(check.prefix.size());
            }
        }
        return true;
    }

    bool consume(const PipelineItem& item) override {
        const CheckState::Expected& expected = check.expected[check.expectedFirst];
        check.expectedFirst = (check.expectedFirst + 1) % pipelineLookahead;
        --check.expectedCount;
        RecordResult result{};
        result.name = std::string_view(item.path + item.note);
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
        if (check.marking) markRecord(result.name);
        tell(result);
        return true;
    }

    bool pause() override {
        check.request->sink->working(pipelineBytesDigested());
        return true;
    }
};

void tellUnlisted() {
    for (std::size_t i = 0; i < unlisted.count; ++i) {
        if (unlisted.seen[i]) continue;
        RecordResult result{};
        result.name = unlistedName(i);
        result.state = RecordState::unlisted;
        tell(result);
    }
}

// The rounds after the first, for a directory with more names than one
// round holds: each reads the listing again, which standard input cannot be.
bool findFurtherUnlisted(const CheckRequest& request) {
    while (unlisted.more) {
        if (std::strcmp(request.listing, "-") == 0) return false;
        if (!loadUnlisted(check.directory, check.listingName)) return false;
        ListingInput again(request.listing);
        if (!again.isOpen()) return false;
        MarkingOnly marking;
        ListingReader& reader = check.reader;
        if (reader.read(again, request.algorithm, algorithmNamedBy(request.listing), marking) !=
            ReadResult::complete) {
            return false;
        }
        tellUnlisted();
    }
    return true;
}

}  // namespace

ListingInput::ListingInput(const char* path) : standardInput_(std::strcmp(path, "-") == 0) {
    if (standardInput_) return;
    const platform::ReadableFile opened = platform::calls.openReadable(path);
    file_ = opened.file;
    failure_ = opened.failure;
}

ListingInput::~ListingInput() {
    if (file_ != platform::invalidFile) platform::calls.closeFile(file_);
}

std::ptrdiff_t ListingInput::read(char* buffer, std::size_t capacity) {
    const std::ptrdiff_t count = standardInput_
                                     ? platform::calls.readStandardInput(buffer, capacity)
                                     : platform::calls.readFile(file_, buffer, capacity);
    if (count < 0) readFailed_ = true;
    return count;
}

namespace {

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(),
                      [](char a, char b) { return (a | 0x20) == b; });
}

// The part of a listing's name that may tell its algorithm: the last
// extension, else what comes before SUMS or SUM; a .txt or .asc extension is
// only how the file is shown or signed.
std::string_view algorithmWord(std::string_view path) {
    std::string_view name = path.substr(directoryPrefix(path).size());
    for (const std::string_view wrapper : {".txt", ".asc"}) {
        if (name.size() > wrapper.size() && endsWithIgnoringCase(name, wrapper)) {
            name.remove_suffix(wrapper.size());
        }
    }
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos) return name.substr(dot + 1);
    // As images and archives are published: SHA256SUMS, MD5SUMS, b2sum.txt.
    for (const std::string_view ending : {"sums", "sum"}) {
        if (name.size() > ending.size() && endsWithIgnoringCase(name, ending)) {
            return name.substr(0, name.size() - ending.size());
        }
    }
    return {};
}

}  // namespace

const AlgorithmEntry* algorithmNamedBy(std::string_view path) {
    const std::string_view word = algorithmWord(path);
    return word.empty() ? nullptr : findAlgorithm(word);
}

const char* lackingAlgorithmNamedBy(std::string_view path) {
    const std::string_view word = algorithmWord(path);
    return word.empty() ? nullptr : lackingAlgorithmOfName(word);
}

CheckResult runCheck(const CheckRequest& request) {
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
    unlisted.more = false;
    if (request.reportUnlisted && (check.directory == platform::invalidDirectory ||
                                   !loadUnlisted(check.directory, check.listingName))) {
        if (check.directory != platform::invalidDirectory) {
            platform::calls.closeDirectory(check.directory);
        }
        result.end = CheckEnd::directoryNotRead;
        return result;
    }

    check.reader.start(request.algorithm, standardInput ? nullptr : algorithmNamedBy(listing),
                       formatErrors);
    PipelineSettings settings;
    settings.entry = &algorithmTable[0];  // each record names its own
    settings.workers = request.workers != 0 ? request.workers : defaultDigestWorkers();
    settings.readOneAtATime = check.directory != platform::invalidDirectory &&
                              platform::calls.readOneAtATime(check.directory);
    settings.limits = request.limits;
    CheckClient client;
    runPipeline(client, settings);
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
    }
    if (result.end == CheckEnd::checked && request.reportUnlisted) {
        tellUnlisted();
        if (!findFurtherUnlisted(request)) result.end = CheckEnd::directoryNotRead;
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

const char* openFailureText(platform::OpenFailure failure) {
    switch (failure) {
        case platform::OpenFailure::missing:
            return "No such file or directory";
        case platform::OpenFailure::notRegularFile:
            return "not a regular file";
        case platform::OpenFailure::denied:
            return "Permission denied";
        case platform::OpenFailure::inUse:
            return "in use by another program";
        case platform::OpenFailure::none:
        case platform::OpenFailure::other:
            break;
    }
    return "cannot be opened";
}

}  // namespace kelvask

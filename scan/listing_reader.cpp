// The reading half of the listing format: our listings and the checksum
// files of other tools, in fixed memory.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "scan/listing_format.h"

namespace kelvask {
namespace {

// This is both the first and last header line and the prefix that makes decideFormat keep the
// listing as this program's own format.
constexpr std::string_view frameLine = "//";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool allHex(std::string_view text) {
    for (const char c : text) {
        if (!isHexDigit(c)) return false;
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, const char* b) {
    // A null second tag never matches, so an entry without one is matched by its first tag only.
    if (b == nullptr || a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "// (MM/DD/YYYY hh:mm:ss)"; the year may run past four digits.
bool isDateLine(std::string_view line) {
    constexpr std::string_view before = "// (";
    if (line.substr(0, before.size()) != before || line.empty() || line.back() != ')') return false;
    const std::string_view date = line.substr(before.size(), line.size() - before.size() - 1);
    const std::size_t space = date.find(' ');
    // A four-digit year puts the space at 10, so an earlier space means the year is too short.
    if (space == std::string_view::npos || space < 10) return false;
    const auto digitsAt = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            if (!isDigit(date[i])) return false;
        }
        return true;
    };
    // The size must be space + 9 because " hh:mm:ss" is 9 characters; with a five-digit year the
    // space is at 11 and the size is 20.
    return date.size() == space + 9 && digitsAt(0, 2) && date[2] == '/' && digitsAt(3, 2) &&
           date[5] == '/' && digitsAt(6, space - 6) && digitsAt(space + 1, 2) &&
           date[space + 3] == ':' && digitsAt(space + 4, 2) && date[space + 6] == ':' &&
           digitsAt(space + 7, 2);
}

bool someAlgorithmHasLength(std::size_t length) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.digestLength == length) return true;
    }
    return false;
}

const AlgorithmEntry* algorithmOfTag(std::string_view tag) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (equalsIgnoringCase(tag, entry.bsdTag) || equalsIgnoringCase(tag, entry.otherBsdTag)) {
            return &entry;
        }
    }
    return nullptr;
}

const AlgorithmEntry* sfvAlgorithm() {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.sfv) return &entry;
    }
    return nullptr;
}

// The fields of one line of another tool's file.
struct LineFields {
    bool comment = false;
    bool escaped = false;  // begun by a backslash: the name holds \\, \n and \r
    std::string_view tag;  // empty: untagged
    std::string_view name;
    std::string_view digest;  // hex, of any length
};

// Each takes a line without its line end; false if the line is not of its
// kind.
using LineSyntax = bool (*)(std::string_view line, LineFields& fields);

// A leading backslash marks a line whose name is escaped; the mark is removed before the syntax is
// parsed.
std::string_view dropEscapeMark(std::string_view line, LineFields& fields) {
    fields.escaped = !line.empty() && line.front() == '\\';
    if (fields.escaped) line.remove_prefix(1);
    return line;
}

// TAG (NAME) = DIGEST; the name may itself hold ") = ".
bool bsdLine(std::string_view line, LineFields& fields) {
    line = dropEscapeMark(line, fields);
    // The first " (" ends the tag, and the last ") = " ends the name. So "SHA256 (a) = b) = 0f"
    // gives the tag SHA256, the name "a) = b" and the digest "0f".
    const std::size_t open = line.find(" (");
    if (open == 0 || open == std::string_view::npos) return false;
    const std::size_t close = line.rfind(") = ");
    // Rejects an empty name: in "X () = ab", open is 1 and close is 3.
    if (close == std::string_view::npos || close <= open + 2) return false;
    fields.tag = line.substr(0, open);
    fields.name = line.substr(open + 2, close - open - 2);
    fields.digest = line.substr(close + 4);
    return fields.tag.find_first_of(" \t") == std::string_view::npos && !fields.digest.empty() &&
           allHex(fields.digest);
}

// DIGEST  NAME, or DIGEST *NAME (read in binary mode, the same here).
bool coreutilsLine(std::string_view line, LineFields& fields) {
    line = dropEscapeMark(line, fields);
    std::size_t end = 0;
    while (end < line.size() && isHexDigit(line[end])) ++end;
    // Needs at least one hex digit, a space, then a space or '*', and at least one name byte. The
    // digest length is checked later, against the algorithm.
    if (end == 0 || line.size() < end + 3 || line[end] != ' ' ||
        (line[end + 1] != ' ' && line[end + 1] != '*')) {
        return false;
    }
    fields.digest = line.substr(0, end);
    fields.name = line.substr(end + 2);
    return true;
}

// NAME CRC32, the name running to the last blank; or a ; comment.
bool sfvLine(std::string_view line, LineFields& fields) {
    fields = LineFields{};
    if (!line.empty() && line.front() == ';') {
        fields.comment = true;
        return true;
    }
    // Names may hold blanks. In "my file.bin  1A2B3C4D" the digest is "1A2B3C4D" and the name is
    // "my file.bin", with the blanks before the digest trimmed.
    const std::size_t blank = line.find_last_of(" \t");
    if (blank == std::string_view::npos) return false;
    fields.digest = line.substr(blank + 1);
    std::size_t nameEnd = blank;
    while (nameEnd > 0 && isBlank(line[nameEnd - 1])) --nameEnd;
    fields.name = line.substr(0, nameEnd);
    return fields.digest.size() == 8 && allHex(fields.digest) && !fields.name.empty();
}

// Reverses coreutils' escaping into out; false for a backslash that starts
// none of its escapes.
bool unescape(std::string_view name, char* out, std::size_t& length) {
    length = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '\\') {
            // A trailing lone backslash escapes nothing and is rejected.
            if (++i == name.size()) return false;
            switch (name[i]) {
                case '\\':
                    c = '\\';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                default:
                    return false;
            }
        }
        // The output is never longer than the input, so out needs at most name.size() bytes.
        out[length++] = c;
    }
    return true;
}

// Text appended piece by piece into a fixed buffer, cut at its end.
struct Text {
    char* buffer;
    std::size_t capacity;
    std::size_t used = 0;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list arguments;
        va_start(arguments, format);
        // vsnprintf returns the full length it wanted to write. Clamping used to capacity - 1
        // keeps the buffer NUL-terminated, and later adds then write only a NUL.
        const int length = std::vsnprintf(buffer + used, capacity - used, format, arguments);
        va_end(arguments);
        if (length > 0) used += static_cast<std::size_t>(length);
        if (used >= capacity) used = capacity - 1;
    }
};

// The line syntaxes of one kind of file, tried in order on each line.
struct LineFamily {
    ListingFormat format;
    LineSyntax syntaxes[2];
    bool sfv;              // untagged lines are CRC-32
    // The message reported for a line in a file of this kind that fits none of its syntaxes.
    const char* expected;  // for a line that fits none of the syntaxes
};

// In the order a first line is tried against them.
constexpr LineFamily lineFamilies[] = {
    {ListingFormat::sums,
     {bsdLine, coreutilsLine},
     false,
     "not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST"},
    {ListingFormat::sfv, {sfvLine, nullptr}, true, "not an SFV line: expected NAME CRC32"},
};

bool fitsFamily(const LineFamily& family, std::string_view line, LineFields& fields) {
    for (const LineSyntax syntax : family.syntaxes) {
        // Fields are reset before each syntax, so a failed attempt leaves nothing behind; null
        // slots are skipped.
        fields = LineFields{};
        if (syntax != nullptr && syntax(line, fields)) return true;
    }
    return false;
}

const LineFamily& familyOf(ListingFormat format) {
    for (const LineFamily& family : lineFamilies) {
        if (family.format == format) return family;
    }
    // Only the sums and SFV formats have families; sumsLine is reached only after decideFormat has
    // chosen one of them.
    return lineFamilies[0];
}

}  // namespace

void ListingReader::start(const AlgorithmEntry* given, const AlgorithmEntry* named,
                          ListingVisitor& visitor) {
    visitor_ = &visitor;
    given_ = given;
    // A given algorithm wins over a named one. given_ is kept apart because only a given algorithm
    // turns a different tagged algorithm into an error.
    entry_ = given != nullptr ? given : named;
    format_ = ListingFormat::undecided;
    stopped_ = false;
    ended_ = false;
    result_ = ReadResult::complete;
    records_ = 0;
    errors_ = 0;
    state_ = State::header;
    lineNumber_ = 0;
    lineLength_ = 0;
    overlong_ = false;
    nameDamaged_ = false;
    problem_[0] = '\0';
    chunkNext_ = 0;
    chunkEnd_ = 0;
}

bool ListingReader::next(ByteSource& source, ListedDigest& record) {
    // ready_ points at the caller's record only for the length of this call; handOn fills it. Its
    // name and digest are views into the reader's buffers, which the next call overwrites.
    ready_ = &record;
    haveRecord_ = false;
    // Leaves the loop as soon as a record is ready. The unread rest of the chunk stays between
    // chunkNext_ and chunkEnd_ for the next call.
    while (!ended_ && !haveRecord_) {
        // Set by untaggedAlgorithm when a digest length fits several algorithms; the whole read
        // then ends after that line.
        if (stopped_) {
            result_ = ReadResult::algorithmUnknown;
            ended_ = true;
            break;
        }
        if (chunkNext_ == chunkEnd_) {
            const std::ptrdiff_t count = source.read(chunk_, sizeof chunk_);
            // A read error ends the read without endInput, so none of the end-of-file checks run.
            if (count < 0) {
                result_ = ReadResult::readError;
                ended_ = true;
                break;
            }
            if (count == 0) {
                endInput();
                break;
            }
            chunkNext_ = 0;
            chunkEnd_ = static_cast<std::size_t>(count);
        }
        const char* const next = chunk_ + chunkNext_;
        const char* const end = chunk_ + chunkEnd_;
        const char* lineFeed = static_cast<const char*>(std::memchr(next, '\n', end - next));
        const char* stop = lineFeed != nullptr ? lineFeed : end;
        const auto length = static_cast<std::size_t>(stop - next);
        if (!overlong_) {
            // A line that would overflow line_ is marked over-long, and its bytes up to the LF are
            // dropped; a line that exactly fills line_ is kept.
            if (lineLength_ + length > sizeof line_) {
                overlong_ = true;
            } else {
                std::memcpy(line_ + lineLength_, next, length);
                lineLength_ += length;
            }
        }
        // With no LF in the chunk, the partial line stays in line_ and the next chunk continues
        // it.
        if (lineFeed == nullptr) {
            chunkNext_ = chunkEnd_;
            continue;
        }
        chunkNext_ = static_cast<std::size_t>(lineFeed + 1 - chunk_);
        endLine(true);
    }
    ready_ = nullptr;
    return haveRecord_;
}

ReadResult ListingReader::read(ByteSource& source, const AlgorithmEntry* given,
                               const AlgorithmEntry* named, ListingVisitor& visitor) {
    start(given, named, visitor);
    ListedDigest record{};
    while (next(source, record)) visitor.record(record);
    return result_;
}

// The input's end: a last line without its line end, and what the format
// says of a file that stops where this one does.
void ListingReader::endInput() {
    ended_ = true;
    // A last line without LF is still processed, with terminated false; this program's format then
    // reports it as cut short.
    if (!stopped_ && (lineLength_ > 0 || overlong_)) endLine(false);
    if (stopped_) {
        result_ = ReadResult::algorithmUnknown;
        return;
    }
    switch (format_) {
        case ListingFormat::undecided:
            format_ = ListingFormat::kelvask;
            error(1, "empty listing: no header");
            break;
        case ListingFormat::kelvask:
            switch (state_) {
                // Fewer than four header lines were read.
                case State::header:
                    error(lineNumber_, "listing header cut short");
                    break;
                case State::digest:
                    // A name line is still waiting for its digest.
                    orphanName(" (listing cut short)");
                    break;
                case State::undecided:
                    // A held line was never resolved, so it is reported as that name's bad digest.
                    badDigest();
                    break;
                case State::name:
                    break;
            }
            break;
        case ListingFormat::sums:
        case ListingFormat::sfv:
            // A file holding only comments and blank lines is an error, but only if nothing else
            // was reported.
            if (records_ == 0 && errors_ == 0) error(lineNumber_, "no checksum lines found");
            break;
    }
}

void ListingReader::endLine(bool terminated) {
    ++lineNumber_;
    std::size_t length = lineLength_;
    // The trailing CR is stripped only from an intact line. Any CR left over is inside the line
    // and is reported as binary data.
    const bool crlf = !overlong_ && length > 0 && line_[length - 1] == '\r';
    if (crlf) --length;
    lineLength_ = 0;
    const bool overlong = overlong_;
    overlong_ = false;

    // An over-long line reaches decideFormat as empty and invalid, which keeps this program's
    // format.
    const std::string_view whole(line_, overlong ? 0 : length);
    if (format_ == ListingFormat::undecided) decideFormat(whole, !overlong);
    // The length limit depends on the format, which the first line decides.
    const std::size_t limit = format_ == ListingFormat::kelvask ? maxListingLine : maxSumsLine;
    char damage[64] = "";
    if (overlong || length > limit) {
        std::snprintf(damage, sizeof damage, "longer than %u bytes", static_cast<unsigned>(limit));
    } else if (std::memchr(line_, '\0', length) != nullptr) {
        std::snprintf(damage, sizeof damage, "binary data (NUL byte)");
    } else if (std::memchr(line_, '\r', length) != nullptr) {
        std::snprintf(damage, sizeof damage, "binary data (CR inside the line)");
    }
    const bool valid = damage[0] == '\0';
    if (!valid) {
        // A record whose digest line is lost is named.
        if (format_ == ListingFormat::kelvask && state_ == State::digest && !nameDamaged_) {
            error(lineNumber_, "%s, where the digest of `%s` was due", damage,
                  shown(std::string_view(name_, nameLength_)));
        } else {
            error(lineNumber_, "%s", damage);
        }
    }

    const std::string_view line(line_, valid ? length : 0);
    if (format_ != ListingFormat::kelvask) {
        // Other tools' files: LF or CR LF, the last line end optional.
        if (valid) sumsLine(line);
        return;
    }
    // This program's format needs CR LF on every line, the last one included.
    if (!terminated) {
        error(lineNumber_, "cut short: no line end");
    } else if (valid && !crlf) {
        error(lineNumber_, "line ends in LF without CR");
    }
    if (state_ == State::header) {
        headerLine(line, valid);
    } else {
        recordLine(line, valid);
    }
}

void ListingReader::decideFormat(std::string_view line, bool valid) {
    format_ = ListingFormat::kelvask;
    // A first line that fits no family also stays in this program's format, so it is reported as a
    // missing header.
    if (!valid || line.substr(0, frameLine.size()) == frameLine) return;
    for (const LineFamily& family : lineFamilies) {
        LineFields fields;
        if (fitsFamily(family, line, fields)) {
            format_ = family.format;
            return;
        }
    }
}

void ListingReader::headerLine(std::string_view line, bool valid) {
    // A line without "//" ends the header early and is read again as a record line, normally a
    // name.
    if (valid && line.substr(0, frameLine.size()) != frameLine) {
        error(lineNumber_, lineNumber_ == 1 ? "no listing header" : "listing header cut short");
        state_ = State::name;
        recordLine(line, valid);
        return;
    }
    if (!valid) {
        // Already reported; the header is wrong either way.
    } else if (lineNumber_ == 2) {
        if (line != listingCreatorLine)
            error(lineNumber_, "wrong header line, expected \"%s\"", listingCreatorLine.data());
    } else if (lineNumber_ == 3) {
        if (!isDateLine(line))
            error(lineNumber_, "wrong header line, expected \"// (MM/DD/YYYY hh:mm:ss)\"");
    } else if (line != frameLine) {
        error(lineNumber_, "wrong header line, expected \"//\"");
    }
    // The header always ends after its fourth line, even one that was damaged or wrong.
    if (lineNumber_ == 4) state_ = State::name;
}

bool ListingReader::isDigest(std::string_view line) const {
    // With no algorithm fixed, any length in the table qualifies.
    const bool length = entry_ != nullptr ? line.size() == entry_->digestLength
                                          : someAlgorithmHasLength(line.size());
    return length && allHex(line);
}

void ListingReader::recordLine(std::string_view line, bool valid) {
    // The held line could be a bad digest or the next name after a lost digest line; the current
    // line decides. Example: "a", "b", then a valid digest reports "a" as having no digest and
    // pairs "b" with the digest.
    if (state_ == State::undecided) {
        if (valid && isDigest(line)) {
            // The held line was a name whose predecessor lost its digest.
            orphanName("");
            std::memcpy(name_, held_, heldLength_);
            nameLength_ = heldLength_;
            nameLine_ = heldLine_;
            handOn(std::string_view(name_, nameLength_), line, nullptr, nameLine_);
            state_ = State::name;
            return;
        }
        // The held line stays pending across empty lines.
        if (valid && line.empty()) {
            error(lineNumber_, "empty line");
            return;
        }
        // Reports the held line as the bad digest; the current line then falls through and is read
        // as a name.
        badDigest();
        state_ = State::name;
    }
    // A damaged line takes the place of the line that was due. In name state, nameDamaged_ makes
    // the next digest be consumed without a record.
    if (!valid) {
        // Over-long or binary: it stands for the line that was due, which
        // is lost with its record.
        if (state_ == State::name) {
            nameLine_ = lineNumber_;
            nameDamaged_ = true;
            state_ = State::digest;
        } else {
            state_ = State::name;
        }
        return;
    }
    if (line.empty()) {
        error(lineNumber_, "empty line");
        return;
    }
    if (state_ == State::digest) {
        if (isDigest(line)) {
            if (!nameDamaged_)
                handOn(std::string_view(name_, nameLength_), line, nullptr, nameLine_);
            state_ = State::name;
            return;
        }
        // The line is held, not reported, until the next non-empty line shows whether it was a
        // name.
        std::memcpy(held_, line.data(), line.size());
        heldLength_ = line.size();
        heldLine_ = lineNumber_;
        state_ = State::undecided;
        return;
    }
    // Any non-empty line becomes a name, even a digest-shaped one; orphanName later tells the two
    // apart.
    std::memcpy(name_, line.data(), line.size());
    nameLength_ = line.size();
    nameLine_ = lineNumber_;
    nameDamaged_ = false;
    state_ = State::digest;
}

void ListingReader::sumsLine(std::string_view line) {
    const LineFamily& family = familyOf(format_);
    // Blank lines are skipped silently.
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    LineFields fields;
    if (!fitsFamily(family, line, fields)) {
        error(lineNumber_, "%s", family.expected);
        return;
    }
    if (fields.comment) return;

    std::string_view name = fields.name;
    if (fields.escaped) {
        std::size_t length = 0;
        // The name is unescaped into name_, and the record then points there.
        if (!unescape(name, name_, length)) {
            error(lineNumber_, "the name has a backslash that escapes nothing (\\\\, \\n or \\r)");
            return;
        }
        name = std::string_view(name_, length);
    }
    const AlgorithmEntry* entry = nullptr;
    if (!fields.tag.empty()) {
        entry = algorithmOfTag(fields.tag);
        if (entry == nullptr) {
            // Tags are short words; anything else is not worth showing.
            const bool word =
                fields.tag.size() <= 16 &&
                fields.tag.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") ==
                    std::string_view::npos;
            error(lineNumber_, "`%s` has an unknown algorithm tag%s%.*s", shown(name),
                  word ? " " : "", word ? static_cast<int>(fields.tag.size()) : 0,
                  fields.tag.data());
            return;
        }
    } else if (family.sfv) {
        // Untagged SFV lines use the table's first entry marked sfv.
        entry = sfvAlgorithm();
    }
    if (entry != nullptr) {
        // Only a given algorithm conflicts with a tag; a named one gives way to it.
        if (given_ != nullptr && entry != given_) {
            error(lineNumber_, "`%s`: the line's algorithm is %s, not %s as asked", shown(name),
                  entry->displayName, given_->displayName);
            return;
        }
    } else {
        entry = untaggedAlgorithm(name, fields.digest.size());
        if (entry == nullptr) return;
    }
    if (fields.digest.size() != entry->digestLength) {
        error(lineNumber_, "digest of `%s` has %u characters, expected %u", shown(name),
              static_cast<unsigned>(fields.digest.size()),
              static_cast<unsigned>(entry->digestLength));
        return;
    }
    handOn(name, fields.digest, entry, lineNumber_);
}

const AlgorithmEntry* ListingReader::untaggedAlgorithm(std::string_view name, std::size_t length) {
    // Once an algorithm is fixed, every later untagged line uses it, and a different length is
    // then reported as a length error.
    if (entry_ != nullptr) return entry_;
    const AlgorithmEntry* only = nullptr;
    std::size_t count = 0;
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.digestLength != length) continue;
        only = &entry;
        ++count;
    }
    if (count == 1) {
        // An inferred algorithm is fixed for the rest of the file.
        entry_ = only;
        return only;
    }
    // An unmatched length is only an error, and reading goes on.
    if (count == 0) {
        error(lineNumber_, "digest of `%s` has %u characters, expected %s", shown(name),
              static_cast<unsigned>(length), expectedLength());
        return nullptr;
    }
    // Checking against a guess would report sound files as damaged.
    Text problem{problem_, sizeof problem_};
    problem.add("line %llu: digests of %u hex digits are ",
                static_cast<unsigned long long>(lineNumber_), static_cast<unsigned>(length));
    // The matching algorithms are listed twice, first by display name and then as "-a" options,
    // e.g. "X or Y; give the algorithm: -a x or -a y".
    for (const bool asOption : {false, true}) {
        if (asOption) problem.add("; give the algorithm: ");
        std::size_t seen = 0;
        for (const AlgorithmEntry& entry : algorithmTable) {
            if (entry.digestLength != length) continue;
            problem.add("%s%s%s",
                        seen == 0           ? ""
                        : seen + 1 == count ? " or "
                                            : ", ",
                        asOption ? "-a " : "", asOption ? entry.suffix : entry.displayName);
            ++seen;
        }
    }
    stopped_ = true;
    return nullptr;
}

void ListingReader::handOn(std::string_view name, std::string_view digest,
                           const AlgorithmEntry* entry, std::uint64_t line) {
    // entry is null only for lines in this program's format. Inference may fail or stop the read,
    // and then no record is made.
    if (entry == nullptr) {
        entry = untaggedAlgorithm(name, digest.size());
        if (entry == nullptr) return;
    }
    ++records_;
    *ready_ = ListedDigest{name, digest, entry, line};
    haveRecord_ = true;
}

void ListingReader::badDigest() {
    const std::string_view line(held_, heldLength_);
    const char* name = shown(std::string_view(name_, nameLength_));
    // The held line is never empty, because empty lines are reported before one is held. All hex
    // means the length is wrong; the right length means a non-hex character.
    if (allHex(line)) {
        error(heldLine_, "digest of `%s` has %u characters, expected %s", name,
              static_cast<unsigned>(line.size()), expectedLength());
    } else if (entry_ != nullptr ? line.size() == entry_->digestLength
                                 : someAlgorithmHasLength(line.size())) {
        error(heldLine_, "digest of `%s` has a character that is not hexadecimal", name);
    } else {
        error(heldLine_,
              "no digest of `%s`: %u characters, not all hexadecimal, where %s hex "
              "digits were due",
              name, static_cast<unsigned>(line.size()), expectedLength());
    }
}

void ListingReader::orphanName(const char* note) {
    // A damaged name line was reported when it was read.
    if (nameDamaged_) return;
    const std::string_view name(name_, nameLength_);
    // A digest-shaped "name" means a digest line arrived where a name was due, as with two digests
    // in a row.
    if (isDigest(name)) {
        error(nameLine_, "digest line without a name line%s", note);
    } else {
        error(nameLine_, "name line `%s` has no digest line%s", shown(name), note);
    }
}

const char* ListingReader::expectedLength() {
    if (entry_ != nullptr) {
        std::snprintf(expected_, sizeof expected_, "%u",
                      static_cast<unsigned>(entry_->digestLength));
        return expected_;
    }
    Text expected{expected_, sizeof expected_};
    std::size_t last = 0;
    for (const AlgorithmEntry& entry : algorithmTable) {
        // Only a length equal to the previous entry's is skipped, so the table's lengths give,
        // e.g., "8, 32 or 40" when repeats are adjacent.
        if (entry.digestLength == last) continue;
        const char* before = last == 0 ? "" : &entry == &algorithmTable.back() ? " or " : ", ";
        expected.add("%s%u", before, static_cast<unsigned>(entry.digestLength));
        last = entry.digestLength;
    }
    return expected_;
}

const char* ListingReader::shown(std::string_view name) {
    // shown_ is one buffer that each call overwrites, so a message can use only one shown()
    // result.
    escapeForDisplay(name, shown_);
    return shown_;
}

void ListingReader::error(std::uint64_t line, const char* format, ...) {
    // errors_ feeds endInput's check for files with no checksum lines.
    ++errors_;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message_, sizeof message_, format, arguments);
    va_end(arguments);
    visitor_->formatError(line, message_);
}

}  // namespace kelvask

// The reading half of the listing format: our listings and the checksum
// files of other tools, in fixed memory.

#include "core/listing/listing_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/algorithms/algorithm_names.h"
#include "core/listing/listing_format.h"

namespace kelvask {
namespace {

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

std::string_view trimmedLeft(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "// (MM/DD/YYYY hh:mm:ss)"; the year may run past four digits.
bool isDateLine(std::string_view line) {
    constexpr std::string_view before = "// (";
    if (line.substr(0, before.size()) != before || line.empty() || line.back() != ')') return false;
    const std::string_view date = line.substr(before.size(), line.size() - before.size() - 1);
    const std::size_t space = date.find(' ');
    if (space == std::string_view::npos || space < 10) return false;
    const auto digitsAt = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            if (!isDigit(date[i])) return false;
        }
        return true;
    };
    return date.size() == space + 9 && digitsAt(0, 2) && date[2] == '/' && digitsAt(3, 2) &&
           date[5] == '/' && digitsAt(6, space - 6) && digitsAt(space + 1, 2) &&
           date[space + 3] == ':' && digitsAt(space + 4, 2) && date[space + 6] == ':' &&
           digitsAt(space + 7, 2);
}

// The fields of one line of another tool's file.
struct LineFields {
    bool comment = false;
    bool escaped = false;  // begun by a backslash: the name holds \\, \n and \r
    std::string_view tag;  // empty: untagged
    std::string_view name;
    std::string_view digest;  // hex, of any length
};

// The syntaxes below each take a line without its line end; false if the
// line is not of their kind.

std::string_view dropEscapeMark(std::string_view line, LineFields& fields) {
    fields.escaped = !line.empty() && line.front() == '\\';
    if (fields.escaped) line.remove_prefix(1);
    return line;
}

// TAG (NAME) = DIGEST; the name may itself hold ") = ".
bool bsdLine(std::string_view line, LineFields& fields) {
    line = dropEscapeMark(trimmedLeft(line), fields);
    const std::size_t open = line.find(" (");
    if (open == 0 || open == std::string_view::npos) return false;
    const std::size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close <= open + 2) return false;
    fields.tag = line.substr(0, open);
    fields.name = line.substr(open + 2, close - open - 2);
    fields.digest = line.substr(close + 4);
    return fields.tag.find_first_of(" \t") == std::string_view::npos && !fields.digest.empty() &&
           allHex(fields.digest);
}

// DIGEST  NAME, or DIGEST *NAME (read in binary mode, the same here).
bool coreutilsLine(std::string_view line, LineFields& fields) {
    line = dropEscapeMark(trimmedLeft(line), fields);
    std::size_t end = 0;
    while (end < line.size() && isHexDigit(line[end])) ++end;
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
        const int length = std::vsnprintf(buffer + used, capacity - used, format, arguments);
        va_end(arguments);
        if (length > 0) used += static_cast<std::size_t>(length);
        if (used >= capacity) used = capacity - 1;
    }
};

constexpr const char* sumsExpected =
    "not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST";
constexpr const char* sfvExpected = "not an SFV line: expected NAME CRC32";

// The kind of other tools' line it is, by the first syntax it fits: BSD
// tags, which nothing else resembles, then coreutils and SFV in the order the
// file so far prefers, as `0123abcd  89abcdef` fits both. Undecided: none.
ListingFormat lineKind(std::string_view line, ListingFormat preferred, LineFields& fields) {
    fields = LineFields{};
    if (bsdLine(line, fields)) return ListingFormat::sums;
    const bool sfvFirst = preferred == ListingFormat::sfv;
    for (const bool sfv : {sfvFirst, !sfvFirst}) {
        fields = LineFields{};
        if (sfv ? sfvLine(line, fields) : coreutilsLine(line, fields)) {
            return sfv ? ListingFormat::sfv : ListingFormat::sums;
        }
    }
    fields = LineFields{};
    return ListingFormat::undecided;
}

// Lines that other tools' files may hold between their checksum lines.
bool isBlankOrComment(std::string_view line) {
    line = trimmedLeft(line);
    return line.empty() || line.front() == '#';
}

// PGP clear-signed text (compared without trailing blanks).
constexpr std::string_view signedMessageBegin = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view signatureBegin = "-----BEGIN PGP SIGNATURE-----";
constexpr std::string_view signatureEnd = "-----END PGP SIGNATURE-----";

// "Hash: SHA256": a word, a colon and a blank.
bool isArmourHeader(std::string_view line) {
    const std::size_t colon = line.find(": ");
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (const char c : line.substr(0, colon)) {
        if (!isDigit(c) && c != '-' && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return false;
    }
    return true;
}

std::size_t encodeUtf8(std::uint32_t code, char* out) {
    const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = byte(0xC0 | code >> 6);
        out[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = byte(0xE0 | code >> 12);
        out[1] = byte(0x80 | (code >> 6 & 0x3F));
        out[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | code >> 18);
    out[1] = byte(0x80 | (code >> 12 & 0x3F));
    out[2] = byte(0x80 | (code >> 6 & 0x3F));
    out[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

constexpr std::uint32_t replacementCharacter = 0xFFFD;

}  // namespace

void ListingReader::start(const AlgorithmEntry* given, const AlgorithmEntry* named,
                          ListingVisitor& visitor, char lineEnd) {
    visitor_ = &visitor;
    lineEnd_ = lineEnd;
    given_ = given;
    entry_ = given != nullptr ? given : named;
    guessed_ = nullptr;
    format_ = ListingFormat::undecided;
    stopped_ = false;
    ended_ = false;
    result_ = ReadResult::complete;
    stopResult_ = ReadResult::complete;
    records_ = 0;
    errors_ = 0;
    state_ = State::header;
    headerLines_ = 0;
    lineNumber_ = 0;
    lineLength_ = 0;
    overlong_ = false;
    armour_ = Armour::none;
    signed_ = false;
    skipped_ = 0;
    firstHeld_ = false;
    nameDamaged_ = false;
    problem_[0] = '\0';
    encoding_ = Encoding::unknown;
    sourceEnded_ = false;
    rawNext_ = 0;
    rawEnd_ = 0;
    chunkNext_ = 0;
    chunkEnd_ = 0;
}

bool ListingReader::next(ByteSource& source, ListedDigest& record) {
    ready_ = &record;
    haveRecord_ = false;
    while (!ended_ && !haveRecord_) {
        if (stopped_) {
            result_ = stopResult_;
            ended_ = true;
            break;
        }
        if (chunkNext_ == chunkEnd_) {
            const std::ptrdiff_t count = fill(source);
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
        const char* lineFeed = static_cast<const char*>(std::memchr(next, lineEnd_, end - next));
        const char* stop = lineFeed != nullptr ? lineFeed : end;
        const auto length = static_cast<std::size_t>(stop - next);
        if (!overlong_) {
            if (lineLength_ + length > sizeof line_) {
                overlong_ = true;
            } else {
                std::memcpy(line_ + lineLength_, next, length);
                lineLength_ += length;
            }
        }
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
                               const AlgorithmEntry* named, ListingVisitor& visitor, char lineEnd) {
    start(given, named, visitor, lineEnd);
    ListedDigest record{};
    while (next(source, record)) visitor.record(record);
    return result_;
}

// The next bytes of the file as UTF-8 into chunk_: 0 at its end, negative on
// a read error. A byte-order mark at the start tells UTF-16 (what Windows
// tools write) from UTF-8; without one the bytes are taken as they are.
std::ptrdiff_t ListingReader::fill(ByteSource& source) {
    if (encoding_ == Encoding::unknown) {
        while (rawEnd_ < 3 && !sourceEnded_) {
            const std::ptrdiff_t count = source.read(raw_ + rawEnd_, sizeof raw_ - rawEnd_);
            if (count < 0) return count;
            sourceEnded_ = count == 0;
            rawEnd_ += static_cast<std::size_t>(count);
        }
        const std::string_view start(raw_, rawEnd_);
        encoding_ = Encoding::utf8;
        if (start.starts_with("\xEF\xBB\xBF")) {
            rawNext_ = 3;
        } else if (start.starts_with("\xFF\xFE")) {
            encoding_ = Encoding::utf16le;
            rawNext_ = 2;
        } else if (start.starts_with("\xFE\xFF")) {
            encoding_ = Encoding::utf16be;
            rawNext_ = 2;
        }
    }
    if (encoding_ == Encoding::utf8) {
        if (rawNext_ < rawEnd_) {
            const std::size_t count = rawEnd_ - rawNext_;
            std::memcpy(chunk_, raw_ + rawNext_, count);
            rawNext_ = rawEnd_ = 0;
            return static_cast<std::ptrdiff_t>(count);
        }
        return sourceEnded_ ? 0 : source.read(chunk_, sizeof chunk_);
    }
    for (;;) {
        const std::size_t count = convertUtf16();
        if (count > 0 || sourceEnded_) return static_cast<std::ptrdiff_t>(count);
        // Less than a character is left: it goes in front of what comes.
        const std::size_t left = rawEnd_ - rawNext_;
        std::memmove(raw_, raw_ + rawNext_, left);
        rawNext_ = 0;
        rawEnd_ = left;
        const std::ptrdiff_t read = source.read(raw_ + left, sizeof raw_ - left);
        if (read < 0) return read;
        sourceEnded_ = read == 0;
        rawEnd_ += static_cast<std::size_t>(read);
    }
}

// The whole characters of raw_ into chunk_; a unit that is no character
// (a lone surrogate, an odd byte at the end) becomes U+FFFD.
std::size_t ListingReader::convertUtf16() {
    const bool little = encoding_ == Encoding::utf16le;
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(raw_[at]);
        const auto second = static_cast<unsigned char>(raw_[at + 1]);
        return static_cast<std::uint32_t>(little ? second << 8 | first : first << 8 | second);
    };
    std::size_t out = 0;
    while (rawEnd_ - rawNext_ >= 2 && out + 4 <= sizeof chunk_) {
        std::uint32_t code = unit(rawNext_);
        std::size_t used = 2;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (rawEnd_ - rawNext_ < 4) {
                if (!sourceEnded_) break;  // its pair may come with the next read
                code = replacementCharacter;
            } else if (const std::uint32_t low = unit(rawNext_ + 2);
                       low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                used = 4;
            } else {
                code = replacementCharacter;
            }
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = replacementCharacter;
        }
        rawNext_ += used;
        out += encodeUtf8(code, chunk_ + out);
    }
    if (sourceEnded_ && rawEnd_ - rawNext_ == 1 && out + 3 <= sizeof chunk_) {
        rawNext_ = rawEnd_;
        out += encodeUtf8(replacementCharacter, chunk_ + out);
    }
    return out;
}

// The input's end: a last line without its line end, and what the format
// says of a file that stops where this one does.
void ListingReader::endInput() {
    ended_ = true;
    if (!stopped_ && (lineLength_ > 0 || overlong_)) endLine(false);
    if (!stopped_ && firstHeld_) becomeListing();
    if (stopped_) {
        result_ = stopResult_;
        return;
    }
    if (armour_ == Armour::signature) {
        error(signatureLine_,
              "PGP signature without its end line: the lines after it were not read");
    }
    switch (format_) {
        case ListingFormat::undecided:
            if (lineNumber_ == 0) {
                format_ = ListingFormat::kelvask;
                error(1, "empty listing: no header");
            } else {
                format_ = ListingFormat::sums;
                error(lineNumber_, "no checksum lines found");
            }
            break;
        case ListingFormat::kelvask:
            switch (state_) {
                case State::header:
                    error(lineNumber_, "listing header cut short");
                    break;
                case State::digest:
                    orphanName(" (listing cut short)");
                    break;
                case State::undecided:
                    badDigest();
                    break;
                case State::name:
                    break;
            }
            break;
        case ListingFormat::sums:
        case ListingFormat::sfv:
            if (records_ == 0 && errors_ == 0) error(lineNumber_, "no checksum lines found");
            break;
    }
}

void ListingReader::endLine(bool terminated) {
    ++lineNumber_;
    std::size_t length = lineLength_;
    const bool crlf = lineEnd_ == '\n' && !overlong_ && length > 0 && line_[length - 1] == '\r';
    if (crlf) --length;
    lineLength_ = 0;
    const bool overlong = overlong_;
    overlong_ = false;

    std::string_view line(line_, overlong ? 0 : length);
    if (armour(line, overlong)) return;
    if (format_ == ListingFormat::undecided && !decideFormat(line, overlong, terminated, crlf)) {
        return;
    }
    takeLine(line, overlong, terminated, crlf);
}

// PGP clear-signed text: true for a line of its armour, which is left out;
// a signed line has its dash escape undone. Other tools' files may be signed
// anywhere, our listing only from its start.
bool ListingReader::armour(std::string_view& line, bool overlong) {
    if (armour_ == Armour::signature) {
        if (!overlong && trimmedRight(line) == signatureEnd) armour_ = Armour::none;
        return true;
    }
    const std::string_view bare = trimmedRight(line);
    if (armour_ == Armour::headers) {
        if (!overlong && (bare.empty() || isArmourHeader(bare))) {
            if (bare.empty()) armour_ = Armour::body;
            return true;
        }
        armour_ = Armour::body;
    }
    if (overlong) return false;
    const bool anywhere = format_ != ListingFormat::kelvask;
    if (bare == signatureBegin && (anywhere || armour_ == Armour::body)) {
        armour_ = Armour::signature;
        signed_ = true;
        signatureLine_ = lineNumber_;
        return true;
    }
    if (bare == signedMessageBegin && anywhere && armour_ == Armour::none) {
        armour_ = Armour::headers;
        signed_ = true;
        return true;
    }
    if (armour_ == Armour::body && line.starts_with("- ")) line.remove_prefix(2);
    return false;
}

// Until the format is known: false while the line waits, skipped (blank,
// comment) or held for the next line to tell what it is.
bool ListingReader::decideFormat(std::string_view line, bool overlong, bool terminated, bool crlf) {
    LineFields fields;
    if (firstHeld_) {
        if (!overlong && line.empty() && emptyAfterFirst_ < 64) {
            emptyCrlf_ |= std::uint64_t{crlf} << emptyAfterFirst_;
            ++emptyAfterFirst_;
            return false;
        }
        ListingFormat kind = ListingFormat::undecided;
        if (!overlong) {
            // A comment is no line of our listing, where the first line's
            // digest was due.
            kind = isBlankOrComment(line) ? ListingFormat::sums
                                          : lineKind(line, ListingFormat::undecided, fields);
        }
        if (kind == ListingFormat::undecided) {
            becomeListing();
            return true;
        }
        // Another tool's file, whose first line fits none of its syntaxes.
        format_ = kind;
        firstHeld_ = false;
        error(firstLine_, "%s", kind == ListingFormat::sfv ? sfvExpected : sumsExpected);
        return true;
    }
    if (!overlong && isBlankOrComment(line)) {
        if (skipped_++ == 0) firstSkipped_ = lineNumber_;
        return false;
    }
    // Our header, or a line too damaged to tell anything: as a listing.
    if (overlong || line.size() > sizeof first_ || line.starts_with(frameLine) ||
        line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
        becomeListing();
        return true;
    }
    const ListingFormat kind = lineKind(line, ListingFormat::undecided, fields);
    if (kind != ListingFormat::undecided) {
        format_ = kind;
        return true;
    }
    std::memcpy(first_, line.data(), line.size());
    firstLength_ = line.size();
    firstLine_ = lineNumber_;
    firstCrlf_ = crlf;
    firstTerminated_ = terminated;
    firstHeld_ = true;
    emptyAfterFirst_ = 0;
    emptyCrlf_ = 0;
    return false;
}

// Our listing after all: the lines set aside are taken as its own, in order.
void ListingReader::becomeListing() {
    format_ = ListingFormat::kelvask;
    if (skipped_ == 1) {
        error(firstSkipped_, "blank or comment line before the listing");
    } else if (skipped_ > 1) {
        error(firstSkipped_, "%llu blank or comment lines before the listing",
              static_cast<unsigned long long>(skipped_));
    }
    if (!firstHeld_) return;
    firstHeld_ = false;
    const std::uint64_t current = lineNumber_;
    lineNumber_ = firstLine_;
    takeLine(std::string_view(first_, firstLength_), false, firstTerminated_, firstCrlf_);
    for (unsigned i = 0; i < emptyAfterFirst_; ++i) {
        ++lineNumber_;
        takeLine({}, false, true, (emptyCrlf_ >> i & 1) != 0);
    }
    lineNumber_ = current;
}

void ListingReader::takeLine(std::string_view line, bool overlong, bool terminated, bool crlf) {
    const std::size_t limit = format_ == ListingFormat::kelvask ? maxListingLine : maxSumsLine;
    char damage[64] = "";
    if (overlong || line.size() > limit) {
        std::snprintf(damage, sizeof damage, "longer than %u bytes", static_cast<unsigned>(limit));
    } else if (line.find('\0') != std::string_view::npos) {
        std::snprintf(damage, sizeof damage, "binary data (NUL byte)");
    } else if (lineEnd_ == '\n' && line.find('\r') != std::string_view::npos) {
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
        line = {};
    }

    if (format_ != ListingFormat::kelvask) {
        // Other tools' files: LF or CR LF, the last line end optional.
        if (valid) sumsLine(line);
        return;
    }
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

void ListingReader::headerLine(std::string_view line, bool valid) {
    ++headerLines_;
    if (valid && line.substr(0, frameLine.size()) != frameLine) {
        error(lineNumber_, headerLines_ == 1 ? "no listing header" : "listing header cut short");
        state_ = State::name;
        recordLine(line, valid);
        return;
    }
    if (!valid) {
        // Already reported; the header is wrong either way.
    } else if (headerLines_ == 2) {
        if (line != listingCreatorLine)
            error(lineNumber_, "wrong header line, expected \"%s\"", listingCreatorLine.data());
    } else if (headerLines_ == 3) {
        if (!isDateLine(line))
            error(lineNumber_, "wrong header line, expected \"// (MM/DD/YYYY hh:mm:ss)\"");
    } else if (line != frameLine) {
        error(lineNumber_, "wrong header line, expected \"//\"");
    }
    if (headerLines_ == 4) state_ = State::name;
}

bool ListingReader::isDigest(std::string_view line) const {
    const bool length = entry_ != nullptr ? line.size() == entry_->digestLength
                                          : algorithmsOfLength(line.size()).count != 0;
    return length && allHex(line);
}

void ListingReader::recordLine(std::string_view line, bool valid) {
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
        if (valid && line.empty()) {
            error(lineNumber_, "empty line");
            return;
        }
        badDigest();
        state_ = State::name;
    }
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
        std::memcpy(held_, line.data(), line.size());
        heldLength_ = line.size();
        heldLine_ = lineNumber_;
        state_ = State::undecided;
        return;
    }
    std::memcpy(name_, line.data(), line.size());
    nameLength_ = line.size();
    nameLine_ = lineNumber_;
    nameDamaged_ = false;
    state_ = State::digest;
}

// A line of another tool's file, on its own: any of their syntaxes.
void ListingReader::sumsLine(std::string_view line) {
    if (isBlankOrComment(line)) return;
    LineFields fields;
    const ListingFormat kind = lineKind(line, format_, fields);
    if (kind == ListingFormat::undecided) {
        error(lineNumber_, "%s", format_ == ListingFormat::sfv ? sfvExpected : sumsExpected);
        return;
    }
    if (fields.comment) return;

    std::string_view name = fields.name;
    if (fields.escaped && lineEnd_ == '\n') {
        std::size_t length = 0;
        if (!unescape(name, name_, length)) {
            error(lineNumber_, "the name has a backslash that escapes nothing (\\\\, \\n or \\r)");
            return;
        }
        name = std::string_view(name_, length);
    }
    const AlgorithmEntry* entry = nullptr;
    if (!fields.tag.empty()) {
        entry = algorithmOfTag(fields.tag);
        if (const char* lacking = entry == nullptr ? lackingAlgorithmOfTag(fields.tag) : nullptr) {
            // Its records cannot be checked; none may pass for damaged.
            std::snprintf(problem_, sizeof problem_, "unsupported algorithm %s", lacking);
            stop(ReadResult::algorithmUnsupported);
            return;
        }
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
    } else if (kind == ListingFormat::sfv) {
        entry = sfvAlgorithm();
    }
    if (entry != nullptr) {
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
    if (entry_ != nullptr) return entry_;
    const AlgorithmsOfLength found = algorithmsOfLength(length);
    const std::size_t count = found.count;
    if (count == 1) {
        entry_ = found.only;
        guessed_ = found.only;
        return found.only;
    }
    if (count == 0) {
        error(lineNumber_, "digest of `%s` has %u characters, expected %s", shown(name),
              static_cast<unsigned>(length), expectedLength());
        return nullptr;
    }
    // Checking against a guess would report sound files as damaged.
    Text problem{problem_, sizeof problem_};
    problem.add("line %llu: digests of %u hex digits are ",
                static_cast<unsigned long long>(lineNumber_), static_cast<unsigned>(length));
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
    stop(ReadResult::algorithmUnknown);
    return nullptr;
}

void ListingReader::stop(ReadResult result) {
    stopped_ = true;
    stopResult_ = result;
}

void ListingReader::handOn(std::string_view name, std::string_view digest,
                           const AlgorithmEntry* entry, std::uint64_t line) {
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
    if (allHex(line)) {
        error(heldLine_, "digest of `%s` has %u characters, expected %s", name,
              static_cast<unsigned>(line.size()), expectedLength());
    } else if (entry_ != nullptr ? line.size() == entry_->digestLength
                                 : algorithmsOfLength(line.size()).count != 0) {
        error(heldLine_, "digest of `%s` has a character that is not hexadecimal", name);
    } else {
        error(heldLine_,
              "no digest of `%s`: %u characters, not all hexadecimal, where %s hex "
              "digits were due",
              name, static_cast<unsigned>(line.size()), expectedLength());
    }
}

void ListingReader::orphanName(const char* note) {
    if (nameDamaged_) return;
    const std::string_view name(name_, nameLength_);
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
        if (entry.digestLength == last) continue;
        const char* before = last == 0 ? "" : &entry == &algorithmTable.back() ? " or " : ", ";
        expected.add("%s%u", before, static_cast<unsigned>(entry.digestLength));
        last = entry.digestLength;
    }
    return expected_;
}

const char* ListingReader::shown(std::string_view name) {
    escapeForDisplay(name, shown_);
    return shown_;
}

void ListingReader::error(std::uint64_t line, const char* format, ...) {
    ++errors_;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message_, sizeof message_, format, arguments);
    va_end(arguments);
    visitor_->formatError(line, message_);
}

}  // namespace kelvask

// The reading half of the listing format: our listings and the checksum
// files of other tools, in fixed memory.

#include "core/listing/listing_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/algorithms/algorithm_names.h"
#include "core/listing/listing_format.h"
#include "core/paths/path_parts.h"

namespace kelvask {
namespace {

constexpr std::string_view frameLine = "//";

// Lines of no form before one that tells the format, beyond which a file is
// taken for what it is: no checksum file is that damaged at its start.
constexpr std::uint64_t junkLimit = std::uint64_t{1} << 20;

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

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if ((text[i] | 0x20) != (start[i] | 0x20)) return false;
    }
    return true;
}

// Control bytes that no text holds (a tab, a form feed or an escape may).
bool holdsBinary(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x7F ||
            (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\f' && byte != 0x1B)) {
            return true;
        }
    }
    return false;
}

// What a file that is no checksum file shows itself to be by its first line.
struct Lookalike {
    std::string_view mark;
    const char* what;
};
constexpr Lookalike lookalikes[] = {
    {"%%%% HASHDEEP-", "a hashdeep file; hashdeep files are not read"},
    {"<!DOCTYPE html", "an HTML page"},
    {"<html", "an HTML page"},
    {"-----BEGIN PGP PUBLIC KEY BLOCK-----", "an OpenPGP key"},
    {"-----BEGIN PGP MESSAGE-----", "an OpenPGP message"},
};

const char* lookalikeOf(std::string_view line) {
    line = trimmedLeft(line);
    for (const Lookalike& lookalike : lookalikes) {
        if (startsWithIgnoringCase(line, lookalike.mark)) return lookalike.what;
    }
    return nullptr;
}

// The first bytes of a binary OpenPGP signature packet (tag 2, in the old
// format with a length of 1, 2 or 4 bytes, or the new), then its version.
bool startsAsSignaturePacket(std::string_view bytes) {
    if (bytes.size() < 6) return false;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t versionAt = 0;
    switch (byte(0)) {
        case 0x88:
            versionAt = 2;
            break;
        case 0x89:
            versionAt = 3;
            break;
        case 0x8A:
            versionAt = 5;
            break;
        case 0xC2:
            versionAt = byte(1) < 192 ? 2 : byte(1) < 224 ? 3 : 6;
            break;
        default:
            return false;
    }
    return versionAt < bytes.size() && byte(versionAt) >= 3 && byte(versionAt) <= 5;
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

void ListingReader::start(const ReadSettings& settings, ListingVisitor& visitor) {
    visitor_ = &visitor;
    given_ = settings.given;
    fileName_ = settings.fileName;
    lineEnd_ = settings.lineEnd;
    entry_ = given_ != nullptr ? given_ : fileName_.empty() ? nullptr : algorithmNamedBy(fileName_);
    guessed_ = nullptr;
    nameFromFileName_ = {};
    format_ = ListingFormat::undecided;
    leading_ = nullptr;
    stopped_ = false;
    drained_ = false;
    endStage_ = 0;
    ended_ = false;
    result_ = ReadResult::complete;
    stopResult_ = ReadResult::complete;
    haveRecord_ = false;
    deferred_ = false;
    records_ = 0;
    errors_ = 0;
    state_ = State::header;
    headerLines_ = 0;
    tree_ = false;
    lineNumber_ = 0;
    lineLength_ = 0;
    overlong_ = false;
    armour_ = Armour::none;
    signed_ = false;
    signedMessage_ = false;
    skipped_ = 0;
    waiting_ = Held::none;
    emptyAfterFirst_ = 0;
    emptyCrlf_ = 0;
    junkLines_ = 0;
    junkFirst_ = 0;
    junkLast_ = 0;
    junkBytes_ = 0;
    binarySeen_ = false;
    lookalike_ = nullptr;
    nameDamaged_ = false;
    pending_.clear();
    problem_[0] = '\0';
    encoding_ = Encoding::unknown;
    sourceEnded_ = false;
    halfCharacter_ = false;
    signaturePacket_ = false;
    rawNext_ = 0;
    rawEnd_ = 0;
    chunkNext_ = 0;
    chunkEnd_ = 0;
}

bool ListingReader::next(ByteSource& source, ListedDigest& record) {
    ready_ = &record;
    haveRecord_ = false;
    while (!haveRecord_) {
        if (stopped_) {
            result_ = stopResult_;
            ended_ = true;
            break;
        }
        if (deferred_) {
            deferred_ = false;
            takeLine(deferredLine_, deferredOverlong_, true, false);
            continue;
        }
        if (ended_) break;
        if (drained_) {
            endInput();
            continue;
        }
        if (chunkNext_ == chunkEnd_) {
            const std::ptrdiff_t count = fill(source);
            if (count < 0) {
                result_ = ReadResult::readError;
                ended_ = true;
                break;
            }
            if (count == 0) {
                drained_ = true;
                continue;
            }
            chunkNext_ = 0;
            chunkEnd_ = static_cast<std::size_t>(count);
        }
        const char* const next = chunk_ + chunkNext_;
        const char* const end = chunk_ + chunkEnd_;
        const char* lineEnd = static_cast<const char*>(std::memchr(next, lineEnd_, end - next));
        const char* stop = lineEnd != nullptr ? lineEnd : end;
        const auto length = static_cast<std::size_t>(stop - next);
        if (!overlong_) {
            if (lineLength_ + length > sizeof line_) {
                overlong_ = true;
            } else {
                std::memcpy(line_ + lineLength_, next, length);
                lineLength_ += length;
            }
        }
        if (lineEnd == nullptr) {
            chunkNext_ = chunkEnd_;
            continue;
        }
        chunkNext_ = static_cast<std::size_t>(lineEnd + 1 - chunk_);
        endLine(true);
    }
    ready_ = nullptr;
    return haveRecord_;
}

ReadResult ListingReader::read(ByteSource& source, const ReadSettings& settings,
                               ListingVisitor& visitor) {
    start(settings, visitor);
    ListedDigest record{};
    while (next(source, record)) visitor.record(record);
    return result_;
}

// The next bytes of the file as UTF-8 into chunk_: 0 at its end, negative on
// a read error. A byte-order mark at the start tells UTF-16 (what Windows
// tools write) from UTF-8, and so do text characters of UTF-16 without one;
// otherwise the bytes are taken as they are.
std::ptrdiff_t ListingReader::fill(ByteSource& source) {
    if (encoding_ == Encoding::unknown) {
        while (rawEnd_ < 6 && !sourceEnded_) {
            const std::ptrdiff_t count = source.read(raw_ + rawEnd_, sizeof raw_ - rawEnd_);
            if (count < 0) return count;
            sourceEnded_ = count == 0;
            rawEnd_ += static_cast<std::size_t>(count);
        }
        const std::string_view start(raw_, rawEnd_);
        signaturePacket_ = startsAsSignaturePacket(start);
        const auto textUnits = [&](std::size_t zeroAt) {
            if (lineEnd_ != '\n' || start.size() < 4) return false;
            for (std::size_t at = 0; at + 1 < 4; at += 2) {
                const char character = start[at + 1 - zeroAt];
                const bool text = (character >= ' ' && character <= '~') || character == '\t' ||
                                  character == '\r' || character == '\n';
                if (start[at + zeroAt] != '\0' || !text) return false;
            }
            return true;
        };
        encoding_ = Encoding::utf8;
        if (start.starts_with("\xEF\xBB\xBF")) {
            rawNext_ = 3;
        } else if (start.starts_with("\xFF\xFE")) {
            encoding_ = Encoding::utf16le;
            rawNext_ = 2;
        } else if (start.starts_with("\xFE\xFF")) {
            encoding_ = Encoding::utf16be;
            rawNext_ = 2;
        } else if (textUnits(1)) {
            encoding_ = Encoding::utf16le;
        } else if (textUnits(0)) {
            encoding_ = Encoding::utf16be;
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

// The whole characters of raw_ into chunk_; a unit that is no character (a
// lone surrogate) becomes U+FFFD, and a character cut short by the file's
// end is left out and reported.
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
                // Its pair may come with the next read; at the end it never will.
                if (!sourceEnded_) break;
                halfCharacter_ = true;
                rawNext_ = rawEnd_;
                break;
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
    if (sourceEnded_ && rawEnd_ - rawNext_ == 1) {
        halfCharacter_ = true;
        rawNext_ = rawEnd_;
    }
    return out;
}

// The input's end, a step at a time, as each step may hand on a record: a
// last line without its line end, a record of several lines, a file whose
// format its end decides; then what the format says of a file that stops
// where this one does.
void ListingReader::endInput() {
    if (endStage_ == 0) {
        endStage_ = 1;
        if (lineLength_ > 0 || overlong_) {
            endLine(false);
            return;
        }
    }
    if (endStage_ == 1) {
        endStage_ = 2;
        if (finishPending()) return;
    }
    if (endStage_ == 2) {
        endStage_ = 3;
        if (format_ == ListingFormat::undecided) {
            endUndecided();
            return;
        }
    }
    ended_ = true;
    if (halfCharacter_) {
        error(lineNumber_ == 0 ? 1 : lineNumber_,
              "cut short: the file ends in half a UTF-16 character");
    }
    if (armour_ == Armour::signature) {
        error(signatureLine_,
              "PGP signature without its end line: the lines after it were not read");
    }
    switch (format_) {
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
        case ListingFormat::otherTools:
            if (records_ == 0 && errors_ == 0) error(lineNumber_, "no checksum lines found");
            break;
        case ListingFormat::undecided:
        case ListingFormat::none:
            break;
    }
}

// A file that ended before any line told what it is.
void ListingReader::endUndecided() {
    if (lineNumber_ == 0) {
        // Only a scan cut short before its header leaves a listing empty.
        if (fileName_.empty() ||
            fileName_.substr(directoryPrefix(fileName_).size()).starts_with("kelvask.")) {
            format_ = ListingFormat::kelvask;
            state_ = State::name;  // said already
            error(1, "empty listing: no header");
        } else {
            becomeOtherTools(coreutilsForm());
            error(1, "no checksum lines found");
        }
        return;
    }
    if (waiting_ == Held::digest && junkLines_ == 0) {
        // A digest alone, as pages publish it beside file.iso: file.iso.sha256.
        const std::string_view line(first_, firstLength_);
        const std::size_t digits = bareDigestDigits(line, bareDigest_);
        waiting_ = Held::none;
        format_ = ListingFormat::otherTools;
        const std::string_view named = fileNamedBefore(fileName_);
        if (named.empty()) {
            error(firstLine_,
                  "a digest that names no file, and nothing tells which it is for: name the "
                  "checksum file after it, as FILE.sha256");
            return;
        }
        nameFromFileName_ = named;
        FormRecord record;
        record.name = named;
        record.digest = std::string_view(bareDigest_, digits);
        formRecord(record, firstLine_);
        return;
    }
    if (waiting_ != Held::none || junkLines_ > 0 || (signed_ && !signedMessage_) ||
        signaturePacket_) {
        notChecksumFile(looksLike());
        return;
    }
    // Blank lines and comments alone.
    becomeOtherTools(coreutilsForm());
    error(lineNumber_, "no checksum lines found");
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
        signedMessage_ = true;
        return true;
    }
    if (armour_ == Armour::body && line.starts_with("- ")) line.remove_prefix(2);
    return false;
}

// Until the format is known: false while the line waits, skipped (blank,
// comment, no form) or held for the lines after it to tell what it is.
bool ListingReader::decideFormat(std::string_view line, bool overlong, bool terminated, bool crlf) {
    if (!overlong && isBlankOrComment(line)) {
        if (waiting_ != Held::none && line.empty()) {
            if (emptyAfterFirst_ < 64) {
                emptyCrlf_ |= std::uint64_t{crlf} << emptyAfterFirst_;
                ++emptyAfterFirst_;
            }
            return false;
        }
        // A comment is no line of our listing, where the held line's digest
        // was due.
        if (waiting_ == Held::text && junkLines_ == 0) {
            becomeOtherTools(coreutilsForm());
            return false;
        }
        if (waiting_ == Held::none && junkLines_ == 0 && skipped_++ == 0)
            firstSkipped_ = lineNumber_;
        return false;
    }
    // Our header, whatever came before it.
    if (!overlong && line.starts_with(frameLine)) {
        becomeListing();
        return true;
    }
    const bool damaged = overlong || line.size() > sizeof first_ ||
                         (lineEnd_ == '\n' && line.find_first_of(std::string_view("\0\r", 2)) !=
                                                  std::string_view::npos);
    if (damaged) {
        junk(overlong ? sizeof line_ : line.size(),
             overlong || line.find('\0') != std::string_view::npos || holdsBinary(line));
        return false;
    }
    if (waiting_ == Held::none && junkLines_ == 0) {
        if (const char* what = lookalikeOf(line)) {
            lookalike_ = what;
            junk(line.size(), false);
            return false;
        }
    }
    for (std::size_t i = 0; i < lineFormCount; ++i) {
        FormRecord record;
        scratch_.clear();
        if (lineForms[i].take(line, record, scratch_) != FormFit::none) {
            becomeOtherTools(lineForms[i]);
            return true;
        }
    }
    if (isDigest(line) && waiting_ != Held::none) {
        const bool sameLength =
            waiting_ == Held::digest &&
            bareDigestDigits(std::string_view(first_, firstLength_), bareDigest_) == line.size();
        if (sameLength && junkLines_ == 0) {
            // As `(Get-FileHash *).Hash` writes them.
            notChecksumFile("digests without names: nothing tells which file each is for");
            return false;
        }
        // A name, then its digest: our listing without its header.
        becomeListing();
        return true;
    }
    hold(line, isBareDigest(line) ? Held::digest : Held::text, terminated, crlf);
    if (holdsBinary(line)) binarySeen_ = true;
    return false;
}

// The line kept until the next tells whether it is a listing's name; the
// one kept before goes among the lines of no form.
void ListingReader::hold(std::string_view line, Held kind, bool terminated, bool crlf) {
    dropHeld();
    std::memcpy(first_, line.data(), line.size());
    firstLength_ = line.size();
    firstLine_ = lineNumber_;
    firstCrlf_ = crlf;
    firstTerminated_ = terminated;
    waiting_ = kind;
    emptyAfterFirst_ = 0;
    emptyCrlf_ = 0;
}

void ListingReader::dropHeld() {
    if (waiting_ == Held::none) return;
    waiting_ = Held::none;
    if (junkLines_++ == 0) junkFirst_ = firstLine_;
    junkLast_ = firstLine_;
    junkBytes_ += firstLength_;
    if (junkBytes_ > junkLimit) notChecksumFile(looksLike());
}

// A line of no form, before the format is known.
void ListingReader::junk(std::size_t bytes, bool binary) {
    dropHeld();
    if (junkLines_++ == 0) junkFirst_ = lineNumber_;
    junkLast_ = lineNumber_;
    junkBytes_ += bytes;
    binarySeen_ = binarySeen_ || binary;
    if (junkBytes_ > junkLimit) notChecksumFile(looksLike());
}

// Our listing after all: the lines of no form before it are named at once,
// the held line and the empty lines after it taken as its own, in order.
void ListingReader::becomeListing() {
    format_ = ListingFormat::kelvask;
    if (skipped_ == 1) {
        error(firstSkipped_, "blank or comment line before the listing");
    } else if (skipped_ > 1) {
        error(firstSkipped_, "%llu blank or comment lines before the listing",
              static_cast<unsigned long long>(skipped_));
    }
    if (junkLines_ == 1) {
        error(junkFirst_, "not a line of the listing%s", binarySeen_ ? " (binary data)" : "");
    } else if (junkLines_ > 1) {
        error(junkFirst_, "lines %llu to %llu are not lines of the listing%s",
              static_cast<unsigned long long>(junkFirst_),
              static_cast<unsigned long long>(junkLast_), binarySeen_ ? " (binary data)" : "");
    }
    if (waiting_ == Held::none) return;
    waiting_ = Held::none;
    const std::uint64_t current = lineNumber_;
    lineNumber_ = firstLine_;
    takeLine(std::string_view(first_, firstLength_), false, firstTerminated_, firstCrlf_);
    for (unsigned i = 0; i < emptyAfterFirst_; ++i) {
        ++lineNumber_;
        takeLine({}, false, true, (emptyCrlf_ >> i & 1) != 0);
    }
    lineNumber_ = current;
}

// Another tool's file, first told by a line of `leading`: what came before
// it that fits no form is named, in the words of that form.
void ListingReader::becomeOtherTools(const LineForm& leading) {
    format_ = ListingFormat::otherTools;
    leading_ = &leading;
    const bool heldDigest = waiting_ == Held::digest;
    if (waiting_ != Held::none) {
        if (junkLines_++ == 0) junkFirst_ = firstLine_;
        junkLast_ = firstLine_;
        waiting_ = Held::none;
    }
    if (junkLines_ == 1) {
        if (heldDigest) {
            error(junkFirst_, "a digest without a name");
        } else if (binarySeen_) {
            error(junkFirst_, "binary data");
        } else {
            error(junkFirst_, "%s", leading.expected);
        }
    } else if (junkLines_ > 1) {
        error(junkFirst_, "lines %llu to %llu are not checksum lines%s",
              static_cast<unsigned long long>(junkFirst_),
              static_cast<unsigned long long>(junkLast_), binarySeen_ ? " (binary data)" : "");
    }
}

void ListingReader::notChecksumFile(const char* what) {
    format_ = ListingFormat::none;
    waiting_ = Held::none;
    std::snprintf(problem_, sizeof problem_, "not a checksum file%s%s", what != nullptr ? ": " : "",
                  what != nullptr ? what : "");
    stop(ReadResult::notChecksumFile);
}

// What a file of no checksum lines looks like, where that can be told.
const char* ListingReader::looksLike() {
    if (signaturePacket_ || (signed_ && !signedMessage_)) {
        // A detached signature, SHA256SUMS.gpg: the file to check is the one
        // it signs.
        std::string_view signedFile = fileName_.substr(directoryPrefix(fileName_).size());
        bool named = false;
        for (const std::string_view extension : {".gpg", ".sig", ".asc", ".sign"}) {
            if (signedFile.size() > extension.size() && signedFile.ends_with(extension)) {
                signedFile.remove_suffix(extension.size());
                named = true;
                break;
            }
        }
        if (named) {
            // A long name is cut; the message stays whole.
            std::snprintf(lookalikeText_, sizeof lookalikeText_,
                          "an OpenPGP signature; check %.120s itself", shown(signedFile));
        } else {
            std::snprintf(lookalikeText_, sizeof lookalikeText_,
                          "an OpenPGP signature; check the file it signs");
        }
        return lookalikeText_;
    }
    if (lookalike_ != nullptr) return lookalike_;
    if (binarySeen_) return "binary data";
    return nullptr;
}

void ListingReader::takeLine(std::string_view line, bool overlong, bool terminated, bool crlf) {
    // A tree's names are paths, as long as a sums file's.
    const std::size_t limit =
        format_ == ListingFormat::kelvask && !tree_ ? maxListingLine : maxSumsLine;
    char damage[64] = "";
    if (overlong || line.size() > limit) {
        std::snprintf(damage, sizeof damage, "longer than %u bytes", static_cast<unsigned>(limit));
    } else if (lineEnd_ == '\n' && line.find('\0') != std::string_view::npos) {
        std::snprintf(damage, sizeof damage, "binary data (NUL byte)");
    } else if (lineEnd_ == '\n' && line.find('\r') != std::string_view::npos) {
        std::snprintf(damage, sizeof damage, "binary data (CR inside the line)");
    }
    const bool valid = damage[0] == '\0';

    if (format_ != ListingFormat::kelvask) {
        // Other tools' files: LF or CR LF, the last line end optional. A
        // record of several lines ends where a line is not its own.
        if (pending_.form != nullptr) {
            switch (valid ? pending_.form->follow(line, pending_) : FollowFit::no) {
                case FollowFit::more:
                    return;
                case FollowFit::done:
                    finishPending();
                    return;
                case FollowFit::no:
                    if (finishPending()) {
                        // Handed on first; this line comes at the next call.
                        deferred_ = true;
                        deferredLine_ = line;
                        deferredOverlong_ = overlong;
                        return;
                    }
                    break;
            }
        }
        if (!valid) {
            error(lineNumber_, "%s", damage);
            return;
        }
        formLine(line);
        return;
    }

    if (!valid) {
        // A record whose digest line is lost is named.
        if (state_ == State::digest && !nameDamaged_) {
            error(lineNumber_, "%s, where the digest of `%s` was due", damage,
                  shown(std::string_view(name_, nameLength_)));
        } else {
            error(lineNumber_, "%s", damage);
        }
        line = {};
    }
    if (!terminated) {
        error(lineNumber_, "cut short: no line end");
    } else if (valid && !crlf && lineEnd_ == '\n') {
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
    } else if (headerLines_ == 4 && line == treeListingLine) {
        // A tree's listing: its header has one line more.
        tree_ = true;
        return;
    } else if (line != frameLine) {
        error(lineNumber_, "wrong header line, expected \"//\"");
    }
    if (headerLines_ == (tree_ ? 5u : 4u)) state_ = State::name;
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

// A line of another tool's file, on its own: of the file's leading form,
// else of the first form it fits.
void ListingReader::formLine(std::string_view line) {
    if (isBlankOrComment(line)) return;
    for (std::size_t i = 0; i <= lineFormCount; ++i) {
        const LineForm& form = i == 0 ? *leading_ : lineForms[i - 1];
        if (i > 0 && &form == leading_) continue;
        FormRecord record;
        pending_.clear();
        switch (form.take(line, record, pending_)) {
            case FormFit::none:
                continue;
            case FormFit::furniture:
                return;
            case FormFit::record:
                formRecord(record, lineNumber_);
                return;
            case FormFit::begun:
                pending_.form = &form;
                pending_.line = lineNumber_;
                return;
        }
    }
    pending_.clear();
    error(lineNumber_, "%s", leading_->expected);
}

// The record of several lines under way, if any, is over: handed on if
// whole, reported if not. True if a record was handed on; its views lie in
// pending_, which only the next line's form overwrites.
bool ListingReader::finishPending() {
    if (pending_.form == nullptr) return false;
    const LineForm& form = *pending_.form;
    pending_.form = nullptr;
    if (!pending_.whole) {
        error(pending_.line, "%s", form.unfinished);
        return false;
    }
    formRecord(pending_.record(), pending_.line);
    return haveRecord_;
}

// What a form gave, weighed as a record: its name unescaped, its algorithm
// from its tag or else, its digest's length.
void ListingReader::formRecord(const FormRecord& record, std::uint64_t line) {
    std::string_view name = record.name;
    if (record.escaped) {
        std::size_t length = 0;
        if (!unescape(name, name_, length)) {
            error(line, "the name has a backslash that escapes nothing (\\\\, \\n or \\r)");
            return;
        }
        name = std::string_view(name_, length);
    }
    if (record.damage != nullptr) {
        error(line, "`%s`: %s", shown(name), record.damage);
        return;
    }
    // What `sha256sum < file.iso > file.iso.sha256` writes: the checksum
    // file's name tells the file.
    if (name == "-") {
        const std::string_view named = fileNamedBefore(fileName_);
        if (!named.empty()) {
            name = named;
            nameFromFileName_ = named;
        }
    }
    const AlgorithmEntry* entry = nullptr;
    if (!record.tag.empty()) {
        entry = algorithmOfTag(record.tag);
        if (const char* lacking = entry == nullptr ? lackingAlgorithmOfTag(record.tag) : nullptr) {
            // Its records cannot be checked; none may pass for damaged.
            std::snprintf(problem_, sizeof problem_, "unsupported algorithm %s", lacking);
            stop(ReadResult::algorithmUnsupported);
            return;
        }
        if (entry == nullptr) {
            // Tags are short words; anything else is not worth showing.
            const bool word =
                record.tag.size() <= 16 &&
                record.tag.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-/") ==
                    std::string_view::npos;
            error(line, "`%s` has an unknown algorithm tag%s%.*s", shown(name), word ? " " : "",
                  word ? static_cast<int>(record.tag.size()) : 0, record.tag.data());
            return;
        }
        if (given_ != nullptr && entry != given_) {
            error(line, "`%s`: the line's algorithm is %s, not %s as asked", shown(name),
                  entry->displayName, given_->displayName);
            return;
        }
    } else {
        entry = untaggedAlgorithm(name, record.digest.size(), line);
        if (entry == nullptr) return;
    }
    if (record.digest.size() != entry->digestLength) {
        error(line, "digest of `%s` has %u characters, expected %u", shown(name),
              static_cast<unsigned>(record.digest.size()),
              static_cast<unsigned>(entry->digestLength));
        return;
    }
    handOn(name, record.digest, entry, line);
}

const AlgorithmEntry* ListingReader::untaggedAlgorithm(std::string_view name, std::size_t length,
                                                       std::uint64_t line) {
    if (entry_ != nullptr) {
        // b2sum -l 256 writes its shorter digests under the same names.
        if (entry_->digestLength != length && entry_->sumTool != nullptr) {
            for (const AlgorithmEntry& sibling : everyAlgorithm()) {
                if (sibling.digestLength == length && sibling.sumTool != nullptr &&
                    std::strcmp(sibling.sumTool, entry_->sumTool) == 0) {
                    return &sibling;
                }
            }
            // b3sum -l 100 writes longer ones than a digest is held in: none
            // of its records may pass for damaged.
            if (entry_->family != nullptr && length % 2 == 0 && length > longestInFamily(*entry_)) {
                char tag[32];
                std::snprintf(tag, sizeof tag, "%s-%zu", entry_->family, 4 * length);
                if (const char* lacking = lackingAlgorithmOfTag(tag)) {
                    std::snprintf(problem_, sizeof problem_, "unsupported algorithm %s", lacking);
                    stop(ReadResult::algorithmUnsupported);
                    return nullptr;
                }
            }
        }
        return entry_;
    }
    const AlgorithmsOfLength found = algorithmsOfLength(length);
    const std::size_t count = found.count;
    if (count == 1) {
        entry_ = found.only;
        guessed_ = found.only;
        return found.only;
    }
    if (count == 0) {
        error(line, "digest of `%s` has %u characters, expected %s", shown(name),
              static_cast<unsigned>(length), expectedLength());
        return nullptr;
    }
    // Checking against a guess would report sound files as damaged.
    Text problem{problem_, sizeof problem_};
    problem.add("line %llu: digests of %u hex digits are ", static_cast<unsigned long long>(line),
                static_cast<unsigned>(length));
    for (const bool asOption : {false, true}) {
        if (asOption) problem.add("; give the algorithm: ");
        std::size_t seen = 0;
        // The dialog's come first: those counted are the first `count`.
        for (const AlgorithmEntry& entry : everyAlgorithm()) {
            if (entry.digestLength != length || seen == count) continue;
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
        entry = untaggedAlgorithm(name, digest.size(), lineNumber_);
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
    digestLengthsText(expected_, sizeof expected_);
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

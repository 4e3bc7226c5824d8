/*
 * Parses a listing from a byte source into name and digest records, reporting each format problem
 * to the visitor with its line number. read gathers bytes into fixed-size lines across chunks.
 * endLine checks each line's length, bytes and CR LF ending, then hands it to headerLine for the
 * first four lines and to recordLine afterward. recordLine pairs names with digests through a
 * small state machine, holding a suspect digest line until the following line shows whether it was
 * a damaged digest or the next name. At end of input, the state left decides which unfinished
 * header or record is reported.
 */
#include "app/cli/listing_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvask::cli {
namespace {

constexpr std::string_view frameLine = "//";
constexpr std::string_view creatorLine = "// This file was created by kelvask v1.50";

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

// "// (MM/DD/YYYY hh:mm:ss)"; the year may run past four digits.
bool isDateLine(std::string_view line) {
    constexpr std::string_view before = "// (";
    if (line.substr(0, before.size()) != before || line.empty() || line.back() != ')') return false;
    const std::string_view date = line.substr(before.size(), line.size() - before.size() - 1);
    const std::size_t space = date.find(' ');
    // At least ten characters before the space leave four or more year digits after the month, the
    // day and two slashes; the size check then fixes the time at exactly eight characters.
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

}  // namespace

bool ListingReader::read(ByteSource& source, std::size_t digestLength, ListingVisitor& visitor) {
    // Every field is reset, so one reader can read several listings in turn.
    visitor_ = &visitor;
    digestLength_ = digestLength;
    state_ = State::header;
    lineNumber_ = 0;
    lineLength_ = 0;
    overlong_ = false;
    nameDamaged_ = false;

    for (;;) {
        const std::ptrdiff_t count = source.read(chunk_, sizeof chunk_);
        if (count < 0) return false;
        if (count == 0) break;
        const char* next = chunk_;
        const char* const end = chunk_ + count;
        while (next < end) {
            const char* lineFeed = static_cast<const char*>(std::memchr(next, '\n', end - next));
            const char* stop = lineFeed != nullptr ? lineFeed : end;
            const auto length = static_cast<std::size_t>(stop - next);
            // Once a line overflows the buffer, the rest of it is dropped up to its line feed,
            // keeping memory fixed.
            if (!overlong_) {
                // line_ has maxListingLine + 1 bytes, so a longest line still fits with its CR.
                if (lineLength_ + length > sizeof line_) {
                    overlong_ = true;
                } else {
                    std::memcpy(line_ + lineLength_, next, length);
                    lineLength_ += length;
                }
            }
            // A line with no line feed in this chunk stays in line_ and continues in the next
            // chunk.
            if (lineFeed == nullptr) break;
            endLine(true);
            next = lineFeed + 1;
        }
    }
    // A last line without a line feed is still processed, and endLine reports it as cut short.
    if (lineLength_ > 0 || overlong_) endLine(false);

    switch (state_) {
        // The state left at end of input: an unfinished header, a name still waiting for its
        // digest, or a held line reported as a bad digest; name means the last record was
        // complete.
        case State::header:
            if (lineNumber_ == 0) {
                error(1, "empty listing: no header");
            } else {
                error(lineNumber_, "listing header cut short");
            }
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
    return true;
}

void ListingReader::endLine(bool terminated) {
    ++lineNumber_;
    std::size_t length = lineLength_;
    // A CR is stripped only from a line that fit; an over-long line is reported without looking at
    // its ending.
    const bool crlf = !overlong_ && length > 0 && line_[length - 1] == '\r';
    if (crlf) --length;
    lineLength_ = 0;

    bool valid = false;
    // A 519-byte line fits line_ but still fails here when its last byte is not a CR; of these
    // three checks only the first that applies is reported.
    if (overlong_ || length > maxListingLine) {
        error(lineNumber_, "longer than %u bytes", static_cast<unsigned>(maxListingLine));
    } else if (std::memchr(line_, '\0', length) != nullptr) {
        error(lineNumber_, "binary data (NUL byte)");
    } else if (std::memchr(line_, '\r', length) != nullptr) {
        error(lineNumber_, "binary data (CR inside the line)");
    } else {
        valid = true;
    }
    overlong_ = false;
    // Ending problems are reported as well: a missing line end always, LF without CR only for an
    // otherwise valid line.
    if (!terminated) {
        error(lineNumber_, "cut short: no line end");
    } else if (valid && !crlf) {
        error(lineNumber_, "line ends in LF without CR");
    }

    // An invalid line is passed on as empty, so later steps never see its bytes and go by valid
    // instead.
    const std::string_view line(line_, valid ? length : 0);
    if (state_ == State::header) {
        headerLine(line, valid);
    } else {
        recordLine(line, valid);
    }
}

void ListingReader::headerLine(std::string_view line, bool valid) {
    if (valid && line.substr(0, frameLine.size()) != frameLine) {
        error(lineNumber_, lineNumber_ == 1 ? "no listing header" : "listing header cut short");
        state_ = State::name;
        recordLine(line, valid);
        return;
    }
    if (!valid) {
        // Already reported; the header is wrong either way.
    } else if (lineNumber_ == 2) {
        if (line != creatorLine)
            error(lineNumber_, "wrong header line, expected \"%s\"", creatorLine.data());
    } else if (lineNumber_ == 3) {
        if (!isDateLine(line))
            error(lineNumber_, "wrong header line, expected \"// (MM/DD/YYYY hh:mm:ss)\"");
    } else if (line != frameLine) {
        error(lineNumber_, "wrong header line, expected \"//\"");
    }
    // After the fourth line records follow, whatever errors the header had.
    if (lineNumber_ == 4) state_ = State::name;
}

bool ListingReader::isDigest(std::string_view line) const {
    // Exact length and hex digits in either case: with digestLength 64, only 64-character lines
    // qualify.
    return line.size() == digestLength_ && allHex(line);
}

void ListingReader::recordLine(std::string_view line, bool valid) {
    if (state_ == State::undecided) {
        if (valid && isDigest(line)) {
            // The held line was a name whose predecessor lost its digest.
            orphanName("");
            // The previous name has already been reported as an orphan; the held line becomes the
            // name and is recorded with this digest.
            std::memcpy(name_, held_, heldLength_);
            nameLength_ = heldLength_;
            nameLine_ = heldLine_;
            visitor_->record(ListingRecord{std::string_view(name_, nameLength_), line, nameLine_});
            state_ = State::name;
            return;
        }
        // An empty line is reported and skipped, and the held line stays undecided.
        if (valid && line.empty()) {
            error(lineNumber_, "empty line");
            return;
        }
        // Anything else means the held line was a damaged digest; the current line then goes on as
        // a name.
        badDigest();
        state_ = State::name;
    }
    if (!valid) {
        // Over-long or binary: it stands for the line that was due, which
        // is lost with its record.
        if (state_ == State::name) {
            // nameDamaged_ makes the next digest close this record with neither a record nor an
            // orphan report.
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
            if (!nameDamaged_) {
                visitor_->record(
                    ListingRecord{std::string_view(name_, nameLength_), line, nameLine_});
            }
            state_ = State::name;
            return;
        }
        // A non-digest where a digest was due is held, since it may be a damaged digest or the
        // next name; valid lines never exceed maxListingLine, so held_ is big enough.
        std::memcpy(held_, line.data(), line.size());
        heldLength_ = line.size();
        heldLine_ = lineNumber_;
        state_ = State::undecided;
        return;
    }
    // A name begins a new pending record and clears any damage left from the one before.
    std::memcpy(name_, line.data(), line.size());
    nameLength_ = line.size();
    nameLine_ = lineNumber_;
    nameDamaged_ = false;
    state_ = State::digest;
}

void ListingReader::badDigest() {
    const std::string_view line(held_, heldLength_);
    const bool hex = allHex(line);
    const auto length = static_cast<unsigned>(line.size());
    const auto expected = static_cast<unsigned>(digestLength_);
    // The message depends on what is wrong: with digestLength 64, 40 hex characters give "digest
    // has 40 characters, expected 64"; 64 characters with a non-hex one get the non-hex message;
    // any other length with non-hex reports both problems.
    if (hex) {
        error(heldLine_, "digest has %u characters, expected %u", length, expected);
    } else if (line.size() == digestLength_) {
        error(heldLine_, "digest has a character that is not hexadecimal");
    } else {
        error(heldLine_, "not a digest: %u characters, not all hexadecimal, expected %u hex digits",
              length, expected);
    }
}

void ListingReader::orphanName(const char* note) {
    // A damaged name was already reported on its own line.
    if (nameDamaged_) return;
    const std::string_view name(name_, nameLength_);
    // A pending line that itself looks like a digest is reported as a digest missing its name.
    if (isDigest(name)) {
        error(nameLine_, "digest line without a name line%s", note);
    } else {
        error(nameLine_, "name line without its digest line%s", note);
    }
}

void ListingReader::error(std::uint64_t line, const char* format, ...) {
    char message[160];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts messages to fit the 160-byte buffer.
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    visitor_->formatError(line, message);
}

}  // namespace kelvask::cli

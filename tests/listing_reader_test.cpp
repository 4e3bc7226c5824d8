// The listing reader on our listings and on other tools' checksum files,
// damaged and hostile input included: what it hands on as records, and which
// lines it reports, whatever the read chunks are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/listing/escaping.h"
#include "core/listing/listing_format.h"
#include "core/listing/listing_reader.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

using test::entryFor;

// Feeds a fixed string to the reader in pieces of at most `chunk_` bytes, so each test can cut the
// same bytes at different places. For example, a 10-byte string with a chunk of 7 gives reads of
// 7, then 3, then 0 once every byte has been handed out.
class MemorySource final : public ByteSource {
  public:
    // Only a reference to the bytes is kept, so the string must outlive the source. The tests pass
    // strings held in their case vectors, which do.
    MemorySource(const std::string& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        // The count is the smallest of the reader's room, the chunk size and the bytes left. At
        // the end, `bytes_.size() - offset_` is 0, so the read returns 0 and copies nothing.
        const std::size_t count = std::min({capacity, chunk_, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        // Advancing by what was copied means the next call continues exactly where this one
        // stopped, whatever the capacity asked for.
        offset_ += count;
        return static_cast<std::ptrdiff_t>(count);
    }

  private:
    // Held by reference, so no copy is made; see the constructor's rule on lifetime.
    const std::string& bytes_;
    // The largest piece handed out per read, whatever capacity the reader offers.
    std::size_t chunk_;
    // Index of the next byte to hand out; it never passes `bytes_.size()`, because each read
    // copies at most what remains.
    std::size_t offset_ = 0;
};

// Fails on its very first read, to check that a negative return is reported as an error and not
// taken as an empty file.
class FailingSource final : public ByteSource {
  public:
    // Every call returns -1 and writes nothing into the buffer.
    std::ptrdiff_t read(char*, std::size_t) override { return -1; }
};

// "5 NAME DIGEST" for a record ("5 md5 NAME DIGEST" with its algorithm), "6:
// message" for an error, in call order.
class Events final : public ListingVisitor {
  public:
    // Pass true when the tested files can name several algorithms, so that each event shows which
    // one the reader chose for the record.
    explicit Events(bool withAlgorithm) : withAlgorithm_(withAlgorithm) {}
    // Records and errors go into one vector, so the expected vectors check their relative order as
    // well as their text.
    void record(const ListedDigest& record) override {
        events.push_back(std::to_string(record.nameLine) + " " +
                         (withAlgorithm_ ? std::string(record.entry->suffix) + " " : "") +
                         std::string(record.name) + " " + std::string(record.digest));
    }
    // The message is copied into the event at once, so it does not matter how long the reader
    // keeps that text alive.
    void formatError(std::uint64_t line, const char* message) override {
        // The ": " after the number is what tells an error event from a record event, which puts a
        // space there instead.
        events.push_back(std::to_string(line) + ": " + message);
    }
    // Public so that each test can compare the whole sequence with its expected vector in one
    // check.
    std::vector<std::string> events;

  private:
    // Set once at construction; it decides whether the algorithm's suffix appears between line
    // number and name.
    bool withAlgorithm_;
};

// Every test reuses this one reader, and the checks after each read rely on `format()`,
// `problem()`, `guessed()` and `signedText()` describing that read alone.
ListingReader reader;  // 100 KiB of buffers: not on the test's stack

const std::string header =
    "//\r\n// This file was created by kelvask v1.50\r\n// (02/03/2004 09:05:07)\r\n//\r\n";

// A null `given` stands for reading without -a. The reader then has to take the algorithm from the
// file, its name or the digest length.
ReadSettings settingsFor(const AlgorithmEntry* given, const char* fileName = nullptr) {
    ReadSettings settings;
    settings.given = given;
    // A null name leaves the setting at its default, so only the cases that give a file name can
    // tell the algorithm by it.
    if (fileName != nullptr) settings.fileName = fileName;
    return settings;
}

// A digest text of n characters.
std::string hex(std::size_t n) {
    // The text cycles through the sixteen hex digits. For example, hex(8) is "01234567" and
    // hex(20) is "0123456789abcdef0123".
    std::string text;
    // Indexing the literal with `i % 16` keeps the index within the 16 digits, so any length
    // works.
    for (std::size_t i = 0; i < n; ++i) text += "0123456789abcdef"[i % 16];
    return text;
}

// One damaged or sound listing, with every event the reader must report for it, in order.
struct Case {
    // Printed with a failing check, to show which case broke.
    const char* what;
    // The whole listing, held as bytes, so embedded NULs and lone CRs survive.
    std::string listing;
    // Errors as "LINE: message", records as "LINE NAME DIGEST", in the order the visitor receives
    // them.
    std::vector<std::string> events;
};

// Every case here is read for CRC-32. Each must finish with `complete` and be taken as our own
// format, even when it is empty or has no header, because the damage is only to be reported line
// by line.
TEST(ListingReader, DamagedListingsAreReportedByLineAndGoodRecordsStillCome) {
    // A name line of exactly `maxListingLine` bytes must pass, and one byte more must be refused.
    // The refusal message below spells out 518, so that text must follow any change to the limit.
    const std::string longest(maxListingLine, 'n');
    const std::string tooLong(maxListingLine + 1, 'n');
    // Event order is part of each expectation. An error about a line can come before the record it
    // belongs to, as in "no header", "cut between CR and LF" and "LF without CR", where the record
    // is handed on only after its lines are checked.
    const std::vector<Case> cases = {
        {"complete",
         header + "a\r\nCBF43926\r\nb c\r\n00000000\r\n",
         {"5 a CBF43926", "7 b c 00000000"}},
        {"header alone", header, {}},
        {"lower-case digest", header + "a\r\ncbf43926\r\n", {"5 a cbf43926"}},
        {"longest line a scan writes",
         header + longest + "\r\nCBF43926\r\n",
         {"5 " + longest + " CBF43926"}},
        {"empty file", "", {"1: empty listing: no header"}},
        {"no header", "a\r\nCBF43926\r\n", {"1: no listing header", "1 a CBF43926"}},
        {"other creator",
         "//\r\n// This file was created by kelvask v1.51\r\n// (02/03/2004 09:05:07)\r\n//\r\n"
         "a\r\nCBF43926\r\n",
         {"2: wrong header line, expected \"// This file was created by kelvask v1.50\"",
          "5 a CBF43926"}},
        {"bad date",
         "//\r\n// This file was created by kelvask v1.50\r\n// (2/3/2004 09:05:07)\r\n//\r\n",
         {"3: wrong header line, expected \"// (MM/DD/YYYY hh:mm:ss)\""}},
        {"header cut short",
         "//\r\n// This file was created by kelvask v1.50\r\na\r\nCBF43926\r\n",
         {"3: listing header cut short", "3 a CBF43926"}},
        {"scan ended after a name line",
         header + "a\r\nCBF43926\r\nb\r\n",
         {"5 a CBF43926", "7: name line `b` has no digest line (listing cut short)"}},
        {"cut inside a digest",
         header + "a\r\nCBF4",
         {"6: cut short: no line end", "6: digest of `a` has 4 characters, expected 8"}},
        {"cut between CR and LF",
         header + "a\r\nCBF43926\r",
         {"6: cut short: no line end", "5 a CBF43926"}},
        {"digest too long",
         header + "a\r\nCBF439260\r\nb\r\n00000000\r\n",
         {"6: digest of `a` has 9 characters, expected 8", "7 b 00000000"}},
        {"digest not hex",
         header + "a\r\nCBF4392G\r\nb\r\n00000000\r\n",
         {"6: digest of `a` has a character that is not hexadecimal", "7 b 00000000"}},
        {"digest replaced by text",
         header + "a\r\nhello\r\nb\r\n00000000\r\n",
         {"6: no digest of `a`: 5 characters, not all hexadecimal, where 8 hex digits were due",
          "7 b 00000000"}},
        {"digest line deleted",
         header + "a\r\nb\r\n00000000\r\n",
         {"5: name line `a` has no digest line", "6 b 00000000"}},
        {"digest line deleted before a name in hex digits",
         header + "a\r\nbeef\r\n00000000\r\n",
         {"5: name line `a` has no digest line", "6 beef 00000000"}},
        {"two name lines in a row, the second in hex digits",
         header + "f\r\nab\r\ng\r\n00000000\r\n",
         {"6: digest of `f` has 2 characters, expected 8", "7 g 00000000"}},
        {"a lost record's name shown escaped",
         header + "esc\x1b]0;x\x07\r\nhello\r\n",
         {"6: no digest of `\\esc\\x1B]0;x\\x07`: 5 characters, not all hexadecimal, where 8 "
          "hex digits were due"}},
        {"name line deleted",
         header + "a\r\nCBF43926\r\n00000000\r\nc\r\n11111111\r\n",
         {"5 a CBF43926", "7: digest line without a name line", "8 c 11111111"}},
        {"over-long name",
         header + tooLong + "\r\nCBF43926\r\nb\r\n00000000\r\n",
         {"5: longer than 518 bytes", "7 b 00000000"}},
        {"over-long digest",
         header + "a\r\n" + std::string(100000, 'A') + "\r\nb\r\n00000000\r\n",
         {"6: longer than 518 bytes, where the digest of `a` was due", "7 b 00000000"}},
        {"NUL in a name",
         header + std::string("a\0b\r\nCBF43926\r\nc\r\n00000000\r\n", 28),
         {"5: binary data (NUL byte)", "7 c 00000000"}},
        {"NUL in a digest",
         header + "a\r\nCBF4" + std::string(1, '\0') + "926\r\nc\r\n00000000\r\n",
         {"6: binary data (NUL byte), where the digest of `a` was due", "7 c 00000000"}},
        {"CR inside a name",
         header + "a\rb\r\nCBF43926\r\n",
         {"5: binary data (CR inside the line)"}},
        {"LF without CR",
         header + "a\nCBF43926\n",
         {"5: line ends in LF without CR", "6: line ends in LF without CR", "5 a CBF43926"}},
        {"blank line",
         header + "a\r\nCBF43926\r\n\r\nb\r\n00000000\r\n",
         {"5 a CBF43926", "7: empty line", "8 b 00000000"}},
        {"no header, an empty line after the first name",
         "a\r\n\nCBF43926\r\n",
         {"1: no listing header", "2: line ends in LF without CR", "2: empty line",
          "1 a CBF43926"}},
        {"a blank line before the header",
         "\r\n" + header + "a\r\nCBF43926\r\n",
         {"1: blank or comment line before the listing", "6 a CBF43926"}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + header + "a\r\nCBF43926\r\n", {"5 a CBF43926"}},
        {"clear-signed, a dash-escaped name",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + header +
             "- -dash\r\nCBF43926\r\n-----BEGIN PGP SIGNATURE-----\n\niQEz\n=Ab12\n"
             "-----END PGP SIGNATURE-----\n",
         {"8 -dash CBF43926"}},
    };
    // CRC-32 digests are 8 hex digits, which is the "expected 8" in the length errors above.
    const AlgorithmEntry& crc32 = entryFor("crc32");
    for (const Case& c : cases) {
        // One-byte reads split every CR LF pair and every header line, and 7-byte reads cut at
        // shifting places. A 1 MiB chunk exceeds every listing here, so those reads are bounded
        // only by the reader's own capacity.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            // Constructed afresh for each chunk size, so every pass starts reading from the first
            // byte.
            MemorySource source(c.listing, chunk);
            // CRC-32 is the only algorithm here, so the events leave out the suffix.
            Events events(false);
            // No line's damage may stop the read: each case must still end with `complete`.
            EXPECT_EQ(reader.read(source, settingsFor(&crc32), events), ReadResult::complete);
            EXPECT_EQ(reader.format(), ListingFormat::kelvask) << c.what;
            // The chunk size is printed too, because a fault may appear only when a line is split
            // at a particular byte.
            EXPECT_EQ(events.events, c.events) << c.what << ", chunks of " << chunk;
        }
    }
}

// How the reader took a file: "kelvask", the leading form's name, or "none".
std::string formatTaken(const ListingReader& reader) {
    // Turns the reader's decision into the short names that the expectations use.
    switch (reader.format()) {
        case ListingFormat::kelvask:
            return "kelvask";
        // Other tools' files are named by their leading form. With no form to name, the file was
        // read as a lone digest.
        case ListingFormat::otherTools:
            return reader.leadingForm() != nullptr ? reader.leadingForm()->name : "a lone digest";
        case ListingFormat::none:
            return "none";
        // `undecided` leaves the switch, and so does any value outside the enum; both reach the
        // final return.
        case ListingFormat::undecided:
            break;
    }
    return "undecided";
}

// A checksum file in another tool's form, with the -a setting and file name that may decide its
// algorithm.
struct SumsCase {
    const char* what;
    std::string file;
    const char* given;     // -a
    const char* fileName;  // may tell the algorithm
    const char* format;    // as formatTaken says
    std::vector<std::string> events;
    // When set, `read` must return `algorithmUnknown` and `problem()` must equal this text. When
    // null, `read` must complete and `problem()` must be empty.
    const char* problem = nullptr;  // reading stops, the algorithm unknown
};

TEST(ListingReader, OtherToolsFilesAreRecognisedAndRead) {
    // These are the seven lengths that the "a length no algorithm has" case lists as expected: 8,
    // 32, 40, 56, 64, 96 and 128 digits.
    const std::string h8 = hex(8), h32 = hex(32), h40 = hex(40), h56 = hex(56), h64 = hex(64),
                      h96 = hex(96), h128 = hex(128);
    // Form names as `formatTaken` reports them. A file of comments alone is still taken as
    // sha256sum's form, as the "SFV of comments alone" case expects.
    const char* const sums = "sha256sum";
    const char* const tags = "BSD-style tags";
    const char* const sfv = "SFV";
    // Only the 32 and 40-digit untagged lines leave the algorithm open. Records read before such a
    // line are still handed on, and reading stops at it. A BSD name is taken up to the last ") =
    // ", so "p) = q" is the name. A tag that -a rules out is reported for that line alone.
    const std::vector<SumsCase> cases = {
        {"sha256sum, LF",
         h64 + "  a\n" + h64 + " *b c\n",
         nullptr,
         nullptr,
         sums,
         {"1 sha256 a " + h64, "2 sha256 b c " + h64}},
        {"sha512sum, CR LF, the last line end left out",
         h128 + "  a\r\n" + h128 + "  b",
         nullptr,
         nullptr,
         sums,
         {"1 sha512 a " + h128, "2 sha512 b " + h128}},
        {"escaped names",
         "\\" + h64 + "  back\\\\slash\n\\" + h64 + "  new\\nline\\r\n",
         nullptr,
         nullptr,
         sums,
         {"1 sha256 back\\slash " + h64, "2 sha256 new\nline\r " + h64}},
        {"a backslash that escapes nothing",
         "\\" + h64 + "  a\\qb\n",
         nullptr,
         nullptr,
         sums,
         {"1: the name has a backslash that escapes nothing (\\\\, \\n or \\r)"}},
        {"BSD tags, escaped, mixed with untagged lines",
         "SHA256 (a) = " + h64 + "\nMD5 (b) = " + h32 + "\nRIPEMD160 (c) = " + h40 +
             "\nRMD160 (d) = " + h40 + "\nSHA1 (e) = " + h40 + "\nCRC32 (f) = " + h8 +
             "\nSHA384 (g) = " + h96 + "\nSHA512 (h) = " + h128 + "\n\\SHA1 (x\\\\y) = " + h40 +
             "\nMD5 (p) = q) = " + h32 + "\n" + h96 + "  u\n",
         nullptr,
         nullptr,
         tags,
         {"1 sha256 a " + h64, "2 md5 b " + h32, "3 ripemd160 c " + h40, "4 ripemd160 d " + h40,
          "5 sha160 e " + h40, "6 crc32 f " + h8, "7 sha384 g " + h96, "8 sha512 h " + h128,
          "9 sha160 x\\y " + h40, "10 md5 p) = q " + h32, "11 sha384 u " + h96}},
        {"unknown tag, and a tag -a rules out",
         "NOSUCH512 (a) = " + h128 + "\nMD5 (b) = " + h32 + "\nSHA256 (c) = " + h64 + "\n",
         "sha256",
         nullptr,
         tags,
         {"1: `a` has an unknown algorithm tag NOSUCH512",
          "2: `b`: the line's algorithm is MD5, not SHA-256 as asked", "3 sha256 c " + h64}},
        {"SFV",
         "; made by hand\n;\nname with space ABCD1234\r\nother\t\tabcd1234\n\n",
         nullptr,
         nullptr,
         sfv,
         {"3 crc32 name with space ABCD1234", "4 crc32 other abcd1234"}},
        {"SFV of comments alone",
         "; nothing\n",
         nullptr,
         nullptr,
         sums,
         {"1: no checksum lines found"}},
        {"SFV read for another algorithm",
         "a ABCD1234\n",
         "sha256",
         nullptr,
         sfv,
         {"1: `a`: the line's algorithm is CRC-32, not SHA-256 as asked"}},
        {"damaged lines, blank lines",
         h64 + "  a\nhello\n\n  \n" + h64 + " b\n" + h32 + "  c\n" + std::string(5000, 'x') + "\n" +
             h64 + "  \x1b]0;x\n",
         nullptr,
         nullptr,
         sums,
         {"1 sha256 a " + h64,
          "2: not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST",
          "5: not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST",
          "6: digest of `c` has 32 characters, expected 64", "7: longer than 4352 bytes",
          "8 sha256 \x1b]0;x " + h64}},
        {"a length no algorithm has",
         h56 + "0  a\n",
         nullptr,
         nullptr,
         sums,
         {"1: digest of `a` has 57 characters, expected 8, 32, 40, 56, 64, 96 or 128"}},
        {"128 bits, nothing to tell MD5 from RIPEMD-128",
         h32 + "  a\n" + h32 + "  b\n",
         nullptr,
         nullptr,
         sums,
         {},
         "line 1: digests of 32 hex digits are MD5 or RIPEMD-128; give the algorithm: -a md5 or "
         "-a ripemd128"},
        {"160 bits, tagged lines read before",
         "SHA1 (a) = " + h40 + "\n" + h40 + "  b\n",
         nullptr,
         nullptr,
         tags,
         {"1 sha160 a " + h40},
         "line 2: digests of 40 hex digits are RIPEMD-160 or SHA-160 (sha-1); give the "
         "algorithm: -a ripemd160 or -a sha160"},
        {"128 bits with -a", h32 + "  a\n", "ripemd128", nullptr, sums, {"1 ripemd128 a " + h32}},
        {"128 bits named", h32 + "  a\n", nullptr, "a.md5", sums, {"1 md5 a " + h32}},
        {"our listing without a name to tell",
         header + "a\r\n" + h64 + "\r\nb\r\n" + h32 + "\r\n",
         nullptr,
         nullptr,
         "kelvask",
         {"5 sha256 a " + h64, "8: digest of `b` has 32 characters, expected 64"}},
        {"our listing, 128 bits",
         header + "a\r\n" + h32 + "\r\n",
         nullptr,
         nullptr,
         "kelvask",
         {},
         "line 6: digests of 32 hex digits are MD5 or RIPEMD-128; give the algorithm: -a md5 or "
         "-a ripemd128"},
    };
    // The settings are built once per case, because -a and the file name do not depend on the
    // chunk size.
    for (const SumsCase& c : cases) {
        const ReadSettings settings =
            settingsFor(c.given != nullptr ? &entryFor(c.given) : nullptr, c.fileName);
        // Three-byte reads split the digests, the " *" markers and the CR LF pairs. The large
        // chunk shows the same file read whole.
        for (const std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20}) {
            MemorySource source(c.file, chunk);
            Events events(true);
            // The result is kept because it is checked against two outcomes, depending on
            // `c.problem`.
            const ReadResult result = reader.read(source, settings, events);
            EXPECT_EQ(result,
                      c.problem == nullptr ? ReadResult::complete : ReadResult::algorithmUnknown)
                << c.what;
            // `EXPECT_STREQ` compares text, so the reader must give an empty string, not null,
            // when there is no problem.
            EXPECT_STREQ(reader.problem(), c.problem == nullptr ? "" : c.problem) << c.what;
            // The form is checked even when reading stops, so an ambiguous digest must not change
            // which form the file was taken as.
            EXPECT_EQ(formatTaken(reader), c.format) << c.what;
            EXPECT_EQ(events.events, c.events) << c.what << ", chunks of " << chunk;
        }
    }
}

// Bytes of UTF-16 text with its byte-order mark.
std::string utf16(const std::u16string& text, bool littleEndian) {
    // The byte-order mark U+FEFF goes first, so the reader can tell the byte order from the first
    // two bytes.
    std::string bytes;
    // A character beyond the BMP already takes two units in the u16string, so each surrogate is
    // written as its own pair of bytes.
    for (const char16_t unit : u"\uFEFF" + text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // Little-endian puts the low byte first: 'a', which is 0x0061, becomes "\x61\x00", and
        // big-endian gives "\x00\x61".
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// Each byte becomes one UTF-16 unit of the same value, which matches the text only for ASCII
// input.
std::u16string widened(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Wraps checksum lines as a clear-signed message: lines before the blank line are the armour
// header, and the block below ends it.
const std::string signedHead = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n";
// Nothing from "BEGIN PGP SIGNATURE" to the end line may be read as a checksum line.
const std::string signature =
    "-----BEGIN PGP SIGNATURE-----\n\niQIzBAEBCAAdFiEE\n=q0Xz\n-----END PGP SIGNATURE-----\n";

// A published checksum file, with what the reader must report and what it must leave in
// `guessed()` and `signedText()`.
struct PublishedCase {
    const char* what;
    std::string file;
    const char* fileName;  // may tell the algorithm, and the file of a lone digest
    std::vector<std::string> events;
    // Suffix of the algorithm the reader had to pick from the digest length alone; null where the
    // file's form or name decided it.
    const char* guessed = nullptr;
    // Whether the reader must report the file as clear-signed text.
    bool signedText = false;
    // A case that expects a refusal sets this, together with the `problem` text.
    ReadResult result = ReadResult::complete;
    // Defaults to empty, because `problem()` is empty after a read that completes.
    const char* problem = "";
};

// Checksum files as they are published: whatever comes before or between
// their lines, however they are encoded, each line is read on its own; a
// file of an algorithm we lack is refused, never read as one we have.
TEST(ListingReader, PublishedChecksumFilesAreReadLineByLine) {
    // Lengths of CRC-32, SHA-224, SHA-256 and SHA-512 digests, matching the expected records
    // below.
    const std::string h8 = hex(8), h56 = hex(56), h64 = hex(64), h128 = hex(128);
    // "é" is U+00E9, and the emoji lies beyond the BMP, so it takes a surrogate pair. The records
    // expect them as UTF-8: C3 A9 and F0 9F 98 80.
    const std::u16string nameBeyondTheBmp = u"caf\u00e9 \U0001F600";
    std::u16string loneSurrogate = widened(h64 + "  x");
    // A high surrogate with no low one after it. The expected record has U+FFFD (EF BF BD in
    // UTF-8) in its place, with the following 'y' kept.
    loneSurrogate += char16_t{0xD800};
    loneSurrogate += u"y\r\n";
    // Named only to keep the case rows that expect a refusal short.
    const auto unsupported = ReadResult::algorithmUnsupported;
    const std::vector<PublishedCase> cases = {
        {"comment and blank lines, first and between",
         "# SHA256 checksums\n\n" + h64 + "  a\n# more\n  \n" + h64 + " *b\n",
         "SHA256SUMS",
         {"3 sha256 a " + h64, "6 sha256 b " + h64}},
        {"a blank first line, nothing else to tell the algorithm",
         "\n" + h64 + "  a\n",
         nullptr,
         {"2 sha256 a " + h64},
         "sha256"},
        {"clear-signed SHA256SUMS",
         signedHead + h64 + "  a\n- " + h64 + "  b\n" + signature,
         "SHA256SUMS",
         {"4 sha256 a " + h64, "5 sha256 b " + h64},
         nullptr,
         true},
        {"Fedora CHECKSUM: signed, comments, BSD tags",
         signedHead + "# Fedora-x.iso: 2147483648 bytes\nSHA256 (Fedora-x.iso) = " + h64 +
             "\n# Fedora-y.iso: 7 bytes\nSHA256 (Fedora-y.iso) = " + h64 + "\n" + signature,
         nullptr,
         {"5 sha256 Fedora-x.iso " + h64, "7 sha256 Fedora-y.iso " + h64},
         nullptr,
         true},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF" + h64 + "  a\n",
         "SHA256SUMS",
         {"1 sha256 a " + h64}},
        {"UTF-16 LE, CR LF, a name beyond the BMP",
         utf16(widened(h64 + "  a\r\n" + h64 + "  ") + nameBeyondTheBmp + u"\r\n", true),
         "SHA256SUMS",
         {"1 sha256 a " + h64, "2 sha256 caf\xC3\xA9 \xF0\x9F\x98\x80 " + h64}},
        {"UTF-16 BE",
         utf16(widened(h64 + "  ") + nameBeyondTheBmp + u"\n", false),
         "SHA256SUMS",
         {"1 sha256 caf\xC3\xA9 \xF0\x9F\x98\x80 " + h64}},
        {"UTF-16, a lone surrogate",
         utf16(loneSurrogate, true),
         "SHA256SUMS",
         {"1 sha256 x\xEF\xBF\xBDy " + h64}},
        {"a title line, then checksum lines",
         "Checksums of release 1.0\n\n" + h64 + "  a\n",
         "SHA256SUMS",
         {"1: not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST",
          "3 sha256 a " + h64}},
        {"a title line, then a comment",
         "Checksums of release 1.0\n# made on 1 May\n" + h64 + "  a\n",
         "SHA256SUMS",
         {"1: not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST",
          "3 sha256 a " + h64}},
        {"coreutils, BSD and SFV lines in one file",
         h64 + "  a\nSHA256 (b) = " + h64 + "\nc " + h8 + "\n",
         nullptr,
         {"1 sha256 a " + h64, "2 sha256 b " + h64, "3 crc32 c " + h8},
         "sha256"},
        {"a signature that never ends",
         signedHead + h64 + "  a\n-----BEGIN PGP SIGNATURE-----\n\n" + h64 + "  b\n",
         "SHA256SUMS",
         {"4 sha256 a " + h64,
          "5: PGP signature without its end line: the lines after it were not read"},
         nullptr,
         true},
        {"comments alone", "# nothing yet\n", nullptr, {"1: no checksum lines found"}},
        {"b2sum's lines, nothing to tell",
         h128 + "  a\n",
         nullptr,
         {"1 sha512 a " + h128},
         "sha512"},
        {"b2sum --tag", "BLAKE2b (a) = " + h128 + "\n", nullptr, {"1 blake2b a " + h128}},
        {"b2sum -l 256 --tag",
         "BLAKE2b-256 (a) = " + h64 + "\n",
         nullptr,
         {"1 blake2b-256 a " + h64}},
        {"b2sum -l 256, named for BLAKE2b", h64 + "  a\n", "B2SUMS", {"1 blake2b-256 a " + h64}},
        {"BLAKE2s, though the name tells SHA-256",
         "BLAKE2s (a) = " + h64 + "\n",
         "SHA256SUMS",
         {"1 blake2s a " + h64}},
        {"SHA3-256", "SHA3-256 (a) = " + h64 + "\n", nullptr, {"1 sha3-256 a " + h64}},
        {"SHA-224", "SHA224 (a) = " + h56 + "\n", nullptr, {"1 sha224 a " + h56}},
        {"SHA-512/256", "SHA512/256 (a) = " + h64 + "\n", nullptr, {"1 sha512-256 a " + h64}},
        {"BLAKE2b longer than 512 bits, after a line we can read",
         "SHA256 (a) = " + h64 + "\nBLAKE2b-1024 (b) = " + hex(256) + "\n" + h64 + "  c\n",
         nullptr,
         {"1 sha256 a " + h64},
         nullptr,
         false,
         unsupported,
         "unsupported algorithm BLAKE2b at lengths other than 8 to 512 bits in steps of 8"},
        {"SHAKE256",
         "SHAKE256 (a) = " + h64 + "\n",
         nullptr,
         {},
         nullptr,
         false,
         unsupported,
         "unsupported algorithm SHAKE256"},
    };
    // No -a is ever given here, so only the file's content and name can decide the algorithm.
    for (const PublishedCase& c : cases) {
        const ReadSettings settings = settingsFor(nullptr, c.fileName);
        // Chunks that split lines, characters and UTF-16 units.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            MemorySource source(c.file, chunk);
            Events events(true);
            EXPECT_EQ(reader.read(source, settings, events), c.result) << c.what;
            EXPECT_STREQ(reader.problem(), c.problem) << c.what;
            EXPECT_EQ(events.events, c.events) << c.what << ", chunks of " << chunk;
            // Compares addresses, so the guess must be the table's own entry for that suffix, or
            // null.
            EXPECT_EQ(reader.guessed(), c.guessed != nullptr ? &entryFor(c.guessed) : nullptr)
                << c.what;
            // Checked after every read, including refused ones, so a plain file must not report
            // signed text left over from an earlier read.
            EXPECT_EQ(reader.signedText(), c.signedText) << c.what;
        }
    }
}

// A file in one tool's own form, with the form the reader must take it as and how the read must
// end.
struct FormCase {
    const char* what;
    std::string file;
    const char* fileName;  // may tell the algorithm, and the file of a lone digest
    // One of the strings that `formatTaken` returns, such as "Get-FileHash" or "a lone digest".
    const char* format;    // as formatTaken says
    std::vector<std::string> events;
    // Complete unless the file must be refused; the refusal text then goes in `problem`.
    ReadResult result = ReadResult::complete;
    const char* problem = "";
};

// One fixed 64-digit upper-case digest, shared by the PowerShell, certutil and lone-digest cases.
const std::string e3 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
// A literal's bytes, NULs and all.
template <std::size_t size>
std::string bytes(const char (&text)[size]) {
    // `size` counts the literal's closing NUL, so it is dropped, while NULs inside are kept:
    // `bytes("a\0b")` is 3 bytes.
    return std::string(text, size - 1);
}

// Files as Windows tools, OpenSSL and gpg write them, each read by the marks
// of its own form, whatever its encoding and however it is read in chunks.
TEST(ListingReader, EachToolsFormIsReadByItsOwnMarks) {
    // `hex` digits are lower case, while the tools' own outputs below use upper-case digests, as
    // Windows tools and gpg print them.
    const std::string h32 = hex(32), h40 = hex(40), h64 = hex(64), h128 = hex(128);
    // certutil's older output puts spaces between the bytes. The record must give the same digest
    // with the spaces removed, as `da39` holds it.
    const std::string da39Spaced = "da 39 a3 ee 5e 6b 4b 0d 32 55 bf ef 95 60 18 90 af d8 07 09";
    const std::string da39 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // Split at 68 digits below to copy Format-List wrapping, and 8 digits per group in gpg's
    // output. The record must join the pieces back into these 128 digits.
    const std::string sha512 =
        "9B71D224BD62F3785D96D46AD3EA3D73319BFBC2890CAADAE2DFF72519673CA7"
        "2323C3D99BA5C11D7C7ACC6E14B8C5DA0C4663475C2E5C3ADEF46F73BCDEC043";
    // A cut table path is refused for its line alone and shown escaped, because it holds
    // backslashes. A wrapped Format-List path joins without a space: "and" and "on" give "andon".
    // A lone digest takes its name from the checksum file's name, with the folder and suffix
    // dropped, and "-" from stdin is replaced the same way. A ".md5" name picks MD5 for 32-digit
    // lines.
    const std::vector<FormCase> cases = {
        {"Get-FileHash | Out-File: UTF-16, a table with padded columns",
         utf16(widened("\r\nAlgorithm       Hash" + std::string(67, ' ') +
                       "Path    \r\n"
                       "---------       ----" +
                       std::string(67, ' ') +
                       "----    \r\n"
                       "SHA256          " +
                       e3 + "       C:\\Users\\me\\f.txt    \r\n\r\n\r\n"),
               true),
         nullptr,
         "Get-FileHash",
         {"4 sha256 C:\\Users\\me\\f.txt " + e3}},
        {"Get-FileHash's table too narrow for the path",
         "SHA256  " + e3 + "  C:\\Users\\me\\Downloads\\ubuntu-24.04-desk...\r\nMD5  " + h32 +
             "  C:\\x.iso\r\n",
         nullptr,
         "Get-FileHash",
         {"1: `\\C:\\\\Users\\\\me\\\\Downloads\\\\ubuntu-24.04-desk...`: the path was cut short "
          "by PowerShell's table (write it with Format-List)",
          "2 md5 C:\\x.iso " + h32}},
        {"Get-FileHash | Format-List, a hash and a path wrapped at the width",
         utf16(widened("\r\n\r\nAlgorithm : SHA512\r\nHash      : " + sha512.substr(0, 68) +
                       "\r\n            " + sha512.substr(68) +
                       "\r\nPath      : C:\\Users\\me\\a long folder\\and\r\n            on\\f.iso"
                       "\r\n\r\nAlgorithm : MD5\r\nHash      : " +
                       h32 + "\r\nPath      : C:\\g.iso\r\n\r\n\r\n"),
               true),
         nullptr,
         "Get-FileHash | Format-List",
         {"3 sha512 C:\\Users\\me\\a long folder\\andon\\f.iso " + sha512,
          "9 md5 C:\\g.iso " + h32}},
        {"Get-FileHash | Format-List without its Path",
         "Algorithm : SHA256\nHash      : " + e3 + "\n\n",
         nullptr,
         "Get-FileHash | Format-List",
         {"1: Get-FileHash's entry without its Hash and Path lines"}},
        {"(Get-FileHash f.iso).Hash | Out-File f.iso.sha256",
         utf16(widened(e3 + "\r\n"), true),
         "dl/f.iso.sha256",
         "a lone digest",
         {"1 sha256 f.iso " + e3}},
        {"a lone digest in f.iso.sha512sum, blank lines around it",
         "\n" + h128 + "\n\n",
         "f.iso.sha512sum",
         "a lone digest",
         {"2 sha512 f.iso " + h128}},
        {"a lone digest whose file nothing names",
         e3 + "\n",
         "SHA256SUMS",
         "a lone digest",
         {"1: a digest that names no file, and nothing tells which it is for: name the checksum "
          "file after it, as FILE.sha256"}},
        {"sha256sum < f.iso > f.iso.sha256",
         h64 + "  -\n",
         "f.iso.sha256",
         "sha256sum",
         {"1 sha256 f.iso " + h64}},
        {"certutil -hashfile, Windows 10",
         "SHA256 hash of C:\\dl\\f.iso:\r\n" + e3 +
             "\r\nCertUtil: -hashfile command completed successfully.\r\n",
         nullptr,
         "certutil -hashfile",
         {"1 sha256 C:\\dl\\f.iso " + e3}},
        {"certutil -hashfile, Windows 7: the bytes spaced, \"of file\"",
         "SHA1 hash of file f.iso:\r\n" + da39Spaced +
             "\r\nCertUtil: -hashfile command completed successfully.\r\n",
         nullptr,
         "certutil -hashfile",
         {"1 sha160 f.iso " + da39}},
        {"certutil's heading without its digest",
         "SHA256 hash of f.iso:\r\nCertUtil: -hashfile command completed successfully.\r\n",
         nullptr,
         "certutil -hashfile",
         {"1: certutil's heading without its digest line"}},
        {"OpenSSL 1 and 3, mixed",
         "SHA256(a b)= " + h64 + "\nSHA2-256(c)= " + h64 + "\nRIPEMD-160(d)= " + h40 +
             "\nMD5(e)= " + h32 + "\n",
         nullptr,
         "OpenSSL",
         {"1 sha256 a b " + h64, "2 sha256 c " + h64, "3 ripemd160 d " + h40, "4 md5 e " + h32}},
        {"OpenSSL's BLAKE2b-512 and SHA-512/256",
         "BLAKE2b512(a)= " + h128 + "\nSHA2-512/256(b)= " + h64 + "\n",
         nullptr,
         "OpenSSL",
         {"1 blake2b a " + h128, "2 sha512-256 b " + h64}},
        {"gpg --print-md SHA512, twice, the second name long",
         "f: 9B71D224 BD62F378 5D96D46A D3EA3D73 319BFBC2 890CAADA E2DFF725 19673CA7\n"
         "   2323C3D9 9BA5C11D 7C7ACC6E 14B8C5DA 0C466347 5C2E5C3A DEF46F73 BCDEC043\n"
         "averyveryveryveryveryverylongfilenamethatislong.iso: \n"
         "9B71D224 BD62F378 5D96D46A D3EA3D73 319BFBC2 890CAADA E2DFF725 19673CA7 2323C3D9\n"
         " 9BA5C11D 7C7ACC6E 14B8C5DA 0C466347 5C2E5C3A DEF46F73 BCDEC043\n",
         nullptr,
         "gpg --print-md",
         {"1 sha512 f " + sha512,
          "3 sha512 averyveryveryveryveryverylongfilenamethatislong.iso " + sha512}},
        {"gpg --print-md MD5, named .md5",
         "f: 5D 41 40 2A BC 4B 2A 76  B9 71 9D 91 10 17 C5 92\n",
         "f.md5",
         "gpg --print-md",
         {"1 md5 f 5D41402ABC4B2A76B9719D911017C592"}},
        {"an .md5 made on Windows: ; comments, \\ between folders",
         "; Generated by a Windows tool\r\n;\r\n" + h32 + " *folder\\file.txt\r\n",
         "photos.md5",
         "sha256sum",
         {"3 md5 folder\\file.txt " + h32}},
        {"an .sfv made on Windows",
         "; comment\r\nfolder\\file.txt DEADBEEF\r\n",
         nullptr,
         "SFV",
         {"2 crc32 folder\\file.txt DEADBEEF"}},
    };
    // File names here may tell the algorithm, or the file that a lone digest belongs to.
    for (const FormCase& c : cases) {
        const ReadSettings settings = settingsFor(nullptr, c.fileName);
        // Chunks of 5 split the UTF-16 units unevenly, every other read ending in the middle of
        // one.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            MemorySource source(c.file, chunk);
            Events events(true);
            EXPECT_EQ(reader.read(source, settings, events), c.result) << c.what;
            EXPECT_STREQ(reader.problem(), c.problem) << c.what;
            EXPECT_EQ(formatTaken(reader), c.format) << c.what;
            // Records keep their digests in the case they were read in: gpg's spaced groups are
            // joined but not lower-cased.
            EXPECT_EQ(events.events, c.events) << c.what << ", chunks of " << chunk;
        }
    }
}

// Files of no checksum line are called what they are, not reported line by
// line as a damaged listing; a file damaged at its start or its end is read
// for what can still be checked.
TEST(ListingReader, WhatIsNoChecksumFileIsSaidOnce) {
    // Used by the UTF-16 file that is cut short and by the text that comes before checksum lines.
    const std::string h64 = hex(64);
    std::string binary;
    // A fixed seed, so the "random bytes" are the same 20000 bytes on every run.
    std::mt19937 random(7);
    // The cast keeps the low 8 bits of each 32-bit draw, so any byte value can appear, NUL
    // included.
    for (int i = 0; i < 20000; ++i) binary += static_cast<char>(random());
    // Fixed leading bytes followed by the random ones. The case below expects this to be refused
    // as an OpenPGP signature, not reported as damaged lines.
    const std::string packet = bytes("\x89\x02\x33\x04\x00\x01\x08\x00\x1d\x16") + binary;
    // Two sound UTF-16 LE lines. The last byte is then dropped, so the file ends inside the final
    // LF unit.
    std::string cut = utf16(widened(h64 + "  a\r\n" + h64 + "  b\r\n"), true);
    cut.pop_back();
    // Named only to keep the refusal cases short.
    const auto no = ReadResult::notChecksumFile;
    // A refusal gives no events, only one `problem` text for the whole file. Text before checksum
    // lines is reported once as a range of lines, and the read continues. "kelvask.crc32" tells
    // CRC-32, the form `listingFileName` takes for that row. An empty file is not refused but is
    // read as having no checksum lines.
    const std::vector<FormCase> cases = {
        {"random bytes", binary, "SHA256SUMS", "none", {}, no, "not a checksum file: binary data"},
        {"a detached signature",
         packet,
         "SHA256SUMS.gpg",
         "none",
         {},
         no,
         "not a checksum file: an OpenPGP signature; check SHA256SUMS itself"},
        {"an armoured detached signature",
         "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n=q0Xz\n-----END PGP SIGNATURE-----\n",
         "SHA256SUMS.asc",
         "none",
         {},
         no,
         "not a checksum file: an OpenPGP signature; check SHA256SUMS itself"},
        {"hashdeep",
         "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n## Invoked from: /home\n##\n5," +
             hex(32) + "," + h64 + ",/home/a\n",
         "manifest.txt",
         "none",
         {},
         no,
         "not a checksum file: a hashdeep file; hashdeep files are not read"},
        {"a web page saved for the file",
         "\n<!DOCTYPE html>\n<html><body>\n",
         "SHA256SUMS",
         "none",
         {},
         no,
         "not a checksum file: an HTML page"},
        {"text",
         "Release notes\nNothing here is a digest.\n",
         "notes",
         "none",
         {},
         no,
         "not a checksum file"},
        {"digests without names",
         h64 + "\r\n" + h64 + "\r\n",
         "hashes.txt",
         "none",
         {},
         no,
         "not a checksum file: digests without names: nothing tells which file each is for"},
        {"text before checksum lines",
         "Release 1.0\nBuilt on a Tuesday\n" + h64 + "  a\n",
         "SHA256SUMS",
         "sha256sum",
         {"1: lines 1 to 2 are not checksum lines", "3 sha256 a " + h64}},
        {"a listing whose first line was overwritten",
         bytes("\x01\x02junk\0\r\na\r\nCBF43926\r\n"),
         "kelvask.crc32",
         "kelvask",
         {"1: not a line of the listing (binary data)", "2: no listing header",
          "2 crc32 a CBF43926"}},
        {"UTF-16 cut inside its last character",
         cut,
         "SHA256SUMS",
         "sha256sum",
         {"1 sha256 a " + h64, "2 sha256 b " + h64,
          "2: cut short: the file ends in half a UTF-16 character"}},
        {"an empty file", "", "SHA256SUMS", "sha256sum", {"1: no checksum lines found"}},
    };
    // Each case's settings carry only its file name; no -a is given.
    for (const FormCase& c : cases) {
        const ReadSettings settings = settingsFor(nullptr, c.fileName);
        // Byte-at-a-time reads must still recognise a refused file by the same marks as a whole
        // read does.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            MemorySource source(c.file, chunk);
            Events events(true);
            // A refusal must come from read's return value, not from a stream of error events.
            EXPECT_EQ(reader.read(source, settings, events), c.result) << c.what;
            EXPECT_STREQ(reader.problem(), c.problem) << c.what;
            EXPECT_EQ(formatTaken(reader), c.format) << c.what;
            EXPECT_EQ(events.events, c.events) << c.what << ", chunks of " << chunk;
        }
    }
}

// sha256sum -z's records end in NUL, their names unescaped, LF and all.
TEST(ListingReader, NulEndedRecordsKeepEveryByteOfTheirNames) {
    // Both names hold bytes that an LF-ended file would need escaped: LF, CR and backslash.
    const std::string h64 = hex(64);
    // Built with `bytes`, so each record's closing NUL is kept in the input.
    const std::string file = h64 + bytes("  new\nline\0") + h64 + bytes("  back\\slash\r\0");
    ReadSettings settings = settingsFor(nullptr);
    // With NUL as the line end, LF and CR are ordinary name bytes, and a backslash escapes
    // nothing: "back\\slash" is kept as it stands.
    settings.lineEnd = '\0';
    // Three-byte reads put record ends and name bytes at the edges of chunks.
    MemorySource source(file, 3);
    Events events(true);
    EXPECT_EQ(reader.read(source, settings, events), ReadResult::complete);
    EXPECT_EQ(events.events, (std::vector<std::string>{"1 sha256 new\nline " + h64,
                                                       "2 sha256 back\\slash\r " + h64}));
}

TEST(ListingReader, ReadErrorIsNotTakenForTheEnd) {
    // Its first read returns -1.
    FailingSource source;
    Events events(false);
    // The read must end with `readError`, even though no byte was read and no event was sent.
    EXPECT_EQ(reader.read(source, settingsFor(&entryFor("crc32")), events), ReadResult::readError);
}

// Whatever the bytes, every record handed on is one a writer could have
// made: a name of 1 byte or more without NUL, a digest of its algorithm's
// length in hex; an untagged one from our listing, without CR or LF, of at
// most 518 bytes.
TEST(ListingReader, RandomBytesOnlyGiveWellFormedRecords) {
    // A fixed seed, so any failing round can be replayed exactly.
    std::mt19937 random(13);
    // Pieces that mimic parts of each form, such as line ends, tags, " (" and ") = ", digests of
    // every length, and escapes. Random joins of them come near to valid lines far more often than
    // raw random bytes would.
    const std::vector<std::string> pieces = {
        "\r\n", "\n",    "\r",     "/",     " ",      "  ",   " *",       "\\",      "\\\\",
        "\\n",  ";",     "A0f9",   "Zz",    " (",     ") = ", "SHA256",   "MD5",     "CRC32",
        "SHA1", hex(8),  hex(32),  hex(40), hex(64),  "//",   "// (",     "\x9b",    "\xc2\x9b",
        "\t",   hex(96), hex(128), "\x1b",  "RMD160", "x",    "name.txt", "\r\n\r\n"};
    // A one-byte string, because a `const char*` literal would stop at the NUL.
    const std::string nul(1, '\0');
    for (int round = 0; round < 600; ++round) {
        // Every third round starts with our header, so the listing format is fuzzed as well as
        // other tools' forms.
        std::string bytes = round % 3 == 0 ? header : "";
        // Up to 399 pieces per round.
        const std::size_t count = random() % 400;
        for (std::size_t i = 0; i < count; ++i) {
            // Out of 20 picks, 1 adds a random byte, 1 adds a NUL, and 18 add a piece.
            const unsigned pick = random() % 20;
            bytes += pick == 0   ? std::string(1, static_cast<char>(random()))
                     : pick == 1 ? nul
                                 : pieces[random() % pieces.size()];
        }
        // Each round reads in chunks of 1 to 100 bytes, so lines are split at varied places.
        MemorySource source(bytes, 1 + random() % 100);
        // Checks each record against the rules a writer keeps; it has no expectations of which
        // records come.
        struct Checker final : ListingVisitor {
            void record(const ListedDigest& record) override {
                // `ASSERT_NE` returns from `record` on a null entry, so the checks below never use
                // a null entry.
                ASSERT_NE(record.entry, nullptr);
                EXPECT_GE(record.name.size(), 1u);
                EXPECT_EQ(record.name.find('\0'), std::string::npos);
                // A digest must have exactly the length of the entry it was handed on with.
                EXPECT_EQ(record.digest.size(), record.entry->digestLength);
                EXPECT_EQ(record.digest.find_first_not_of("0123456789ABCDEFabcdef"),
                          std::string::npos);
                // The length and line-end limits of our own listing apply only when the file was
                // read as one.
                if (kelvask) {
                    EXPECT_LE(record.name.size(), maxListingLine);
                    EXPECT_EQ(record.name.find_first_of("\r\n"), std::string::npos);
                }
            }
            void formatError(std::uint64_t line, const char*) override { EXPECT_GE(line, 1u); }
            // Set before each read, from how that round's bytes start.
            bool kelvask = false;
        } checker;
        // `rfind` starting at 0 is a prefix test. It is true in the rounds that got the header,
        // and also in any round whose first piece is "//" or "// (".
        checker.kelvask = bytes.rfind("//", 0) == 0;
        // `MemorySource` never fails, so any result but `readError` is accepted; a refusal is as
        // good as a completed read here.
        EXPECT_NE(reader.read(source, settingsFor(nullptr), checker), ReadResult::readError);
    }
}

// Every name shows in its own way: escaped when it holds a control character
// or a backslash, as it is otherwise.
TEST(DisplayEscape, NoTwoNamesShowAlikeAndNoneDrivesTheTerminal) {
    // An escaped form starts with a backslash, so an unescaped name that starts with one must be
    // escaped too. The pair C2 80 encodes U+0080, a C1 control, so both of its bytes are escaped,
    // while the C2 before it is kept. A trailing lone C2 is kept as it stands, and the empty name
    // shows as empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name.txt", "plain name.txt"},
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // UTF-8 letters, a no-break space
        // Characters whose later bytes fall in 0x80-0x9F: letters, not C1.
        {"\xce\x95\xce\xbb \xf0\x9f\x98\x80 \xe6\x97\xa5",
         "\xce\x95\xce\xbb \xf0\x9f\x98\x80 \xe6\x97\xa5"},
        // A backslash alone is escaped as coreutils shows it, so that a
        // plain name cannot pass for an escaped one.
        {"back\\slash", "\\back\\\\slash"},
        {"\\real\\x1B", "\\\\\\real\\\\x1B"},
        {"real\x1b", "\\real\\x1B"},
        {"\\", "\\\\\\"},
        {"a\nb\rc", "\\a\\nb\\rc"},
        {"tab\t", "\\tab\\x09"},
        {"title\x1b]0;x\x07", "\\title\\x1B]0;x\\x07"},
        {"del\x7f", "\\del\\x7F"},
        {"csi\x9b"
         "2J",
         "\\csi\\x9B2J"},
        {"utf8 csi\xc2\x9b"
         "2J",
         "\\utf8 csi\\xC2\\x9B2J"},
        {"\xc2\xc2\x80", "\\\xc2\\xC2\\x80"},
        {"cut \xc2", "cut \xc2"},
        {"both\\\x01", "\\both\\\\\\x01"},
        {"", ""},
    };
    // Collects every shown form, so two names that show alike fail the insert below.
    std::set<std::string> seen;
    for (const auto& [name, shown] : cases) {
        // Filled with 0x55 so that bytes the escaper does not write are not NUL; a missing
        // terminator then fails the check on `out[length]`.
        std::string out(displayCapacity(name.size()), '\x55');
        // Returns the length without the terminating NUL, which it writes at `out[length]`.
        const std::size_t length = escapeForDisplay(name, out.data());
        EXPECT_EQ(out.substr(0, length), shown);
        EXPECT_EQ(out[length], '\0');
        // `insert(...).second` is false when the form was already seen.
        EXPECT_TRUE(seen.insert(shown).second) << shown;
    }
    // The worst case fills the room it is given, and no more.
    const std::string controls(300, '\x9b');
    // Each 0x9B shows as the 4 characters "\x9B", plus the leading backslash and the NUL: 1 + 4 ×
    // 300 + 1 = 1202 bytes.
    std::vector<char> out(displayCapacity(controls.size()));
    // The escaped length plus its NUL must equal the capacity exactly, so the capacity is neither
    // too small nor larger than the worst case.
    EXPECT_EQ(escapeForDisplay(controls, out.data()) + 1, out.size());
}

TEST(AlgorithmTable, RowsAgreeWithWhatTheyRender) {
    // Counts the rows marked as SFV's algorithm, to check afterwards that exactly one row is.
    std::size_t sfvRows = 0;
    for (const AlgorithmEntry& entry : algorithmTable) {
        // Hashing no input must give text of the row's stated length, so `digestLength`, which the
        // reader checks digests against, agrees with what is computed.
        EXPECT_EQ(test::computeDigestText(entry, nullptr, 0).length, entry.digestLength)
            << entry.displayName;
        // Our listings are named "kelvask." plus the suffix, which is how a name like
        // "kelvask.crc32" tells the reader the algorithm.
        EXPECT_EQ(std::string(entry.listingFileName), std::string("kelvask.") + entry.suffix);
        // Every *sum tool's line can also be written tagged.
        EXPECT_TRUE(entry.sumTool == nullptr || entry.bsdTag != nullptr) << entry.displayName;
        sfvRows += entry.sfv ? 1 : 0;
    }
    // Exactly one row may claim SFV, so SFV's algorithm is never ambiguous.
    EXPECT_EQ(sfvRows, 1u);
}

}  // namespace
}  // namespace kelvask

// The listing reader on damaged and hostile input: what it hands on as
// records, and which lines it reports, whatever the read chunks are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/listing_reader.h"

namespace kelvask::cli {
namespace {

// Hands out at most chunk bytes per read, so the reader sees its input split at any point. It
// holds a reference, so the string must outlive the source.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const std::string& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        // At the end of the string the remaining count is 0, so read returns 0, which the reader
        // takes as the end of input.
        const std::size_t count = std::min({capacity, chunk_, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        return static_cast<std::ptrdiff_t>(count);
    }

  private:
    const std::string& bytes_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
};

// Fails on the first read with -1.
class FailingSource final : public ByteSource {
  public:
    std::ptrdiff_t read(char*, std::size_t) override { return -1; }
};

// "5 NAME DIGEST" for a record, "6: message" for an error, in call order.
class Events final : public ListingVisitor {
  public:
    // The name and digest are copied into the event, so the record's own storage need not outlive
    // the call.
    void record(const ListingRecord& record) override {
        events.push_back(std::to_string(record.nameLine) + " " + std::string(record.name) + " " +
                         std::string(record.digest));
    }
    void formatError(std::uint64_t line, const char* message) override {
        events.push_back(std::to_string(line) + ": " + message);
    }
    std::vector<std::string> events;
};

// The reader is static and shared by every call, so each read must start from a fresh state. The 8
// is the expected digest length in characters, as the "expected 8" messages show.
std::vector<std::string> readAll(const std::string& listing, std::size_t chunk) {
    MemorySource source(listing, chunk);
    Events visitor;
    static ListingReader reader;  // 64 KiB of buffers: not on the test's stack
    // The reader returns true for any input read to its end, however damaged; only a failing
    // source gives false.
    EXPECT_TRUE(reader.read(source, 8, visitor));
    return visitor.events;
}

const std::string header =
    "//\r\n// This file was created by kelvask v1.50\r\n// (02/03/2004 09:05:07)\r\n//\r\n";

struct Case {
    const char* what;
    std::string listing;
    std::vector<std::string> events;
};

TEST(ListingReader, DamagedListingsAreReportedByLineAndGoodRecordsStillCome) {
    // A name of exactly maxListingLine bytes is still accepted, while one byte more is reported as
    // "longer than 518 bytes".
    const std::string longest(maxListingLine, 'n');
    const std::string tooLong(maxListingLine + 1, 'n');
    // Events come in call order, and a record may come after an error on a later line: in "cut
    // between CR and LF" and "LF without CR" the line-6 errors come before record 5. "beef" is too
    // short for a digest, so it is taken as the next name. "hello" is reported as a bad digest,
    // and that pair is dropped.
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
         {"5 a CBF43926", "7: name line without its digest line (listing cut short)"}},
        {"cut inside a digest",
         header + "a\r\nCBF4",
         {"6: cut short: no line end", "6: digest has 4 characters, expected 8"}},
        {"cut between CR and LF",
         header + "a\r\nCBF43926\r",
         {"6: cut short: no line end", "5 a CBF43926"}},
        {"digest too long",
         header + "a\r\nCBF439260\r\nb\r\n00000000\r\n",
         {"6: digest has 9 characters, expected 8", "7 b 00000000"}},
        {"digest not hex",
         header + "a\r\nCBF4392G\r\nb\r\n00000000\r\n",
         {"6: digest has a character that is not hexadecimal", "7 b 00000000"}},
        {"digest replaced by text",
         header + "a\r\nhello\r\nb\r\n00000000\r\n",
         {"6: not a digest: 5 characters, not all hexadecimal, expected 8 hex digits",
          "7 b 00000000"}},
        {"digest line deleted",
         header + "a\r\nb\r\n00000000\r\n",
         {"5: name line without its digest line", "6 b 00000000"}},
        {"digest line deleted before a name in hex digits",
         header + "a\r\nbeef\r\n00000000\r\n",
         {"5: name line without its digest line", "6 beef 00000000"}},
        {"name line deleted",
         header + "a\r\nCBF43926\r\n00000000\r\nc\r\n11111111\r\n",
         {"5 a CBF43926", "7: digest line without a name line", "8 c 11111111"}},
        {"over-long name",
         header + tooLong + "\r\nCBF43926\r\nb\r\n00000000\r\n",
         {"5: longer than 518 bytes", "7 b 00000000"}},
        {"over-long digest",
         header + "a\r\n" + std::string(100000, 'A') + "\r\nb\r\n00000000\r\n",
         {"6: longer than 518 bytes", "7 b 00000000"}},
        {"NUL in a name",
         header + std::string("a\0b\r\nCBF43926\r\nc\r\n00000000\r\n", 28),
         {"5: binary data (NUL byte)", "7 c 00000000"}},
        {"CR inside a name",
         header + "a\rb\r\nCBF43926\r\n",
         {"5: binary data (CR inside the line)"}},
        {"LF without CR",
         header + "a\nCBF43926\n",
         {"5: line ends in LF without CR", "6: line ends in LF without CR", "5 a CBF43926"}},
        {"blank line",
         header + "a\r\nCBF43926\r\n\r\nb\r\n00000000\r\n",
         {"5 a CBF43926", "7: empty line", "8 b 00000000"}},
    };
    // Each case runs with 1-byte and 7-byte chunks, which split lines and CR LF pairs at many
    // points, and with 1 MiB chunks, which hand over the whole input at once, even the 100000-byte
    // digest line.
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            EXPECT_EQ(readAll(c.listing, chunk), c.events) << c.what << ", chunks of " << chunk;
        }
    }
}

// A source that fails must make read return false, so a failed read is never mistaken for the end
// of a short listing.
TEST(ListingReader, ReadErrorIsNotTakenForTheEnd) {
    FailingSource source;
    Events visitor;
    static ListingReader reader;
    EXPECT_FALSE(reader.read(source, 8, visitor));
}

// Whatever the bytes, every record handed on is one a scan could have
// written: a name of 1 to 518 bytes without NUL, CR or LF, and a digest of
// the expected length in hex.
TEST(ListingReader, RandomBytesOnlyGiveWellFormedRecords) {
    // The fixed seed makes every run see the same 300 inputs.
    std::mt19937 random(13);
    // The 12 is passed as the literal's length, and the NUL is appended as a separate string
    // because a NUL inside the literal would end it there. CR and LF appear twice each among the
    // 13 characters, so line ends come often.
    const std::string alphabet = std::string("\r\n\r\n/ A0f9Zz", 12) + std::string(1, '\0');
    for (int round = 0; round < 300; ++round) {
        // Even rounds start with a valid header, so records can follow it; odd rounds start
        // without one.
        std::string bytes = round % 2 == 0 ? header : "";
        const std::size_t length = random() % 3000;
        for (std::size_t i = 0; i < length; ++i) {
            // About one byte in four is any byte value, the rest come from the alphabet.
            bytes += random() % 4 == 0 ? static_cast<char>(random())
                                       : alphabet[random() % alphabet.size()];
        }
        const std::string& input = bytes;
        MemorySource source(input, 1 + random() % 100);
        struct Checker final : ListingVisitor {
            void record(const ListingRecord& record) override {
                EXPECT_GE(record.name.size(), 1u);
                EXPECT_LE(record.name.size(), maxListingLine);
                // The set of characters is built with an explicit length of 3, so the NUL is among
                // the characters searched for.
                EXPECT_EQ(record.name.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
                // 8 matches the digest length passed to read below.
                EXPECT_EQ(record.digest.size(), 8u);
                EXPECT_EQ(record.digest.find_first_not_of("0123456789ABCDEFabcdef"),
                          std::string::npos);
            }
            // Reported lines are numbered from 1.
            void formatError(std::uint64_t line, const char*) override { EXPECT_GE(line, 1u); }
        } checker;
        static ListingReader reader;
        EXPECT_TRUE(reader.read(source, 8, checker));
    }
}

// The same checks as CliAlgorithms through the app/cli/algorithms.h names, and every entry must
// also have names for the export formats.
TEST(CliAlgorithms, EveryTableEntryIsNamedAndPlacedInTheExportFormats) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        EXPECT_EQ(findAlgorithm(suffixOf(entry)), &entry) << entry.listingFileName;
        EXPECT_EQ(algorithmOfListing(std::string("dir/") + entry.listingFileName), &entry);
        EXPECT_NE(exportNamesOf(entry), nullptr) << entry.listingFileName;
    }
    EXPECT_EQ(findAlgorithm("SHA1"), findAlgorithm("sha160"));
    EXPECT_EQ(findAlgorithm("sha"), nullptr);
    // As with algorithmNamedBy, only the whole last path component names an algorithm.
    EXPECT_EQ(algorithmOfListing("kelvask.sha256.bak"), nullptr);
    EXPECT_EQ(algorithmOfListing("dir.md5/listing"), nullptr);
}

}  // namespace
}  // namespace kelvask::cli

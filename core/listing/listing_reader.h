#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/algorithms/algorithm_table.h"
#include "core/listing/escaping.h"
#include "core/listing/line_forms.h"

// The reader that takes a listing back, and the checksum files of other tools
// that people download beside their files or are handed.
namespace kelvask {

// The longest line a scan writes: a full path of a 258-byte directory, a
// separator and a 259-byte name.
inline constexpr std::size_t maxListingLine = 518;

enum class ListingFormat : std::uint8_t {
    undecided,
    kelvask,     // the header, then name and digest lines, CR LF
    otherTools,  // lines of the forms of line_forms.h (see leadingForm)
    none,        // no line of any form: not a checksum file (see problem)
};

// A record as read: a name and the digest the file gives for it.
struct ListedDigest {
    std::string_view name;    // 1 byte or more, unescaped; no NUL
    std::string_view digest;  // well formed: entry's length, hex only
    const AlgorithmEntry* entry;
    std::uint64_t nameLine;
};

class ListingVisitor {
  public:
    virtual void record(const ListedDigest& record) = 0;
    // A line that does not give a record, or the record it cost; names in
    // the message are shown escaped. The check fails.
    virtual void formatError(std::uint64_t line, const char* message) = 0;

  protected:
    ~ListingVisitor() = default;
};

class ByteSource {
  public:
    // Up to capacity bytes; 0 at the end, negative on a read error.
    virtual std::ptrdiff_t read(char* buffer, std::size_t capacity) = 0;

  protected:
    ~ByteSource() = default;
};

enum class ReadResult : std::uint8_t {
    complete,
    readError,
    // The digests' length fits several algorithms and nothing else tells
    // which; reading stopped at the first such record (see problem()).
    algorithmUnknown,
    // A tag names an algorithm that has no engine here; reading stopped
    // there (see problem()).
    algorithmUnsupported,
    // No line of any form we know, or no more than digests without names;
    // problem() says so, and what the file looks like where that shows.
    notChecksumFile,
};

// What the reader is told of a file before it reads it.
struct ReadSettings {
    // The algorithm the user gave (-a), who also rules out other tags.
    const AlgorithmEntry* given = nullptr;
    // The file's name, as the user named it: it may tell the algorithm, and
    // the file that a digest without a name is for. Empty for standard input.
    std::string_view fileName;
    // Lines end in LF (CR LF read as LF), or with '\0' in NUL bytes alone, as
    // `sha256sum -z` writes them: names then hold any byte but NUL, unescaped.
    char lineEnd = '\n';
};

// Reads a listing or a checksum file as untrusted data. Our listing is told
// by its header, or by name and digest lines in its shape; other tools'
// files line by line, each line by the marks of its form (line_forms.h),
// with blank and comment lines, PGP clear-signing armour and a byte-order
// mark left out (UTF-16 is read as UTF-8). A lone digest is for the file the
// checksum file is named after. A file with no line of any form is no
// checksum file, and no line of it is reported as a listing's. Memory stays
// fixed whatever the input: lines longer than any writer makes are skipped,
// not kept.
//
// The algorithm of a record comes from its tag; else from the user, from the
// file's name, or from the digest's length where one algorithm alone has it
// (a guess, see guessed()).
//
// About 170 KB of buffers: its owner keeps it in static storage or inside a
// larger state (the check's), and reads with it on one thread at a time.
class ListingReader {
  public:
    // Record by record: start, then next until it returns false; the record's
    // views last until the next call. Format errors go to the visitor as
    // they are met. The settings' file name must outlast the reading.
    void start(const ReadSettings& settings, ListingVisitor& visitor);
    bool next(ByteSource& source, ListedDigest& record);
    // How reading ended, once next has returned false.
    ReadResult result() const { return result_; }
    // All of it, every record to the visitor.
    ReadResult read(ByteSource& source, const ReadSettings& settings, ListingVisitor& visitor);
    ListingFormat format() const { return format_; }
    // Our listing of a tree (its header says so): its names are paths from
    // its own directory. Known once the first record is handed on.
    bool treeListing() const { return tree_; }
    // Of other tools' files: the form of the first line that told it.
    const LineForm* leadingForm() const { return leading_; }
    const char* problem() const { return problem_; }
    // The algorithm of untagged records when only their digests' length
    // told it; null when none was guessed.
    const AlgorithmEntry* guessed() const { return guessed_; }
    // Whether PGP armour was met: its signature is skipped, not verified.
    bool signedText() const { return signed_; }
    // The file a digest that names none was taken for, after the checksum
    // file's name (a lone digest, or sha256sum's "-" for its standard
    // input); empty when there was none.
    std::string_view nameFromFileName() const { return nameFromFileName_; }

  private:
    // undecided: a line where a digest was due that is none; the next line
    // tells whether it is a damaged digest or the next record's name.
    enum class State { header, name, digest, undecided };
    // Where a line stands in PGP clear-signed text.
    enum class Armour { none, headers, body, signature };
    enum class Encoding { unknown, utf8, utf16le, utf16be };
    // The last line before the format is known that could be a listing's,
    // kept until the lines after it tell.
    enum class Held { none, text, digest };

    std::ptrdiff_t fill(ByteSource& source);
    std::size_t convertUtf16();
    void endLine(bool terminated);
    void takeLine(std::string_view line, bool overlong, bool terminated, bool crlf);
    void endInput();
    bool armour(std::string_view& line, bool overlong);
    bool decideFormat(std::string_view line, bool overlong, bool terminated, bool crlf);
    void hold(std::string_view line, Held kind, bool terminated, bool crlf);
    void dropHeld();
    void becomeListing();
    void becomeOtherTools(const LineForm& leading);
    void junk(std::size_t bytes, bool binary);
    void notChecksumFile(const char* what);
    const char* looksLike();
    void endUndecided();
    void headerLine(std::string_view line, bool valid);
    void recordLine(std::string_view line, bool valid);
    void formLine(std::string_view line);
    bool finishPending();
    void formRecord(const FormRecord& record, std::uint64_t line);
    void handOn(std::string_view name, std::string_view digest, const AlgorithmEntry* entry,
                std::uint64_t line);
    void orphanName(const char* note);
    void badDigest();
    void stop(ReadResult result);
    bool isDigest(std::string_view line) const;
    // Of a record without a tag, its digest on the current line.
    const AlgorithmEntry* untaggedAlgorithm(std::string_view name, std::size_t length,
                                            std::uint64_t line);
    const char* expectedLength();
    const char* shown(std::string_view name);
    void error(std::uint64_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

    ListingVisitor* visitor_ = nullptr;
    const AlgorithmEntry* given_ = nullptr;
    const AlgorithmEntry* entry_ = nullptr;  // of untagged records, once known
    const AlgorithmEntry* guessed_ = nullptr;
    std::string_view fileName_;
    std::string_view nameFromFileName_;
    char lineEnd_ = '\n';
    ListingFormat format_ = ListingFormat::undecided;
    const LineForm* leading_ = nullptr;
    bool stopped_ = false;
    bool drained_ = false;  // the source gave its last byte
    unsigned endStage_ = 0;
    bool ended_ = false;
    ReadResult result_ = ReadResult::complete;
    ReadResult stopResult_ = ReadResult::complete;
    ListedDigest* ready_ = nullptr;  // where next's record goes
    bool haveRecord_ = false;
    // A line taken again at the next call: it ended a record of several
    // lines, which was handed on first.
    bool deferred_ = false;
    std::string_view deferredLine_;
    bool deferredOverlong_ = false;
    Encoding encoding_ = Encoding::unknown;
    bool sourceEnded_ = false;
    bool halfCharacter_ = false;    // UTF-16 that ends inside a character
    bool signaturePacket_ = false;  // starts as a binary OpenPGP signature does
    std::size_t rawNext_ = 0;       // the unconverted part of raw_
    std::size_t rawEnd_ = 0;
    std::size_t chunkNext_ = 0;  // the unread part of chunk_
    std::size_t chunkEnd_ = 0;
    std::uint64_t records_ = 0;
    std::uint64_t errors_ = 0;
    State state_ = State::header;
    unsigned headerLines_ = 0;
    bool tree_ = false;
    std::uint64_t lineNumber_ = 0;
    std::size_t lineLength_ = 0;
    bool overlong_ = false;
    Armour armour_ = Armour::none;
    bool signed_ = false;
    bool signedMessage_ = false;  // armour that signs the text, not alone
    std::uint64_t signatureLine_ = 0;
    // Blank and comment lines before the first line that tells the format.
    std::uint64_t skipped_ = 0;
    std::uint64_t firstSkipped_ = 0;
    // Before the format is known: the held line, with the empty lines after
    // it by whether each ended in CR LF; and the lines of no form before it.
    Held waiting_ = Held::none;
    std::uint64_t firstLine_ = 0;
    std::size_t firstLength_ = 0;
    bool firstCrlf_ = false;
    bool firstTerminated_ = false;
    unsigned emptyAfterFirst_ = 0;
    std::uint64_t emptyCrlf_ = 0;
    std::uint64_t junkLines_ = 0;
    std::uint64_t junkFirst_ = 0;
    std::uint64_t junkLast_ = 0;
    std::uint64_t junkBytes_ = 0;
    bool binarySeen_ = false;
    const char* lookalike_ = nullptr;  // what the first line showed the file to be
    // Of our listing, the pending record: its name, or a line too damaged
    // to be checked.
    std::uint64_t nameLine_ = 0;
    std::size_t nameLength_ = 0;
    bool nameDamaged_ = false;
    std::uint64_t heldLine_ = 0;
    std::size_t heldLength_ = 0;
    // Of other tools' files, a record of several lines under way.
    PendingRecord pending_;
    PendingRecord scratch_;       // forms tried before the format is known
    char line_[maxSumsLine + 1];  // room for the CR
    char name_[maxSumsLine];
    char held_[maxListingLine];
    char first_[maxSumsLine];
    char bareDigest_[maxFormDigest];
    char shown_[displayCapacity(maxSumsLine)];
    char message_[displayCapacity(maxSumsLine) + 256];
    char expected_[64];
    char problem_[256];
    char lookalikeText_[160];
    char chunk_[64 * 1024];
    // Two bytes of UTF-16 make at most three of UTF-8: a full raw_ fits chunk_.
    char raw_[sizeof chunk_ / 2];
};

}  // namespace kelvask

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvask::cli {

// The longest line a scan writes: a full path of a 258-byte directory, a
// separator and a 259-byte name.
inline constexpr std::size_t maxListingLine = 518;

struct ListingRecord {
    std::string_view name;
    std::string_view digest;  // well formed: the expected length, hex only
    std::uint64_t nameLine;
};

class ListingVisitor {
  public:
    virtual void record(const ListingRecord& record) = 0;
    // Something a scan could not have written; the listing fails.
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

// Reads a listing as untrusted data: header, then name and digest lines in
// pairs. Memory stays fixed whatever the input: lines longer than any scan
// writes are skipped, not kept. Returns false on a read error.
class ListingReader {
  public:
    bool read(ByteSource& source, std::size_t digestLength, ListingVisitor& visitor);

  private:
    // undecided: a line where a digest was due that is none; the next line
    // tells whether it is a damaged digest or the next record's name.
    enum class State { header, name, digest, undecided };

    void endLine(bool terminated);
    void headerLine(std::string_view line, bool valid);
    void recordLine(std::string_view line, bool valid);
    void orphanName(const char* note);
    void badDigest();
    bool isDigest(std::string_view line) const;
    void error(std::uint64_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

    ListingVisitor* visitor_ = nullptr;
    std::size_t digestLength_ = 0;
    State state_ = State::header;
    std::uint64_t lineNumber_ = 0;
    std::size_t lineLength_ = 0;
    bool overlong_ = false;
    // The pending record: its name, or a line too damaged to be checked.
    std::uint64_t nameLine_ = 0;
    std::size_t nameLength_ = 0;
    bool nameDamaged_ = false;
    std::uint64_t heldLine_ = 0;
    std::size_t heldLength_ = 0;
    char line_[maxListingLine + 1];  // room for the CR
    char name_[maxListingLine];
    char held_[maxListingLine];
    char chunk_[64 * 1024];
};

}  // namespace kelvask::cli

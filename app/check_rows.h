#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvask {

// What one row of the check window stands for.
enum class RowKind : std::uint8_t {
    ok,            // a record whose digest matches
    failed,        // a record whose digest does not
    missing,       // a record naming nothing
    unreadable,    // a record naming something that could not be read whole
    unlisted,      // a file beside the listing without a record
    badLine,       // a line of the listing that gave no record
    listingError,  // a listing that could not be checked, and why
    listing,       // the listing whose rows follow, when several are checked
    note,          // what a listing's check says beside its results; no failure
    // A directory of a tree that could not be entered, and why: its
    // listings, if any, were not checked.
    directoryError,
};

// The word the state column shows; empty for a listing's own row.
const char* rowStateText(RowKind kind);
bool isProblem(RowKind kind);

// How a row is marked at a glance, by an icon and the colour of its state:
// errors (red) are what the check proves wrong or could not check, warnings
// what needs a look, information what fails nothing.
enum class RowMark : std::uint8_t { none, ok, error, warning, information };
RowMark rowMark(RowKind kind);

// A record row's algorithm: its index in the algorithm table, or none.
constexpr std::uint8_t noAlgorithm = 0xFF;

// What a record row tells once selected, beyond its name and state.
struct RowDetail {
    std::string_view cause;     // missing or unreadable: why, in the system's words
    std::string_view expected;  // the digest the listing records
    std::string_view found;     // failed: the file's
};

// Every row of the window, as shown: the texts in one block, a few bytes of
// bookkeeping per row, so that 200,000 records cost little more than their
// names. The shown rows are all of them, or only the problems (with the
// listing rows, which tell whose problems they are).
class CheckRows {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void clear();
    // The detail of an OK row is not kept: it would double what a large
    // listing's rows cost, and says nothing the state does not.
    void append(RowKind kind, std::string_view text, std::uint8_t algorithm = noAlgorithm,
                const RowDetail& detail = {});

    std::size_t size() const { return kinds_.size(); }
    RowKind kind(std::size_t row) const { return kinds_[row]; }
    std::string_view text(std::size_t row) const;
    RowDetail detail(std::size_t row) const;

    void setProblemsOnly(bool on) { problemsOnly_ = on; }
    bool problemsOnly() const { return problemsOnly_; }
    std::size_t shownCount() const { return problemsOnly_ ? problems_.size() : kinds_.size(); }
    // The row that is shown at this position.
    std::size_t shownRow(std::size_t position) const {
        return problemsOnly_ ? problems_[position] : position;
    }

    // A row as copied: "NAME: STATE" for a file, the text alone otherwise.
    std::string copyLine(std::size_t row) const;
    // A row as its detail shows it, a line each: "NAME: STATE (ALGORITHM)",
    // then the cause and the digests of a record; the whole text of any
    // other row.
    std::string detailText(std::size_t row) const;

    // The shown position of the first problem after `position` (before it,
    // backwards), going round at the end; from the start (the end) when
    // position is npos. npos when no problem is shown.
    std::size_t nextProblem(std::size_t position, bool forward) const;

  private:
    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<RowKind> kinds_;
    std::vector<std::uint8_t> algorithms_;
    std::vector<std::size_t> problems_;  // and listing rows
    // Each of problems_ in turn: where its cause, expected and found digest
    // end in details_.
    std::string details_;
    std::vector<std::size_t> detailEnds_;
    bool problemsOnly_ = false;
};

}  // namespace kelvask

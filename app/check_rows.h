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
};

// The word the state column shows; empty for a listing's own row.
const char* rowStateText(RowKind kind);
bool isProblem(RowKind kind);

// Every row of the window, as shown: the texts in one block, a few bytes of
// bookkeeping per row, so that 200,000 records cost little more than their
// names. The shown rows are all of them, or only the problems (with the
// listing rows, which tell whose problems they are).
class CheckRows {
  public:
    void clear();
    void append(RowKind kind, std::string_view text);

    std::size_t size() const { return kinds_.size(); }
    RowKind kind(std::size_t row) const { return kinds_[row]; }
    std::string_view text(std::size_t row) const;

    void setProblemsOnly(bool on) { problemsOnly_ = on; }
    bool problemsOnly() const { return problemsOnly_; }
    std::size_t shownCount() const { return problemsOnly_ ? problems_.size() : kinds_.size(); }
    // The row that is shown at this position.
    std::size_t shownRow(std::size_t position) const {
        return problemsOnly_ ? problems_[position] : position;
    }

    // A row as copied: "NAME: STATE" for a file, the text alone otherwise.
    std::string copyLine(std::size_t row) const;

  private:
    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<RowKind> kinds_;
    std::vector<std::size_t> problems_;  // and listing rows
    bool problemsOnly_ = false;
};

}  // namespace kelvask

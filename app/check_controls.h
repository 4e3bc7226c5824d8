#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/check_rows.h"
#include "app/window_handoff.h"

namespace kelvask {

// One row of digest mode's digests of the file.
struct DigestRow {
    const char* name;  // the algorithm's
    // The digest in lower case once made; else what holds it up.
    std::string text;
    bool made = false;  // text is the digest, for Copy
    // ok: the digest entered is this one.
    RowMark mark = RowMark::none;

    bool operator==(const DigestRow&) const = default;
};

// The controls the check window's logic touches; each front end binds them to
// its widgets. Every call but wakeForDelivery comes on the UI thread.
class CheckControls : public WindowWake {
  public:
    virtual void setTitle(const char* title) = 0;
    // The line under the list: progress while a check runs, its summary after.
    virtual void setStatus(const char* text) = 0;
    // What the selected row tells, a line each ('\n' between them).
    virtual void setDetail(const char* text) = 0;
    // 0 to 10,000.
    virtual void setProgress(int permyriad) = 0;
    // The shown rows (CheckDialog::rows) changed as a whole: a new check, or
    // the filter.
    virtual void rowsReset() = 0;
    // Shown rows [first, first + count) were added at the end, in one go.
    virtual void rowsAppended(std::size_t first, std::size_t count) = 0;
    // Open, Check again and the report-new box are usable only between checks.
    virtual void setChecking(bool checking) = 0;
    virtual void setProblemsOnlyChecked(bool checked) = 0;
    virtual void setReportNewChecked(bool checked) = 0;
    // Positions among the shown rows that are selected, in any order.
    virtual std::vector<std::size_t> selectedRows() = 0;
    virtual void copyToClipboard(const std::string& text) = 0;
    // Modal picker of listings, opened in startIn (empty: the working
    // directory); false on cancel. Paths as the platform's calls take them.
    virtual bool chooseListings(const std::string& startIn, std::vector<std::string>& paths) = 0;
    virtual void endDialog(int exitStatus) = 0;

    // One file verified against a digest the user enters (on), in place of
    // a check's rows (off). On: the digest field, emptied, takes the keyboard.
    virtual void setDigestMode(bool on) = 0;
    // The algorithms the entered digest may be of, the one in use selected;
    // none while nothing entered can be a digest. A choice with several only.
    virtual void setDigestChoice(const std::vector<const char*>& names, std::size_t selected) = 0;
    // What is known of the file: its name, its size, the digests made;
    // lines end in LF.
    virtual void setDigestDetail(const char* text) = 0;
    // The verdict on the digest entered, marked as a row's state is, beside
    // the field and in the title: ok when it matches, error when it does not
    // or the file could not be read, none while a digest is awaited or made.
    // Comes before the title that words it.
    virtual void setDigestVerdict(RowMark verdict) = 0;
    // The algorithms whose digests the user may tick (the table's), bit i
    // for the i-th name set when ticked.
    virtual void setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) = 0;
    // The digests shown side by side, each with its Copy: the ticked ones
    // and the one the digest entered is checked against.
    virtual void setDigestRows(const std::vector<DigestRow>& rows) = 0;

  protected:
    ~CheckControls() = default;
};

}  // namespace kelvask

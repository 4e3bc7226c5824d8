#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The lines of the checksum files other tools write, each form told by its
// own marks: one table, read by the listing reader line by line and by the
// check windows for a line pasted as a digest. Our own listing has a grammar
// of its own (listing_reader.h).
namespace kelvask {

// Lines of other tools' files: a tag, a digest and a path of up to 4096 bytes.
inline constexpr std::size_t maxSumsLine = 4352;
// Hex digits a form may gather for one record: more than the longest digest,
// so that an over-long one is reported by its length rather than cut.
inline constexpr std::size_t maxFormDigest = 256;
inline constexpr std::size_t maxFormTag = 32;

// A record as a form gives it, before the reader weighs it: its parts as
// written, the digest's hex digits gathered from the groups some tools space
// them in. The views last until the form's next call.
struct FormRecord {
    std::string_view tag;     // the algorithm as the line names it; empty: none
    std::string_view name;    // as written; in coreutils' escaping if `escaped`
    std::string_view digest;  // hex digits only, of any length
    bool escaped = false;
    // Why the record, though of the form, cannot be checked (a path cut short
    // by the tool that wrote it); null when it can.
    const char* damage = nullptr;
};

struct LineForm;

// A record that a form builds over several lines (certutil's three, a
// PowerShell list's block, gpg's wrapped digest), in buffers of its own.
struct PendingRecord {
    const LineForm* form = nullptr;  // null: none under way
    std::uint64_t line = 0;          // its first line
    bool whole = false;              // it could be handed on as it stands
    unsigned stage = 0;              // the form's own count of its lines
    std::size_t indent = 0;          // where a wrapped value goes on
    char tag[maxFormTag];
    std::size_t tagLength = 0;
    char name[maxSumsLine];
    std::size_t nameLength = 0;
    char digest[maxFormDigest];
    std::size_t digestLength = 0;
    bool digestOverflow = false;  // more hex digits came than digest holds
    const char* damage = nullptr;

    void clear();
    FormRecord record() const;
    bool setTag(std::string_view text);
    bool setName(std::string_view text);
    bool appendName(std::string_view text);
    // Appends the hex digits of space-separated groups; false if the text is
    // anything else.
    bool appendDigestGroups(std::string_view text);
};

enum class FormFit : std::uint8_t {
    none,       // not a line of this form
    furniture,  // the form's own line that carries no record: a heading, a closing line
    record,     // a whole record, in the FormRecord
    begun,      // the first line of a record that later lines complete, in the PendingRecord
};

enum class FollowFit : std::uint8_t {
    no,    // not the begun record's: it ends before this line
    more,  // the record's, which may go on
    done,  // the record's last line
};

struct LineForm {
    const char* name;      // the tool whose lines these are, for people
    const char* expected;  // said of a line that fits no form, where this form leads
    FormFit (*take)(std::string_view line, FormRecord& record, PendingRecord& pending);
    // The line after one of a record this form began; null for one-line forms.
    FollowFit (*follow)(std::string_view line, PendingRecord& pending);
    // Said of a record begun that ends before it is whole.
    const char* unfinished;
    // A line of it may hold its record whole when pasted as a digest.
    bool pastable;
};

// In the order they are tried: where a line fits two forms, the first wins,
// unless the file's leading form is the other.
extern const LineForm lineForms[];
extern const std::size_t lineFormCount;
const LineForm& coreutilsForm();
const LineForm& sfvForm();

// Blank lines, and `#` and `;` comments, that other tools' files hold
// between their lines.
bool isBlankOrComment(std::string_view line);

// A digest with nothing else on its line, as pages and `file.iso.sha256`
// give it: hex digits, perhaps in groups with blanks between them.
bool isBareDigest(std::string_view line);
// Its hex digits into out (maxFormDigest bytes); their count, 0 if it is no
// bare digest or has more digits than out holds.
std::size_t bareDigestDigits(std::string_view line, char* out);

// A whole checksum line pasted by a user, of any form whose one line holds a
// record (sha256sum, BSD tags, OpenSSL, a Get-FileHash row, gpg's line);
// false for anything else. The record's views point into `line` or
// `scratch`, which must outlast them.
bool readPastedLine(std::string_view line, FormRecord& record, PendingRecord& scratch);

}  // namespace kelvask

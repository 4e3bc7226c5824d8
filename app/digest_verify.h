#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_controls.h"
#include "app/digest_session.h"
#include "core/algorithms/algorithm_table.h"

namespace kelvask {

// A digest as typed or pasted, and the algorithms it may be of.
struct EnteredDigest {
    enum class Kind : std::uint8_t {
        empty,
        digest,          // hex, and candidates has each algorithm of its length
        notHex,          // a character that is not a hex digit
        noSuchLength,    // hex of a length no algorithm has
        lengthNotNamed,  // the prefix names an algorithm of another length
        notOurs,         // the prefix names an algorithm Kelvask lacks, or none
    };
    Kind kind = Kind::empty;
    std::string hex;                                // uppercase
    std::vector<const AlgorithmEntry*> candidates;  // in table order
    const AlgorithmEntry* named = nullptr;          // by a prefix or a line's tag
    std::string prefix;                             // as given, for messages
    // The file a whole checksum line names, unescaped; empty for a digest
    // alone.
    std::string lineName;
};

// Reads a digest as people copy it: hex in any case, perhaps in spaced
// groups, surrounding blanks and a prefix naming the algorithm ("sha256:",
// "SHA-256:") tolerated; or a whole checksum line (sha256sum's, a BSD tag's,
// OpenSSL's, a Get-FileHash row, gpg's), its algorithm from its tag.
EnteredDigest readEnteredDigest(std::string_view text);

// Of several algorithms with one length, the one taken until the user
// chooses: the one coreutils has a checker for (md5sum, sha1sum), which is
// what download pages publish.
std::size_t defaultCandidate(const std::vector<const AlgorithmEntry*>& candidates);

// The check window's other mode: one file, digested on a thread of its own,
// against a digest the user enters. The digests the user ticked are made
// side by side from one read of the file, each kept for the file's time in
// the window; the entry's own algorithm joins them when it is not ticked
// (a read under way without it stops and begins again with it). With none
// ticked, SHA-256, which most download pages publish, is begun at once,
// while the user fetches the digest. Of two algorithms with the entered
// length, the other is tried before the digest is called FAILED, unless the
// user chose one: checking against a guess would call a sound file damaged.
class DigestVerify {
  public:
    // `shown`: the file's name as the title shows it. `ticked`: bit i for
    // algorithmTable[i], a digest shown whatever is entered.
    DigestVerify(CheckControls& controls, std::string path, std::string shown,
                 std::uint32_t ticked);
    ~DigestVerify();
    DigestVerify(const DigestVerify&) = delete;
    DigestVerify& operator=(const DigestVerify&) = delete;

    // Shows the mode and starts the first digest.
    void begin();
    void entered(std::string_view text);
    // An index into the algorithms last shown as the choice.
    void chosen(std::size_t index);
    // Forgets the digests made and makes those needed again.
    void again();
    // The tick of algorithmTable[index] set or cleared.
    void ticked(std::size_t index, bool on);
    // The digest of the row shown at this position to the clipboard, as
    // the row shows it.
    void copy(std::size_t row);
    std::uint32_t ticks() const { return ticked_; }
    // UI thread, when woken or at the scheduled time.
    void deliver();

    bool matched() const { return matched_; }
    int exitStatus() const { return matched_ ? 0 : 1; }

  private:
    struct Found {
        enum class State : std::uint8_t { none, digested, notRead } state = State::none;
        std::string text;  // uppercase hex
        const char* cause = "";
    };

    void update();
    // One read for the digests not yet made of these.
    void startDigests(std::vector<const AlgorithmEntry*> entries);
    void showRows();
    void ended(const DigestReport& report);
    void showProgress();
    void showDetail();
    void showChoice(const std::vector<const AlgorithmEntry*>& shown, std::size_t selected);
    void showVerdict(const char* verdict, RowMark mark);
    Found& found(const AlgorithmEntry& entry);

    CheckControls& controls_;
    const std::string path_;
    const std::string shown_;
    std::unique_ptr<DigestSession> session_;

    EnteredDigest entry_;
    // The user's pick among entry_'s candidates; it holds while they stay.
    bool choiceMade_ = false;
    std::size_t choice_ = 0;
    std::vector<const AlgorithmEntry*> choiceShown_;
    std::size_t selectedShown_ = 0;

    std::uint32_t ticked_;
    // The candidate the entry is checked against now, shown in a row of its
    // own when not ticked; null while nothing entered is a digest.
    const AlgorithmEntry* checkedAgainst_ = nullptr;
    std::vector<DigestRow> rowsShown_;

    std::array<Found, everyAlgorithmCount> found_;  // by algorithmIndex()
    bool sizeKnown_ = false;
    std::uint64_t size_ = 0;
    bool matched_ = false;
    bool progressHasLine_ = false;  // the status line shows the digest under way
    std::uint32_t startTick_ = 0;   // of the digest running
};

}  // namespace kelvask

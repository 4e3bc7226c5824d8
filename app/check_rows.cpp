/*
 * Keeps every row of the check window in a few flat arrays: all row texts joined in text_ with
 * each row's end offset in ends_, plus one kind byte and one algorithm byte per row. Each row that
 * is not OK is also indexed in problems_ in append order, and its three detail strings (cause,
 * expected, found) sit back to back in details_ with their ends in detailEnds_. A detail lookup is
 * therefore a binary search over problems_ followed by offset arithmetic. copyLine and detailText
 * build display strings from these arrays, and nextProblem walks shown positions, which are either
 * every row or problems_ alone.
 */
#include "app/check_rows.h"

#include <algorithm>

#include "app/shown_text.h"
#include "core/algorithms/algorithm_table.h"

namespace kelvask {

// The five record kinds take the window word of the matching RecordState; listing rows, and any
// value outside the enum, fall through to the empty string.
const char* rowStateText(RowKind kind) {
    switch (kind) {
        case RowKind::ok:
            return stateWords(RecordState::ok).window;
        case RowKind::failed:
            return stateWords(RecordState::failed).window;
        case RowKind::missing:
            return stateWords(RecordState::missing).window;
        case RowKind::unreadable:
            return stateWords(RecordState::unreadable).window;
        case RowKind::unlisted:
            return stateWords(RecordState::unlisted).window;
        case RowKind::badLine:
            return "bad line";
        case RowKind::listingError:
        case RowKind::directoryError:
            return "ERROR";
        case RowKind::note:
            return "note";
        case RowKind::listing:
            break;
    }
    return "";
}

bool isProblem(RowKind kind) {
    // Listing and note rows are left out, so nextProblem passes over them even though problems_
    // indexes them.
    return kind != RowKind::ok && kind != RowKind::listing && kind != RowKind::note;
}

// Listing rows fall through to none, so they get no icon and no state colour.
RowMark rowMark(RowKind kind) {
    switch (kind) {
        case RowKind::ok:
            return RowMark::ok;
        case RowKind::failed:
        case RowKind::unreadable:
        case RowKind::listingError:
        case RowKind::directoryError:
            return RowMark::error;
        case RowKind::missing:
        case RowKind::unlisted:
        case RowKind::badLine:
            return RowMark::warning;
        case RowKind::note:
            return RowMark::information;
        case RowKind::listing:
            break;
    }
    return RowMark::none;
}

// Every array is emptied together so that offsets and indices stay aligned; problemsOnly_ keeps
// its setting.
void CheckRows::clear() {
    text_.clear();
    ends_.clear();
    kinds_.clear();
    algorithms_.clear();
    problems_.clear();
    details_.clear();
    detailEnds_.clear();
}

void CheckRows::append(RowKind kind, std::string_view text, std::uint8_t algorithm,
                       const RowDetail& detail) {
    // Every row that is not OK, listing and note rows included, gets exactly three detail ends,
    // even when its parts are empty. detail() relies on that stride of three per problem.
    if (kind != RowKind::ok) {
        // The index is taken before the push, so problems_ stays sorted, which the lower_bound in
        // detail() needs.
        problems_.push_back(kinds_.size());
        for (const std::string_view part : {detail.cause, detail.expected, detail.found}) {
            details_.append(part);
            detailEnds_.push_back(details_.size());
        }
    }
    text_.append(text);
    ends_.push_back(text_.size());
    kinds_.push_back(kind);
    algorithms_.push_back(algorithm);
}

std::string_view CheckRows::text(std::size_t row) const {
    // Offsets are exclusive ends. For example, rows "a.txt" and "bb" give text_ "a.txtbb" and
    // ends_ {5, 7}, so row 1 begins at 5 and is 2 long.
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return std::string_view(text_).substr(begin, ends_[row] - begin);
}

RowDetail CheckRows::detail(std::size_t row) const {
    const auto found = std::lower_bound(problems_.begin(), problems_.end(), row);
    // OK rows are absent from problems_, so they get an empty RowDetail.
    if (found == problems_.end() || *found != row) return {};
    // The k-th problem's parts end at detailEnds_[3k] to [3k+2]. For the second problem (k = 1),
    // cause spans detailEnds_[2] to detailEnds_[3].
    const std::size_t first = static_cast<std::size_t>(found - problems_.begin()) * 3;
    const std::string_view all(details_);
    const auto part = [&](std::size_t i) {
        const std::size_t begin = first + i == 0 ? 0 : detailEnds_[first + i - 1];
        return all.substr(begin, detailEnds_[first + i] - begin);
    };
    return {part(0), part(1), part(2)};
}

std::string CheckRows::copyLine(std::size_t row) const {
    std::string line(text(row));
    // Only file-record rows gain ": STATE", as in "a.txt: " followed by the state word.
    switch (kinds_[row]) {
        case RowKind::ok:
        case RowKind::failed:
        case RowKind::missing:
        case RowKind::unreadable:
        case RowKind::unlisted:
            line += ": ";
            line += rowStateText(kinds_[row]);
            break;
        default:
            break;
    }
    return line;
}

std::string CheckRows::detailText(std::size_t row) const {
    const RowKind kind = kinds_[row];
    switch (kind) {
        case RowKind::ok:
        case RowKind::failed:
        case RowKind::missing:
        case RowKind::unreadable:
        case RowKind::unlisted:
            break;
        default:
            // Listing, note, error and bad-line rows show their own text alone, with no algorithm
            // or digests.
            return std::string(text(row));
    }
    std::string text = copyLine(row);
    // noAlgorithm (0xFF), or any index not below the table's count, leaves out the algorithm's
    // name.
    if (algorithms_[row] < everyAlgorithmCount) {
        text += " (";
        text += algorithmAt(algorithms_[row]).displayName;
        text += ')';
    }
    const RowDetail parts = detail(row);
    // Unlisted rows get a fixed reason, placed before any stored cause.
    if (kind == RowKind::unlisted) text += "\nWhy:      no record in the listing";
    if (!parts.cause.empty()) {
        text += "\nWhy:      ";
        text += parts.cause;
    }
    if (!parts.expected.empty()) {
        text += "\nExpected: ";
        text += parts.expected;
    }
    if (!parts.found.empty()) {
        // In the listing's case, so that the eye compares digits alone.
        const bool lower = std::any_of(parts.expected.begin(), parts.expected.end(),
                                       [](char c) { return c >= 'a' && c <= 'f'; });
        std::string found(parts.found);
        // Only A–F are lowered, and only when expected holds a lowercase hex letter. Expected
        // "ab12" with found "AB13" shows "ab13"; an all-digit expected leaves found as it is.
        if (lower) {
            for (char& c : found) {
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        text += "\nFound:    ";
        text += found;
    }
    return text;
}

std::size_t CheckRows::nextProblem(std::size_t position, bool forward) const {
    const std::size_t count = shownCount();
    if (count == 0) return npos;
    // An out-of-range position such as npos starts forward at the last position, so the first step
    // wraps to 0. Backward, it starts at 0, so the first step lands on count - 1.
    std::size_t at = position < count ? position : (forward ? count - 1 : 0);
    // At most count steps are taken, so each shown position is tried once, the starting one last.
    for (std::size_t step = 0; step < count; ++step) {
        at = forward ? (at + 1) % count : (at + count - 1) % count;
        if (isProblem(kinds_[shownRow(at)])) return at;
    }
    return npos;
}

}  // namespace kelvask

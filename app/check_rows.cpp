#include "app/check_rows.h"

#include "app/shown_text.h"

namespace kelvask {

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
            return "ERROR";
        case RowKind::note:
            return "note";
        case RowKind::listing:
            break;
    }
    return "";
}

bool isProblem(RowKind kind) {
    return kind != RowKind::ok && kind != RowKind::listing && kind != RowKind::note;
}

void CheckRows::clear() {
    text_.clear();
    ends_.clear();
    kinds_.clear();
    problems_.clear();
}

void CheckRows::append(RowKind kind, std::string_view text) {
    if (kind != RowKind::ok) problems_.push_back(kinds_.size());
    text_.append(text);
    ends_.push_back(text_.size());
    kinds_.push_back(kind);
}

std::string_view CheckRows::text(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return std::string_view(text_).substr(begin, ends_[row] - begin);
}

std::string CheckRows::copyLine(std::size_t row) const {
    std::string line(text(row));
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

}  // namespace kelvask

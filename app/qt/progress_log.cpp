/*
 * Holds a scan's progress lines and shows them in a list view that draws only the rows on screen.
 * ProgressLogModel keeps every line's bytes back to back in one buffer, with each line's end
 * offset, and decodes a row to text only when asked for it. ProgressLogView assumes every row is
 * as tall as the first, measured once and cached, and uses the vertical scroll bar's value as the
 * index of the top visible row. From those two numbers alone it works out each row's rectangle,
 * hit tests, selection areas and the rows to paint. The cached height is cleared on model reset
 * and on font or style changes, so the next use measures it again.
 */
#include "app/qt/progress_log.h"

#include <QEvent>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace kelvask {

int ProgressLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ends_.size());
}

// Asked for whenever a row is drawn; the general checks behind the default
// would ask for the row count and the column count each time.
QModelIndex ProgressLogModel::index(int row, int column, const QModelIndex& parent) const {
    // Only one column, and only top-level rows in range; anything else yields an invalid index,
    // which the view relies on to refuse rows past the end.
    const bool valid = column == 0 && row >= 0 && static_cast<std::size_t>(row) < ends_.size() &&
                       !parent.isValid();
    return valid ? createIndex(row, column) : QModelIndex();
}

QVariant ProgressLogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.model() != this) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= ends_.size()) return {};
    // Row r spans from the end of row r - 1 to its own end; for lines "ab" and "cde", ends_ is {2,
    // 5}, so row 1 starts at 2 and runs 3 bytes.
    const qsizetype begin = row == 0 ? 0 : ends_[row - 1];
    return QFile::decodeName(
        QByteArray::fromRawData(text_.constData() + begin, ends_[row] - begin));
}

void ProgressLogModel::append(const ProgressBatch& lines) {
    // An empty batch must not open an insertion, since beginInsertRows with last below first is
    // invalid.
    if (lines.size() == 0) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    lines.forEach([this](const char* line) { store(line); });
    endInsertRows();
}

void ProgressLogModel::append(const char* line) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    store(line);
    endInsertRows();
}

void ProgressLogModel::clear() {
    beginResetModel();
    text_.clear();
    ends_.clear();
    endResetModel();
}

void ProgressLogModel::store(const char* line) {
    // The line is taken up to its terminating NUL, so a line can never hold one.
    text_.append(line);
    ends_.push_back(text_.size());
}

ProgressLogView::ProgressLogView(QWidget* parent) : QAbstractItemView(parent) {
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
}

int ProgressLogView::rows() const {
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int ProgressLogView::rowHeight() const {
    // A height of 0 means not yet measured; with no rows there is nothing to measure, and 0 stays
    // as the sign of an empty view.
    if (rowHeight_ == 0 && rows() > 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first = model()->index(0, 0, rootIndex());
        // At least 1, so the divisions by the row height elsewhere never divide by zero once a row
        // exists.
        rowHeight_ = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    }
    return rowHeight_;
}

int ProgressLogView::firstVisibleRow() const {
    // With per-item scrolling the scroll bar counts rows, so its value is the top row's index.
    return verticalScrollBar()->value();
}

int ProgressLogView::visibleRows() const {
    const int height = rowHeight();
    // At least one row per page even when the viewport is shorter than a row, so paging and the
    // scroll range always move.
    return height == 0 ? 1 : std::max(1, viewport()->height() / height);
}

int ProgressLogView::verticalOffset() const {
    return firstVisibleRow() * rowHeight();
}

QRect ProgressLogView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) return {};
    const int height = rowHeight();
    // Rows above the top visible row get a negative y and rows below the page fall outside the
    // viewport.
    return QRect(0, (index.row() - firstVisibleRow()) * height, viewport()->width(), height);
}

QModelIndex ProgressLogView::indexAt(const QPoint& point) const {
    const int height = rowHeight();
    // Points above the viewport, or an empty view, hit nothing; a point below the last row gives a
    // row past the end, which the model turns into an invalid index.
    if (height == 0 || point.y() < 0) return {};
    return model()->index(firstVisibleRow() + point.y() / height, 0, rootIndex());
}

void ProgressLogView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int first = firstVisibleRow();
    const int page = visibleRows();
    switch (hint) {
        case PositionAtTop:
            verticalScrollBar()->setValue(row);
            break;
        case PositionAtBottom:
            // With a page of 10, row 50 puts 41 at the top, so rows 41 to 50 are shown; the scroll
            // bar clamps any value below 0.
            verticalScrollBar()->setValue(row - page + 1);
            break;
        case PositionAtCenter:
            verticalScrollBar()->setValue(row - page / 2);
            break;
        case EnsureVisible:
            // Scrolls only when the row lies outside the page, by the least amount that brings it
            // in.
            if (row < first)
                verticalScrollBar()->setValue(row);
            else if (row >= first + page)
                verticalScrollBar()->setValue(row - page + 1);
            break;
    }
}

QModelIndex ProgressLogView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0) return {};
    // With no current row, -1 makes Down or Next land on row 0.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int row = current;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            row = current - 1;
            break;
        case MoveDown:
        case MoveNext:
            row = current + 1;
            break;
        case MovePageUp:
            row = current - visibleRows();
            break;
        case MovePageDown:
            row = current + visibleRows();
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        default:
            break;
    }
    // Every move is clamped to the existing rows, so Up from row 0 or Page Down near the end stays
    // on the first or last row.
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void ProgressLogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const int height = rowHeight();
    const int count = rows();
    QItemSelection selection;
    if (height != 0 && count != 0) {
        const QRect area = rect.normalized();
        // The rectangle's top and bottom are turned into rows by the same division as indexAt;
        // parts above the viewport count from the top visible row.
        const int top = std::max(0, firstVisibleRow() + std::max(0, area.top()) / height);
        const int bottom =
            std::min(count - 1, firstVisibleRow() + std::max(0, area.bottom()) / height);
        if (top <= bottom) {
            selection.select(model()->index(top, 0, rootIndex()),
                             model()->index(bottom, 0, rootIndex()));
        }
    }
    // Called even with an empty selection, so flags such as Clear still take effect.
    selectionModel()->select(selection, flags);
}

QRegion ProgressLogView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        // A range is one block of consecutive rows, so its area is the span from its first row's
        // rectangle to its last row's.
        const QRect area = visualRect(model()->index(range.top(), 0, rootIndex()))
                               .united(visualRect(model()->index(range.bottom(), 0, rootIndex())));
        region += area.intersected(viewport()->rect());
    }
    return region;
}

void ProgressLogView::updateGeometries() {
    const int page = visibleRows();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(page);
    // For 100 rows and a page of 10 the range is 0 to 90, the top row that still fills the page
    // with the last row at its foot.
    verticalScrollBar()->setRange(0, std::max(0, rows() - page));
    QAbstractItemView::updateGeometries();
}

void ProgressLogView::scrollContentsBy(int, int) {
    // The scroll bar moves in rows, so dy is no pixel distance; the whole viewport is repainted
    // from the new top row instead of being shifted.
    viewport()->update();
}

void ProgressLogView::paintEvent(QPaintEvent* event) {
    const int height = rowHeight();
    if (height == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    // Only the rows the damaged rectangle touches are painted; when first passes last the loop
    // draws nothing.
    const int first = firstVisibleRow() + event->rect().top() / height;
    const int last = std::min(rows() - 1, firstVisibleRow() + event->rect().bottom() / height);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
        if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void ProgressLogView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    // The scroll range grows with every insertion, but a repaint happens only when the new rows
    // start on the page or on the partly shown row below it, so appends below the view cost no
    // painting.
    if (start < firstVisibleRow() + visibleRows() + 1) viewport()->update();
}

void ProgressLogView::reset() {
    QAbstractItemView::reset();
    // The new contents may draw at another height, so it is measured again.
    rowHeight_ = 0;
    updateGeometries();
    viewport()->update();
}

void ProgressLogView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Font and style decide the delegate's row height, so the cached height is dropped and the
        // scroll range recomputed.
        rowHeight_ = 0;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

}  // namespace kelvask

/*
 * Serves the check window's rows to Qt views. The model reads text, kind and shown order from a
 * CheckRows it does not own, and the delegate paints each row from the model's display text and
 * kindRole. The model's count_ is what views were told: appended extends it with one insertion
 * only when the new rows follow straight on, and otherwise resets. Icons come from the current
 * style on first use and are kept per mark.
 */
#include "app/qt/check_list.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QStyle>

namespace kelvask {

QIcon markIcon(RowMark mark) {
    QStyle* style = QApplication::style();
    switch (mark) {
        case RowMark::ok:
            return style->standardIcon(QStyle::SP_DialogApplyButton);
        case RowMark::error:
            return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case RowMark::warning:
            return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case RowMark::information:
            return style->standardIcon(QStyle::SP_MessageBoxInformation);
        case RowMark::none:
            break;
    }
    return {};
}

QColor markColour(RowMark mark, const QPalette& palette) {
    // A base colour with lightness under 128 (of 0–255) counts as a dark theme, which gets the
    // lighter shades.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    switch (mark) {
        case RowMark::error:
            return dark ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xC0, 0x00, 0x00);
        case RowMark::warning:
            return dark ? QColor(0xFF, 0xB8, 0x4D) : QColor(0x9A, 0x58, 0x00);
        default:
            return {};
    }
}

int CheckRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root has children.
    return parent.isValid() ? 0 : count_;
}

// Asked for whenever a row is drawn; the general checks behind the default
// would ask for the row and column counts each time.
QModelIndex CheckRowsModel::index(int row, int column, const QModelIndex& parent) const {
    const bool valid = column == 0 && row >= 0 && row < count_ && !parent.isValid();
    return valid ? createIndex(row, column) : QModelIndex();
}

QVariant CheckRowsModel::data(const QModelIndex& index, int role) const {
    // Rows past those announced to the views are not served, even when rows_ already holds them.
    if (!index.isValid() || index.model() != this || index.row() >= count_) return {};
    // View positions are mapped through shownRow, so the row used below is the one in rows_, not
    // the view's number.
    const std::size_t row = rows_.shownRow(static_cast<std::size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole: {
            const std::string_view text = rows_.text(row);
            // fromRawData wraps the text without copying it, and decodeName turns it into a
            // QString as a file name is decoded.
            return QFile::decodeName(
                QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
        }
        case Qt::AccessibleTextRole:
            return QFile::decodeName(QByteArray::fromStdString(rows_.copyLine(row)));
        case Qt::DecorationRole: {
            const RowMark mark = rowMark(rows_.kind(row));
            // One cached slot per RowMark value; the none slot stays null, so such rows get no
            // decoration.
            QIcon& icon = icons_[static_cast<int>(mark)];
            if (icon.isNull() && mark != RowMark::none) icon = markIcon(mark);
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        case kindRole:
            return static_cast<int>(rows_.kind(row));
        default:
            return {};
    }
}

void CheckRowsModel::reset() {
    beginResetModel();
    count_ = static_cast<int>(rows_.shownCount());
    endResetModel();
}

void CheckRowsModel::appended(std::size_t first, std::size_t count) {
    // Example: with count_ at 10, appended(10, 3) inserts rows 10 to 12, while appended(12, 3) or
    // a count of 0 resets the whole model.
    if (count == 0 || first != static_cast<std::size_t>(count_)) {
        // Not where this model stands: show the rows afresh.
        reset();
        return;
    }
    beginInsertRows(QModelIndex(), count_, count_ + static_cast<int>(count) - 1);
    count_ += static_cast<int>(count);
    endInsertRows();
}

void CheckRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The style draws background, selection and mark with the text cleared; the name and state are
    // then painted here in their own columns.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString name = item.text;
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const auto kind = static_cast<RowKind>(index.data(CheckRowsModel::kindRole).toInt());
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QFont font = option.font;
    if (isProblem(kind)) font.setBold(true);
    if (kind == RowKind::listing) font.setItalic(true);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int margin = metrics.averageCharWidth();
    // Listing rows have no state column; the others reserve the width of the word "unreadable" and
    // two margins at the right.
    const int stateWidth =
        kind == RowKind::listing
            ? 0
            : metrics.horizontalAdvance(QStringLiteral("unreadable")) + 2 * margin;
    // After the mark, where the style would put the text, a little apart.
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    area.adjust(margin / 2, 0, 0, 0);
    area.setRight(option.rect.right() - margin);
    // The name stops short of the state column and is elided in its middle to fit there.
    const QRect nameArea = area.adjusted(0, 0, -stateWidth, 0);
    painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideMiddle, nameArea.width()));
    if (stateWidth != 0) {
        // A selected row keeps the highlight's text colour: its mark still
        // tells the state.
        const QColor colour = markColour(rowMark(kind), option.palette);
        if (!selected && colour.isValid()) painter->setPen(colour);
        painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromLatin1(rowStateText(kind)));
    }
    painter->restore();
}

QSize CheckRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // As high as a marked row even when this one has no mark: the view
    // measures one row for all.
    item.features |= QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), widget);
}

}  // namespace kelvask

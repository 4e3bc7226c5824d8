#include "app/qt/check_list.h"

#include <QApplication>
#include <QFile>
#include <QPainter>

namespace kelvask {

int CheckRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_;
}

// Asked for whenever a row is drawn; the general checks behind the default
// would ask for the row and column counts each time.
QModelIndex CheckRowsModel::index(int row, int column, const QModelIndex& parent) const {
    const bool valid = column == 0 && row >= 0 && row < count_ && !parent.isValid();
    return valid ? createIndex(row, column) : QModelIndex();
}

QVariant CheckRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this || index.row() >= count_) return {};
    const std::size_t row = rows_.shownRow(static_cast<std::size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole: {
            const std::string_view text = rows_.text(row);
            return QFile::decodeName(
                QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
        }
        case Qt::AccessibleTextRole:
            return QFile::decodeName(QByteArray::fromStdString(rows_.copyLine(row)));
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
    const int stateWidth =
        kind == RowKind::listing
            ? 0
            : metrics.horizontalAdvance(QStringLiteral("unreadable")) + 2 * margin;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    const QRect nameArea = area.adjusted(0, 0, -stateWidth, 0);
    painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideMiddle, nameArea.width()));
    if (stateWidth != 0) {
        painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromLatin1(rowStateText(kind)));
    }
    painter->restore();
}

}  // namespace kelvask

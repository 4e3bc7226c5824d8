#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>
#include <cstddef>

#include "app/check_rows.h"

class QPalette;

namespace kelvask {

// The style's own icon for a mark (its message box icons, and the apply
// button's tick for OK); a null icon for none.
QIcon markIcon(RowMark mark);
// The colour a mark gives the state word on this palette: red for errors,
// amber for warnings, readable on a light or a dark base; invalid when the
// text keeps its colour.
QColor markColour(RowMark mark, const QPalette& palette);

// The check window's shown rows for a view: the name as display text, the
// mark as decoration, the row as copied ("NAME: STATE") as accessible text.
// Rows are told to it after the logic has them; it announces them to the
// view in one insertion.
class CheckRowsModel final : public QAbstractListModel {
  public:
    static constexpr int kindRole = Qt::UserRole;

    CheckRowsModel(const CheckRows& rows, QObject* parent)
        : QAbstractListModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void reset();
    void appended(std::size_t first, std::size_t count);

  private:
    const CheckRows& rows_;
    int count_ = 0;           // rows announced to the views
    mutable QIcon icons_[5];  // by RowMark, taken from the style once
};

// Paints a row as two columns after its mark: the name, elided in its middle
// when long, and the state in a column of its own at the right, problems in
// bold and in their mark's colour.
class CheckRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kelvask

#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QByteArray>
#include <vector>

#include "app/progress_relay.h"

namespace kelvask {

// The log's lines as the scan's bytes, one block for all of them, decoded
// only for the rows on screen: a long scan costs a few bytes per line.
class ProgressLogModel final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // One insertion for the whole batch.
    void append(const ProgressBatch& lines);
    void append(const char* line);
    void clear();

  private:
    void store(const char* line);

    QByteArray text_;
    std::vector<qsizetype> ends_;
};

// A list box over the model: rows of one height, one column, scrolled a row
// at a time. Appending rows costs what they cost, whatever is already shown;
// QListView lays every row out again at each insertion, which at a hundred
// thousand lines kept the UI thread busier than the scan.
class ProgressLogView final : public QAbstractItemView {
  public:
    explicit ProgressLogView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void changeEvent(QEvent* event) override;

  private:
    int rows() const;
    int rowHeight() const;
    int firstVisibleRow() const;
    int visibleRows() const;

    mutable int rowHeight_ = 0;  // 0 until measured
};

}  // namespace kelvask

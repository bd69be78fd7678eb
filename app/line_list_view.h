// The view of the result list: tens of millions of rows, every one a single line high.
#pragma once

#include <QAbstractItemView>
#include <QPersistentModelIndex>

namespace quintavel::app {

// Shows the rows of a list model's column 0 one below the other, each as wide as the view and as
// high as the delegate asks for the first row. Row r lies r row heights below row 0, so nothing
// is kept per row: the view costs the same for ten lines as for a hundred million. A list view in
// list mode keeps every row's position, several bytes a row, even when all rows are alike.
//
// It scrolls by whole rows (the scroll bar counts rows, which keeps its range within an int for
// any row count a model can give) and has no hidden rows and no drag and drop. Keys, clicks,
// selection and painting are those of a list view in list mode with uniform rows: the same row
// becomes current for each key and the same rows are shown after it.
//
// Screen readers see a list of rows: each row's text, the count of rows and the current row.
class LineListView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit LineListView(QWidget* parent = nullptr);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void reset() override;

  // The height of every row, in pixels.
  int rowHeight() const;
  // The row shown at the top.
  int topRow() const;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;

  void updateGeometries() override;
  void verticalScrollbarValueChanged(int value) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int rowCount() const;
  // How many rows fit whole in the viewport; at least one.
  int rowsInView() const;
  // The row at viewport height `y`, which may lie outside the list.
  qint64 rowAtY(int y) const;

  // Measured from the first row once there is one; 0 until then.
  mutable int rowHeight_ = 0;
  // The row under the mouse, which styles may show raised.
  QPersistentModelIndex hover_;
};

}  // namespace quintavel::app

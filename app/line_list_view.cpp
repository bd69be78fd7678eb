#include "line_list_view.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QHash>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cstdlib>

namespace quintavel::app {
namespace {

// Rows this far from the top of the viewport are placed here instead, on the same side, so that
// their coordinates stay within an int.
constexpr qint64 kFar = qint64{1} << 30;

qint64 FloorDiv(qint64 value, qint64 divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// One row of the list for screen readers: its text, and whether it is current and selected. It
// stands for a place in the list, which shows whichever line is there now.
class RowAccessible final : public QAccessibleInterface {
 public:
  RowAccessible(LineListView* view, int row) : view_(view), row_(row) {}

  bool isValid() const override {
    return view_ != nullptr && view_->model() != nullptr && row_ < view_->model()->rowCount();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(view_.data());
  }
  QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
  QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name || !isValid()) return {};
    return index().data(Qt::DisplayRole).toString();
  }
  void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = view_->visualRect(index());
    return {view_->viewport()->mapToGlobal(local.topLeft()), local.size()};
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selectable = true;
    state.focusable = true;
    const QModelIndex row = index();
    if (view_->selectionModel() != nullptr && view_->selectionModel()->isSelected(row)) {
      state.selected = true;
    }
    if (view_->currentIndex() == row && view_->hasFocus()) state.focused = true;
    if (!view_->viewport()->rect().intersects(view_->visualRect(row))) state.offscreen = true;
    return state;
  }

  const LineListView* view() const { return view_.data(); }
  int row() const { return row_; }

 private:
  QModelIndex index() const { return view_->model()->index(row_, 0, view_->rootIndex()); }

  QPointer<LineListView> view_;
  int row_;
};

// The list for screen readers: a list whose children are its rows, the current one the focused
// child. A row's interface is made when it is first asked for and kept until the list is reset.
class ListAccessible final : public QAccessibleWidget {
 public:
  explicit ListAccessible(LineListView* view) : QAccessibleWidget(view, QAccessible::List) {}
  ~ListAccessible() override { forgetRows(); }
  ListAccessible(const ListAccessible&) = delete;
  ListAccessible& operator=(const ListAccessible&) = delete;

  int childCount() const override {
    return view()->model() != nullptr ? view()->model()->rowCount(view()->rootIndex()) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    const auto known = rows_.constFind(index);
    if (known != rows_.constEnd()) return QAccessible::accessibleInterface(*known);
    auto* row = new RowAccessible(view(), index);
    rows_.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* row = dynamic_cast<const RowAccessible*>(child);
    return row != nullptr && row->view() == view() && row->isValid() ? row->row() : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return at.isValid() ? child(at.row()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = view()->currentIndex();
    return current.isValid() ? child(current.row()) : nullptr;
  }

  void forgetRows() {
    for (const QAccessible::Id id : std::as_const(rows_))
      QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
  }

 private:
  LineListView* view() const { return static_cast<LineListView*>(widget()); }

  mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(LineListView::staticMetaObject.className()) && object != nullptr &&
      object->isWidgetType()) {
    return new ListAccessible(static_cast<LineListView*>(object));
  }
  return nullptr;
}

}  // namespace

LineListView::LineListView(QWidget* parent) : QAbstractItemView(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(MakeAccessible);
    return true;
  }();
  Q_UNUSED(installed);
  setSelectionMode(SingleSelection);
  // Set, so that a change of style does not switch it to pixels; the view scrolls by rows anyway.
  setVerticalScrollMode(ScrollPerItem);
  setAttribute(Qt::WA_MacShowFocusRect);
}

int LineListView::rowCount() const {
  return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int LineListView::rowHeight() const {
  if (rowHeight_ > 0) return rowHeight_;
  if (rowCount() > 0) {
    const QModelIndex first = model()->index(0, 0, rootIndex());
    if (QAbstractItemDelegate* delegate = itemDelegateForIndex(first)) {
      QStyleOptionViewItem option;
      initViewItemOption(&option);
      rowHeight_ = std::max(0, delegate->sizeHint(option, first).height());
      if (rowHeight_ > 0) return rowHeight_;
    }
  }
  // No row to measure, or one without height: a stand-in that keeps the arithmetic defined.
  return std::max(1, fontMetrics().height());
}

int LineListView::topRow() const {
  return verticalScrollBar()->value();
}

int LineListView::rowsInView() const {
  return std::max(1, viewport()->height() / rowHeight());
}

qint64 LineListView::rowAtY(int y) const {
  return topRow() + FloorDiv(y, rowHeight());
}

QRect LineListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.column() != 0 ||
      index.parent() != rootIndex()) {
    return {};
  }
  const int height = rowHeight();
  const qint64 y = (qint64{index.row()} - topRow()) * height;
  return {0, static_cast<int>(std::clamp(y, -kFar, kFar)), viewport()->width(), height};
}

QModelIndex LineListView::indexAt(const QPoint& point) const {
  if (model() == nullptr || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const qint64 row = rowAtY(point.y());
  if (row < 0 || row >= rowCount()) return {};
  return model()->index(static_cast<int>(row), 0, rootIndex());
}

void LineListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // The scroll bar's range may still be the old list's, which would hold the new top row back.
  executeDelayedItemsLayout();
  const QRect rect = visualRect(index);
  if (!rect.isValid()) return;
  const QRect area = viewport()->rect();
  if (hint == EnsureVisible) {
    if (area.contains(rect)) {
      viewport()->update(rect);
      return;
    }
    if (rect.top() < area.top()) {
      hint = PositionAtTop;
    } else if (rect.bottom() > area.bottom()) {
      hint = PositionAtBottom;
    } else {
      return;
    }
  }
  const int row = index.row();
  // The rows that fit whole in the viewport with `row` the last of them.
  const int fitting = std::min(row + 1, rowsInView());
  int top = row;
  if (hint == PositionAtBottom) top = row - fitting + 1;
  if (hint == PositionAtCenter) top = row - fitting / 2;
  verticalScrollBar()->setValue(top);
}

QModelIndex LineListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int rows = rowCount();
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid() || current.model() != model() || current.parent() != rootIndex()) {
    return model()->index(0, 0, rootIndex());
  }
  // A page keeps the row it leaves in view: the new row and the old one both fit.
  const int page = std::max(1, rowsInView() - 1);
  int row = current.row();
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      row = std::max(0, row - 1);
      break;
    case MoveDown:
    case MoveNext:
      row = std::min(rows - 1, row + 1);
      break;
    case MovePageUp:
      row = std::max(0, row - page);
      break;
    case MovePageDown:
      row = static_cast<int>(std::min<qint64>(rows - 1, qint64{row} + page));
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = rows - 1;
      break;
    case MoveLeft:
    case MoveRight:
      break;  // one column: nothing beside the row
  }
  return model()->index(row, 0, rootIndex());
}

int LineListView::horizontalOffset() const {
  return 0;
}

int LineListView::verticalOffset() const {
  return static_cast<int>(std::min<qint64>(qint64{topRow()} * rowHeight(), kFar));
}

bool LineListView::isIndexHidden(const QModelIndex&) const {
  return false;
}

void LineListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (model() == nullptr || selectionModel() == nullptr) return;
  const QRect area = rect.normalized();
  QItemSelection selection;
  if (state() == DragSelectingState) {
    // A band drawn with the mouse takes every row it touches.
    const int rows = rowCount();
    if (area.right() >= 0 && area.left() < viewport()->width() && rows > 0) {
      const qint64 first = std::max<qint64>(0, rowAtY(area.top()));
      const qint64 last = std::min<qint64>(rows - 1, rowAtY(area.bottom()));
      if (first <= last) {
        selection.select(model()->index(static_cast<int>(first), 0, rootIndex()),
                         model()->index(static_cast<int>(last), 0, rootIndex()));
      }
    }
  } else {
    // A click or key selects from the row at one corner to the row at the other; a corner
    // beside the rows selects nothing.
    const QModelIndex first = indexAt(area.topLeft());
    const QModelIndex last = indexAt(area.bottomRight());
    if (first.isValid() && last.isValid()) selection.select(first, last);
  }
  selectionModel()->select(selection, command);
}

QRegion LineListView::visualRegionForSelection(const QItemSelection& selection) const {
  const int rows = rowCount();
  if (rows == 0) return {};
  // Only rows in view need painting again; a range of millions costs no more than one row.
  const int first = topRow();
  const auto last = static_cast<int>(std::min<qint64>(rows - 1, rowAtY(viewport()->height() - 1)));
  const int height = rowHeight();
  QRegion region;
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.model() != model() || range.parent() != rootIndex() ||
        range.left() > 0) {
      continue;
    }
    const int top = std::max(range.top(), first);
    const int bottom = std::min(range.bottom(), last);
    if (top > bottom) continue;
    region += QRect(0, (top - first) * height, viewport()->width(), (bottom - top + 1) * height);
  }
  return region;
}

void LineListView::initViewItemOption(QStyleOptionViewItem* option) const {
  QAbstractItemView::initViewItemOption(option);
  if (!iconSize().isValid()) {
    const int size = style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, this);
    option->decorationSize = QSize(size, size);
  }
  option->decorationPosition = QStyleOptionViewItem::Left;
}

void LineListView::updateGeometries() {
  const int fitting = rowsInView();
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(1);
  bar->setPageStep(fitting);
  bar->setRange(0, std::max(0, rowCount() - fitting));
  // Rows are as wide as the viewport, their text cut short where it is wider.
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void LineListView::verticalScrollbarValueChanged(int value) {
  QAbstractItemView::verticalScrollbarValueChanged(value);
  // The rows moved under a mouse that stood still.
  const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
  if (viewport()->rect().contains(mouse)) hover_ = indexAt(mouse);
}

void LineListView::reset() {
  rowHeight_ = 0;
  hover_ = QPersistentModelIndex();
  QAbstractItemView::reset();
  // The rows a screen reader knew are other lines now, or gone.
  if (auto* list = dynamic_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(this))) {
    list->forgetRows();
  }
}

void LineListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  // The item view's own event names no row; a screen reader reads the new row from this one.
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
}

void LineListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
  if (topLeft.isValid() && topLeft.row() == 0 && topLeft.parent() == rootIndex()) {
    rowHeight_ = 0;
    updateGeometries();
  }
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void LineListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  if (parent == rootIndex()) {
    if (start == 0) rowHeight_ = 0;
    updateGeometries();
    viewport()->update();
  }
  QAbstractItemView::rowsInserted(parent, start, end);
}

void LineListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  if (parent == rootIndex()) {
    if (start == 0) rowHeight_ = 0;
    // The rows are still there; the scroll bar follows once they are gone.
    scheduleDelayedItemsLayout();
  }
}

bool LineListView::event(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    rowHeight_ = 0;
  }
  return QAbstractItemView::event(event);
}

bool LineListView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      hover_ = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
      break;
    case QEvent::MouseMove:
      hover_ = indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      break;
    case QEvent::HoverLeave:
      hover_ = QPersistentModelIndex();
      break;
    default:
      break;
  }
  return QAbstractItemView::viewportEvent(event);
}

void LineListView::paintEvent(QPaintEvent* event) {
  const int rows = rowCount();
  if (rows == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  QPainter painter(viewport());

  const QRect area = event->rect();
  const auto first = static_cast<int>(std::max<qint64>(0, rowAtY(area.top())));
  const auto last = static_cast<int>(std::min<qint64>(rows - 1, rowAtY(area.bottom())));
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selections = selectionModel();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QStyle::State state = option.state;
  const bool enabled = state.testFlag(QStyle::State_Enabled);
  const bool alternate = alternatingRowColors();

  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    option.state = state;
    if (selections != nullptr && selections->isSelected(index)) {
      option.state |= QStyle::State_Selected;
    }
    if (enabled) {
      const bool itemEnabled = model()->flags(index).testFlag(Qt::ItemIsEnabled);
      option.state.setFlag(QStyle::State_Enabled, itemEnabled);
      option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal : QPalette::Disabled);
    }
    if (focus && index == current) {
      option.state |= QStyle::State_HasFocus;
      if (this->state() == EditingState) option.state |= QStyle::State_Editing;
    }
    option.state.setFlag(QStyle::State_MouseOver, hover_ == index);
    if (alternate) {
      // The delegate paints a row's own background only; the alternate one is the view's.
      option.features.setFlag(QStyleOptionViewItem::Alternate, (row & 1) != 0);
      const QStyle::State rowState = option.state;
      option.state &= ~QStyle::State_Selected;
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
      option.state = rowState;
    }
    if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index)) {
      delegate->paint(&painter, option, index);
    }
  }
}

void LineListView::scrollContentsBy(int dx, int dy) {
  // dy counts rows. A jump past the viewport paints it anew rather than moving pixels.
  if (dx == 0 && dy != 0 && std::abs(dy) <= rowsInView() + 1) {
    viewport()->scroll(0, dy * rowHeight());
  } else {
    viewport()->update();
  }
}

}  // namespace quintavel::app

// The view of the result list: rows placed by arithmetic must land, move, select and paint as
// the list view with uniform rows that the window used before, for any number of rows, and cost
// no memory per row.
#include "line_list_view.h"

#include <unistd.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>

using quintavel::app::LineListView;

namespace {

// The result list's row height, and how many rows its 544 pixels show whole.
constexpr int kRowHeight = 16;
constexpr int kRowsInView = 34;
constexpr int kMillions = 50'000'000;

// Rows made up when asked for, as many as wanted, at the result list's row height: a list of any
// length that costs nothing per row.
class CountingModel : public QAbstractListModel {
 public:
  explicit CountingModel(int rows) : rows_(rows) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : rows_;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return QStringLiteral("%1 = 3 * 7 + %1 - 21").arg(index.row());
    if (role == Qt::SizeHintRole) return QSize(0, kRowHeight);
    return {};
  }

  void append(int rows) {
    beginInsertRows({}, rows_, rows_ + rows - 1);
    rows_ += rows;
    endInsertRows();
  }
  void removeLast(int rows) {
    beginRemoveRows({}, rows_ - rows, rows_ - 1);
    rows_ -= rows;
    endRemoveRows();
  }
  void resetTo(int rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }

 private:
  int rows_;
};

double ResidentMB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Lets the views lay out their rows and show or hide their scroll bars, which both happen later.
void Settle() {
  QTest::qWait(10);
}

int Row(const QModelIndex& index) {
  return index.isValid() ? index.row() : -1;
}

QList<int> SelectedRows(const QAbstractItemView* view) {
  QList<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) rows << index.row();
  return rows;
}

// What a view shows after a step: the current row, the selected rows and the top row.
struct Seen {
  int current;
  QList<int> selected;
  int top;
  bool operator==(const Seen&) const = default;
};

QString Describe(const QList<Seen>& steps) {
  QStringList text;
  for (const Seen& seen : steps) {
    QStringList selected;
    for (const int row : seen.selected) selected << QString::number(row);
    text << QStringLiteral("(%1 [%2] %3)").arg(seen.current).arg(selected.join(u' ')).arg(seen.top);
  }
  return text.join(u' ');
}

// Each view in turn takes the focus and the steps, as a user would give them; both must show
// the same after every step.
void CompareSteps(QAbstractItemView* listView, QAbstractItemView* view,
                  const std::function<void(QAbstractItemView*, qsizetype)>& step, qsizetype steps,
                  QList<Seen>* shown = nullptr) {
  QList<Seen> seen[2];
  int k = 0;
  for (QAbstractItemView* each : {listView, view}) {
    each->setFocus();
    QTRY_VERIFY(each->hasFocus());
    for (qsizetype n = 0; n < steps; ++n) {
      step(each, n);
      seen[k] << Seen{Row(each->currentIndex()), SelectedRows(each),
                      each->verticalScrollBar()->value()};
    }
    ++k;
  }
  QVERIFY2(seen[0] == seen[1], qPrintable(QStringLiteral("\n  list view: %1\n  this view: %2")
                                              .arg(Describe(seen[0]), Describe(seen[1]))));
  if (shown != nullptr) *shown = seen[1];
}

}  // namespace

class LineListViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void keysMoveAsInTheListView_data();
  void keysMoveAsInTheListView();
  void clicksSelectAsInTheListView_data();
  void clicksSelectAsInTheListView();
  void paintsAsTheListView_data();
  void paintsAsTheListView();
  void rowsLandAtTheirPlace_data();
  void rowsLandAtTheirPlace();
  void keysReachTheEndOfMillionsOfRows();
  void scrollRangeFollowsTheRows();
  void keepsNothingPerRow();

 private:
  // Both views side by side in one window, at the result list's size and font: the list view as
  // the window had it (`listView`) and the view that replaces it (`view`), over one model.
  std::unique_ptr<QWidget> window;
  std::unique_ptr<CountingModel> model;
  QListView* listView = nullptr;
  LineListView* view = nullptr;
};

void LineListViewTest::init() {
  window = std::make_unique<QWidget>();
  QFont font;
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  window->setFont(font);
  window->setFixedSize(2 * 562, 544);
  model = std::make_unique<CountingModel>(1000);

  listView = new QListView(window.get());
  listView->setUniformItemSizes(true);
  listView->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  view = new LineListView(window.get());
  int left = 0;
  for (QAbstractItemView* each :
       {static_cast<QAbstractItemView*>(listView), static_cast<QAbstractItemView*>(view)}) {
    each->setGeometry(left, 0, 562, 544);
    each->setFrameShape(QFrame::NoFrame);
    each->setEditTriggers(QAbstractItemView::NoEditTriggers);
    each->setModel(model.get());
    left += 562;
  }
  window->show();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  Settle();
}

void LineListViewTest::cleanup() {
  window.reset();
  model.reset();
}

void LineListViewTest::keysMoveAsInTheListView_data() {
  QTest::addColumn<QList<int>>("keys");
  QTest::newRow("down, then pages")
      << QList<int>{Qt::Key_Down,     Qt::Key_PageDown, Qt::Key_PageDown,
                    Qt::Key_PageDown, Qt::Key_PageUp,   Qt::Key_PageUp};
  QTest::newRow("end, then up") << QList<int>{Qt::Key_End,     Qt::Key_PageUp, Qt::Key_PageUp,
                                              Qt::Key_Up,      Qt::Key_Up,     Qt::Key_PageDown,
                                              Qt::Key_PageDown};
  QTest::newRow("page up at the top")
      << QList<int>{Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Up, Qt::Key_Home};
  QTest::newRow("down past the page, home")
      << QList<int>(40, Qt::Key_Down) + QList<int>{Qt::Key_Left, Qt::Key_Right, Qt::Key_Home};
  QTest::newRow("page down past the end")
      << QList<int>{Qt::Key_End, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Down, Qt::Key_End};
}

// The same row becomes current and selected, and the same rows are shown, after every key.
void LineListViewTest::keysMoveAsInTheListView() {
  QFETCH(QList<int>, keys);
  CompareSteps(
      listView, view,
      [&keys](QAbstractItemView* each, qsizetype k) {
        QTest::keyClick(each, static_cast<Qt::Key>(keys[k]));
      },
      keys.size());
}

void LineListViewTest::clicksSelectAsInTheListView_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<int>("top");
  QTest::addColumn<QList<QPoint>>("clicks");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<QList<int>>("selected");  // the row selected after each click, -1 for none

  // Row 7 of the view starts at y = 112, the last whole one (33) ends at y = 543.
  QTest::newRow("rows in view") << 1000 << 200
                                << QList<QPoint>{{5, 3}, {300, 112}, {400, 111}, {40, 543}}
                                << Qt::KeyboardModifiers() << QList<int>{200, 207, 206, 233};
  QTest::newRow("the last row in view") << 1000 << 0 << QList<QPoint>{{10, 528}, {0, 543}}
                                        << Qt::KeyboardModifiers() << QList<int>{33, 33};
  QTest::newRow("below a short list") << 10 << 0 << QList<QPoint>{{10, 20}, {10, 200}}
                                      << Qt::KeyboardModifiers() << QList<int>{1, -1};
  QTest::newRow("control click takes the row back")
      << 1000 << 500 << QList<QPoint>{{10, 40}, {10, 40}, {10, 60}}
      << Qt::KeyboardModifiers(Qt::ControlModifier) << QList<int>{502, -1, 503};
}

// A click makes the row under the mouse current and the only one selected.
void LineListViewTest::clicksSelectAsInTheListView() {
  QFETCH(int, rows);
  QFETCH(int, top);
  QFETCH(QList<QPoint>, clicks);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(QList<int>, selected);
  model->resetTo(rows);
  Settle();
  listView->verticalScrollBar()->setValue(top);
  view->verticalScrollBar()->setValue(top);
  QCOMPARE(view->topRow(), top);
  QList<Seen> shown;
  CompareSteps(
      listView, view,
      [&](QAbstractItemView* each, qsizetype k) {
        QTest::mouseClick(each->viewport(), Qt::LeftButton, modifiers, clicks[k]);
      },
      clicks.size(), &shown);
  for (qsizetype k = 0; k < shown.size(); ++k) {
    QVERIFY2(shown[k].selected == (selected[k] < 0 ? QList<int>{} : QList<int>{selected[k]}),
             qPrintable(Describe(shown)));
  }
}

void LineListViewTest::paintsAsTheListView_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<QList<int>>("keys");
  QTest::addColumn<bool>("focus");
  QTest::addColumn<bool>("alternating");
  QTest::newRow("top, nothing chosen") << 1000 << QList<int>{} << false << false;
  QTest::newRow("a row chosen, with focus")
      << 1000 << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Down} << true << false;
  QTest::newRow("a row chosen, without focus")
      << 1000 << QList<int>{Qt::Key_PageDown, Qt::Key_Down} << false << false;
  QTest::newRow("the end") << 1000 << QList<int>{Qt::Key_End, Qt::Key_Up} << true << false;
  QTest::newRow("a short list") << 5 << QList<int>{Qt::Key_Down} << true << false;
  QTest::newRow("alternating colours") << 1000 << QList<int>{Qt::Key_PageDown} << true << true;
}

// Pixel for pixel the same picture, scroll bar included.
void LineListViewTest::paintsAsTheListView() {
  QFETCH(int, rows);
  QFETCH(QList<int>, keys);
  QFETCH(bool, focus);
  QFETCH(bool, alternating);
  model->resetTo(rows);
  Settle();
  QList<QImage> pictures;
  for (QAbstractItemView* each :
       {static_cast<QAbstractItemView*>(listView), static_cast<QAbstractItemView*>(view)}) {
    each->setAlternatingRowColors(alternating);
    for (const int key : keys) QTest::keyClick(each, static_cast<Qt::Key>(key));
    if (focus) {
      each->setFocus();
      QTRY_VERIFY(each->hasFocus());
    } else {
      each->clearFocus();
      QTRY_VERIFY(!each->hasFocus());
    }
    pictures << each->grab().toImage();
  }
  if (pictures[0] != pictures[1]) {
    const QString name = QDir::temp().filePath(QStringLiteral("line_list_view_%1.png"));
    pictures[0].save(name.arg(QStringLiteral("expected")));
    pictures[1].save(name.arg(QStringLiteral("painted")));
    QFAIL(qPrintable(QStringLiteral("the pictures differ: ") + name.arg(QStringLiteral("*"))));
  }
}

void LineListViewTest::rowsLandAtTheirPlace_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("hint");
  QTest::addColumn<int>("top");
  using V = QAbstractItemView;
  const int last = kMillions - 1;
  const int lastTop = kMillions - kRowsInView;
  QTest::newRow("first row") << 0 << int(V::EnsureVisible) << 0;
  QTest::newRow("last row, made visible") << last << int(V::EnsureVisible) << lastTop;
  QTest::newRow("last row, at the top") << last << int(V::PositionAtTop) << lastTop;
  QTest::newRow("near the end, centred") << last - 3 << int(V::PositionAtCenter) << lastTop;
  QTest::newRow("middle, centred") << 25'000'000 << int(V::PositionAtCenter) << 25'000'000 - 17;
  QTest::newRow("middle, at the bottom")
      << 25'000'000 << int(V::PositionAtBottom) << 25'000'000 - 33;
  QTest::newRow("near the start, at the bottom") << 5 << int(V::PositionAtBottom) << 0;
  QTest::newRow("near the start, centred") << 5 << int(V::PositionAtCenter) << 2;
}

// In a list of fifty million rows, a row scrolled to lies where its number puts it, and the
// point there gives the row back.
void LineListViewTest::rowsLandAtTheirPlace() {
  QFETCH(int, row);
  QFETCH(int, hint);
  QFETCH(int, top);
  CountingModel millions(kMillions);
  view->setModel(&millions);
  Settle();
  QCOMPARE(view->verticalScrollBar()->maximum(), kMillions - kRowsInView);

  const QModelIndex index = millions.index(row);
  view->scrollTo(index, static_cast<QAbstractItemView::ScrollHint>(hint));
  QCOMPARE(view->topRow(), top);
  const QRect rect = view->visualRect(index);
  QCOMPARE(rect, QRect(0, (row - top) * kRowHeight, view->viewport()->width(), kRowHeight));
  QCOMPARE(Row(view->indexAt(rect.topLeft())), row);
  QCOMPARE(Row(view->indexAt(rect.bottomRight())), row);
  QCOMPARE(Row(view->indexAt(rect.topLeft() - QPoint(0, 1))), row - 1);
  QCOMPARE(Row(view->indexAt(rect.bottomLeft() + QPoint(0, 1))),
           row + 1 < kMillions ? row + 1 : -1);
  QCOMPARE(Row(view->indexAt(rect.topRight() + QPoint(1, 0))), -1);
  view->setModel(model.get());
}

// End, the page keys and copying on fifty million rows.
void LineListViewTest::keysReachTheEndOfMillionsOfRows() {
  CountingModel millions(kMillions);
  view->setModel(&millions);
  view->setFocus();
  QTRY_VERIFY(view->hasFocus());
  const struct {
    Qt::Key key;
    int row;
    int top;
  } steps[] = {
      {Qt::Key_End, kMillions - 1, kMillions - kRowsInView},
      {Qt::Key_PageUp, kMillions - kRowsInView, kMillions - kRowsInView},
      {Qt::Key_PageUp, kMillions - 2 * kRowsInView + 1, kMillions - 2 * kRowsInView + 1},
      {Qt::Key_Down, kMillions - 2 * kRowsInView + 2, kMillions - 2 * kRowsInView + 1},
      {Qt::Key_PageDown, kMillions - kRowsInView + 1, kMillions - 2 * kRowsInView + 2},
      {Qt::Key_PageDown, kMillions - 1, kMillions - kRowsInView},
      {Qt::Key_PageDown, kMillions - 1, kMillions - kRowsInView},
      {Qt::Key_Home, 0, 0},
  };
  for (const auto& step : steps) {
    QTest::keyClick(view, step.key);
    QCOMPARE(Row(view->currentIndex()), step.row);
    QCOMPARE(view->topRow(), step.top);
    QCOMPARE(SelectedRows(view), QList<int>{step.row});
  }
  // The copy key takes the current line.
  QTest::keyClick(view, Qt::Key_End);
  QTest::keySequence(view, QKeySequence::Copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), millions.index(kMillions - 1).data().toString());
  view->setModel(model.get());
}

// The scroll bar reaches the last rows as rows come and go.
void LineListViewTest::scrollRangeFollowsTheRows() {
  CountingModel rows(0);
  view->setModel(&rows);
  Settle();
  const auto settled = [this] {
    Settle();
    return view->verticalScrollBar()->maximum();
  };
  QCOMPARE(settled(), 0);
  rows.append(kRowsInView);
  QCOMPARE(view->verticalScrollBar()->maximum(), 0);
  rows.append(1);
  QCOMPARE(view->verticalScrollBar()->maximum(), 1);
  rows.append(kMillions);
  QCOMPARE(view->verticalScrollBar()->maximum(), kMillions + 1);
  QCOMPARE(view->verticalScrollBar()->pageStep(), kRowsInView);
  view->setFocus();
  QTRY_VERIFY(view->hasFocus());
  QTest::keyClick(view, Qt::Key_End);
  QCOMPARE(view->topRow(), kMillions + 1);
  rows.removeLast(kMillions - 100);
  QCOMPARE(settled(), 101);
  QCOMPARE(view->topRow(), 101);
  rows.resetTo(20);
  QCOMPARE(settled(), 0);
  QCOMPARE(view->topRow(), 0);
  view->setModel(model.get());
}

// Fifty million rows shown, paged through, clicked and grown by ten million cost the view no more
// than a thousand do: a list view would keep 8 bytes a row, 400 MB.
void LineListViewTest::keepsNothingPerRow() {
#if defined(__SANITIZE_ADDRESS__)
  QSKIP("AddressSanitizer keeps freed memory in quarantine");
#endif
  delete listView;  // only the view is measured
  listView = nullptr;
  QTest::keyClick(view, Qt::Key_End);
  view->grab();
  const double before = ResidentMB();

  CountingModel millions(kMillions);
  view->setModel(&millions);
  Settle();
  QTest::keyClick(view, Qt::Key_End);
  QTest::keyClick(view, Qt::Key_PageUp);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 100));
  view->scrollTo(millions.index(kMillions / 2), QAbstractItemView::PositionAtCenter);
  millions.append(10'000'000);
  QTest::keyClick(view, Qt::Key_End);
  Settle();
  view->grab();
  const double after = ResidentMB();
  QCOMPARE(Row(view->currentIndex()), kMillions + 10'000'000 - 1);
  qInfo("resident memory: %.1f MB with 1000 rows, %.1f MB with 60 million", before, after);
  QVERIFY2(after < before + 8, qPrintable(QString::number(after - before)));
  view->setModel(model.get());
}

QTEST_MAIN(LineListViewTest)
#include "line_list_view_test.moc"

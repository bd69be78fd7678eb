// The packed, sorted result list: merging batches must give the list order of all lines at
// once, and rows that views hold on to must follow their lines through a merge.
#include "line_store.h"

#include <QPersistentModelIndex>
#include <QTest>
#include <random>
#include <string>
#include <vector>

#include "quintavel/engine.h"
#include "result_model.h"

using quintavel::app::LineStore;
using quintavel::app::MergeLines;
using quintavel::app::MergeResult;
using quintavel::app::ResultModel;

namespace {

// Lines of both kinds the list takes: solutions ("14 = ...") and right-aligned sweep lines,
// with negative targets and equal targets that differ only in their text.
std::vector<std::string> RandomLines(std::mt19937& random, int count) {
  // Only 61 different targets, so large batches must repeat some, and lines of equal target have
  // to be ordered by their text.
  std::uniform_int_distribution<int> target(-30, 30);
  std::uniform_int_distribution<int> operand(1, 9);
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    char text[64];
    if (k % 2 == 0) {
      // C++ leaves open in which order the arguments draw from the generator, so the checks
      // compare lines with each other and never with fixed text.
      std::snprintf(text, sizeof text, "%d = %d * %d - %d", target(random), operand(random),
                    operand(random), k);
    } else {
      // The width of 8 pads on the left: a target of 5 becomes 5000 after four blanks, and -30
      // becomes -30000 after two.
      std::snprintf(text, sizeof text, "%8d = (%d + %d)", target(random) * 1000, operand(random),
                    k);
    }
    lines.emplace_back(text);
  }
  return lines;
}

// Appends in the given order without sorting, so bringing a batch into order is left to
// MergeLines.
LineStore Pack(const std::vector<std::string>& lines) {
  LineStore store;
  for (const std::string& line : lines) store.Append(line);
  return store;
}

std::vector<std::string> Unpack(const LineStore& store) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < store.Size(); ++k) lines.emplace_back(store.Line(k));
  return lines;
}

}  // namespace

class LineStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void mergesBatchesIntoListOrder_data();
  void mergesBatchesIntoListOrder();
  void heldRowsFollowTheirLines();
};

void LineStoreTest::mergesBatchesIntoListOrder_data() {
  QTest::addColumn<QList<int>>("batches");
  QTest::newRow("one batch") << QList<int>{50};
  QTest::newRow("growing batches") << QList<int>{1, 2, 5, 40, 300};
  QTest::newRow("small batches into a large list") << QList<int>{500, 1, 3, 1, 7};
  // Covers an empty batch merged into an empty list and into one of 20 lines; neither may move a
  // row.
  QTest::newRow("empty batches between") << QList<int>{0, 20, 0, 20};
}

void LineStoreTest::mergesBatchesIntoListOrder() {
  QFETCH(QList<int>, batches);
  std::mt19937 random(7);
  std::shared_ptr<const LineStore> store = std::make_shared<LineStore>();
  std::vector<std::string> all;
  for (const int size : batches) {
    const std::vector<std::string> batch = RandomLines(random, size);
    const std::vector<std::string> before = Unpack(*store);
    const MergeResult merge = MergeLines(*store, Pack(batch));
    all.insert(all.end(), batch.begin(), batch.end());

    std::vector<std::string> expected = all;
    // Sorting all lines so far from scratch gives the reference that the step-by-step merges must
    // match.
    quintavel::SortLines(expected);
    const std::vector<std::string> merged = Unpack(*merge.Store);
    QCOMPARE(merged, expected);

    // Every old line is found where the positions say it went.
    QCOMPARE(merge.Positions.size(), batch.size());
    QVERIFY(std::is_sorted(merge.Positions.begin(), merge.Positions.end()));
    for (std::size_t row = 0; row < before.size(); ++row) {
      // A position names the old row that a new line goes in front of, so an old row moves down by
      // the number of positions not above it. With positions {0, 2, 2}, old row 1 moves by 1 to
      // row 2, and old row 2 by 3 to row 5. An equal position has to count, hence upper_bound,
      // which needs the ascending order checked above.
      const auto shift = std::upper_bound(merge.Positions.begin(), merge.Positions.end(), row) -
                         merge.Positions.begin();
      QCOMPARE(merged[row + static_cast<std::size_t>(shift)], before[row]);
    }
    store = merge.Store;
  }
}

void LineStoreTest::heldRowsFollowTheirLines() {
  ResultModel model;
  std::mt19937 random(11);
  model.applyMerge(MergeLines(LineStore(), Pack(RandomLines(random, 30))));
  std::vector<QPersistentModelIndex> held;
  QStringList heldText;
  for (const int row : {0, 7, 29}) {
    held.emplace_back(model.index(row));
    heldText << model.line(row);
  }

  // The positions refer to rows of the store passed in, so it has to be the one the model shows
  // now.
  model.applyMerge(MergeLines(*model.store(), Pack(RandomLines(random, 45))));
  QCOMPARE(model.rowCount(), 75);
  for (std::size_t k = 0; k < held.size(); ++k) {
    QVERIFY(held[k].isValid());
    // The held index is asked for its row again, since the merge may have moved it.
    QCOMPARE(model.line(held[k].row()), heldText[static_cast<int>(k)]);
  }
  QCOMPARE(model.data(model.index(0), Qt::SizeHintRole).toSize().height(), 16);
}

QTEST_GUILESS_MAIN(LineStoreTest)
#include "line_store_test.moc"

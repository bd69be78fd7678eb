#include "result_model.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSize>
#include <algorithm>
#include <climits>

namespace quintavel::app {
namespace {

constexpr int kRowHeight = 16;

}  // namespace

ResultModel::ResultModel(QObject* parent)
    : QAbstractListModel(parent), store_(std::make_shared<LineStore>()) {}

int ResultModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(std::min<std::size_t>(store_->Size(), INT_MAX));
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return line(index.row());
    case Qt::SizeHintRole:
      return QSize(0, kRowHeight);
    default:
      return {};
  }
}

QString ResultModel::line(int row) const {
  const std::string_view bytes = store_->Line(static_cast<std::size_t>(row));
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ResultModel::clear() {
  beginResetModel();
  store_ = std::make_shared<LineStore>();
  endResetModel();
}

void ResultModel::applyMerge(const MergeResult& merge) {
  // A merge inserts rows all over the list; one layout change costs less than thousands of
  // insertions and keeps the view where it is.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) {
    const auto row = static_cast<std::size_t>(index.row());
    const auto shift = static_cast<std::size_t>(
        std::upper_bound(merge.Positions.begin(), merge.Positions.end(), row) -
        merge.Positions.begin());
    after.push_back(createIndex(static_cast<int>(row + shift), index.column()));
  }
  store_ = merge.Store;
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString SaveLines(const LineStore& lines, const QString& fileName) {
  QSaveFile file(fileName);
  // Unbuffered, and every write checked in full: a short write (a full disk, a size limit)
  // sets no error flag, and a failing flush inside commit() would not stop the rename either.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    return QStringLiteral("Cannot create file %1.")
        .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()));
  }
  // The lines are ASCII already: their bytes are the file's characters.
  std::string chunk;
  constexpr std::size_t kChunk = 1 << 16;
  bool ok = true;
  for (std::size_t k = 0; k < lines.Size() && ok; ++k) {
    chunk.append(lines.Line(k));
    chunk.append("\r\n");
    if (chunk.size() >= kChunk || k + 1 == lines.Size()) {
      ok = file.write(chunk.data(), static_cast<qint64>(chunk.size())) ==
           static_cast<qint64>(chunk.size());
      chunk.clear();
    }
  }
  if (!ok || !file.flush() || !file.commit()) {
    file.cancelWriting();
    return QStringLiteral("Stream write error.");
  }
  return {};
}

}  // namespace quintavel::app

#include "result_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSize>
#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

namespace quintavel::app {
namespace {

constexpr int kRowHeight = 16;

}  // namespace

ResultModel::ResultModel(QObject* parent)
    : QAbstractListModel(parent), store_(std::make_shared<LineStore>()), shown_(store_) {}

int ResultModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(std::min<std::size_t>(shown_->Size(), INT_MAX));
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
  if (shown_ == store_) {
    const std::string_view bytes = store_->Line(static_cast<std::size_t>(row));
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  std::string text;
  shown_->Line(static_cast<std::size_t>(row), text);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void ResultModel::clear() {
  beginResetModel();
  store_ = std::make_shared<LineStore>();
  shown_ = store_;
  endResetModel();
}

void ResultModel::takeLines(std::shared_ptr<const quintavel::LineStore> lines) {
  beginResetModel();
  store_ = std::make_shared<LineStore>();
  shown_ = std::move(lines);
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
  shown_ = store_;
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// Whether `fileName` names something that a replacement by a new file would not keep.
bool WriteInPlace(const QString& fileName) {
  const QByteArray path = QFile::encodeName(fileName);
  struct stat status {};
  if (stat(path.constData(), &status) != 0) return false;  // a new file
  return !S_ISREG(status.st_mode) || status.st_nlink > 1 || status.st_uid != geteuid() ||
         faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0;
}

// The system's reason for the failure, in German where Qt's texts have it: Qt words the most
// common reasons itself, in English, and leaves them to be translated.
QString Reason(const QFileDevice& file) {
  const QString reason = file.errorString();
  return QCoreApplication::translate("QIODevice", reason.toUtf8().constData());
}

// A short write (a size limit reached, a disk just full) sets no error; writing the rest then
// fails with the system's reason.
bool WriteFully(QFileDevice& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

SaveFailure SaveLines(const quintavel::LineStore& lines, const QString& fileName) {
  const QString shownName = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
  std::unique_ptr<QFileDevice> file;
  QSaveFile* replacement = nullptr;
  if (WriteInPlace(fileName)) {
    file = std::make_unique<QFile>(fileName);
  } else {
    auto saveFile = std::make_unique<QSaveFile>(fileName);
    // A file that may be written to in a folder that may not: written in place.
    saveFile->setDirectWriteFallback(true);
    replacement = saveFile.get();
    file = std::move(saveFile);
  }
  // Unbuffered, and every write checked in full: a failing flush inside commit() would not stop
  // the rename.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    return {QStringLiteral("Cannot create file %1.").arg(shownName), Reason(*file)};
  }
  // The lines are ASCII already: their bytes are the file's characters.
  std::string chunk;
  std::string line;
  constexpr std::size_t kChunk = 1 << 16;
  bool ok = true;
  for (std::size_t k = 0; k < lines.Size() && ok; ++k) {
    lines.Line(k, line);
    chunk.append(line);
    chunk.append("\r\n");
    if (chunk.size() >= kChunk || k + 1 == lines.Size()) {
      ok = WriteFully(*file, chunk);
      chunk.clear();
    }
  }
  if (ok) {
    if (replacement != nullptr) {
      ok = replacement->commit();
    } else {
      file->close();
      ok = file->error() == QFileDevice::NoError;
    }
  }
  if (!ok) {
    const QString reason = Reason(*file);
    if (replacement != nullptr) replacement->cancelWriting();
    return {QStringLiteral("Stream write error."), reason};
  }
  return {};
}

}  // namespace quintavel::app

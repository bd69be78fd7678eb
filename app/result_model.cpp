#include "result_model.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSize>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace quintavel::app {
namespace {

constexpr int kRowHeight = 16;
// How long a save waits at most before it looks for a cancel again.
constexpr int kWaitMs = 50;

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
  // The folder of the file itself, where a symbolic link points elsewhere.
  const QByteArray folder = QFile::encodeName(QFileInfo(fileName).canonicalPath());
  return !S_ISREG(status.st_mode) || status.st_nlink > 1 || status.st_uid != geteuid() ||
         faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0 ||
         faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) != 0;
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

// The system's reason for `error`, worded as Reason() words a file's.
QString SystemReason(int error) {
  return QCoreApplication::translate("QIODevice", std::generic_category().message(error).c_str());
}

bool Cancelled(const SaveControl* control) {
  return control != nullptr && control->Cancel.load(std::memory_order_relaxed);
}

// Hands the lines' text with CR LF to `write` a chunk at a time, until `write` returns false or
// the save is cancelled; returns whether every line went. The text is made on threads of their
// own, a few chunks ahead of the one being written, so that turning keys into text (and sorting
// what a stopped run left unsorted) goes on while the bytes are written. The lines are ASCII
// already: their bytes are the file's characters.
template <class Write>
bool WriteInChunks(const quintavel::LineStore& lines, SaveControl* control, Write write) {
  std::size_t written = 0;
  return quintavel::WriteAllText(
      lines, quintavel::LineEnd::CrLf,
      [&](std::string_view text, std::size_t count) {
        if (!write(text)) return false;
        written += count;
        if (control != nullptr) control->Written.store(written, std::memory_order_relaxed);
        return true;
      },
      control != nullptr ? &control->Cancel : nullptr);
}

// Writes all of `bytes` to a descriptor that does not block; waits for room a moment at a time.
// Returns 0, the system's error, or -1 when cancelled meanwhile.
int WriteWithoutBlocking(int fd, std::string_view bytes, const SaveControl* control) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      if (Cancelled(control)) return -1;
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, kWaitMs);
    } else if (written == 0 || errno != EINTR) {
      return written == 0 ? EIO : errno;
    }
  }
  return 0;
}

// A named pipe or a device takes the lines directly. Neither the open (a pipe waits for its
// reader) nor a write (a reader that does not read) holds the save up for longer than a moment,
// so that a cancel is heeded whatever the other side does.
SaveFailure SaveToDevice(const quintavel::LineStore& lines, const QString& fileName,
                         const QString& shownName, SaveControl* control) {
  const QByteArray path = QFile::encodeName(fileName);
  int fd = -1;
  while ((fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != ENXIO) {
      return {QStringLiteral("Cannot create file %1.").arg(shownName), SystemReason(error), false};
    }
    if (Cancelled(control)) return {{}, {}, true};
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));  // no reader yet
  }
  int error = 0;
  if (!WriteInChunks(lines, control, [&](std::string_view chunk) {
        error = WriteWithoutBlocking(fd, chunk, control);
        return error == 0;
      })) {
    if (error == 0) error = -1;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error < 0) return {{}, {}, true};
  if (error > 0) return {QStringLiteral("Stream write error."), SystemReason(error), false};
  return {};
}

}  // namespace

SaveFailure SaveLines(const quintavel::LineStore& lines, const QString& fileName,
                      SaveControl* control) {
  const QString shownName = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
  struct stat status {};
  if (stat(QFile::encodeName(fileName).constData(), &status) == 0 &&
      (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
    return SaveToDevice(lines, fileName, shownName, control);
  }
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
    return {QStringLiteral("Cannot create file %1.").arg(shownName), Reason(*file), false};
  }
  bool ok = true;
  const bool whole = WriteInChunks(
      lines, control, [&](std::string_view chunk) { return ok = WriteFully(*file, chunk); });
  if (ok && !whole) {
    // Cancelled: a replacement is dropped, and a file written in place says so.
    if (replacement != nullptr) {
      replacement->cancelWriting();
      replacement->commit();
      return {{}, {}, true};
    }
    file->close();
    return {QStringLiteral("Das Speichern wurde abgebrochen: %1 enthält nur einen Teil der Liste.")
                .arg(shownName),
            {},
            true};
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
    return {QStringLiteral("Stream write error."), reason, false};
  }
  return {};
}

}  // namespace quintavel::app

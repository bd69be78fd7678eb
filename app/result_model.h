// The result list behind `elistbox`: sorted lines kept as packed bytes, turned into text only
// for the rows a view asks for.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>

#include "line_store.h"

namespace quintavel::app {

class ResultModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit ResultModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void clear();
  // Takes over a store merged from the current one and new lines; rows the views hold on to
  // (current row, selection) follow their lines.
  void applyMerge(const MergeResult& merge);
  // Shows a run's whole list as the engine keeps it, in place of what is shown.
  void takeLines(std::shared_ptr<const quintavel::LineStore> lines);

  // The lines merged so far, which new lines are merged into.
  std::shared_ptr<const LineStore> store() const { return store_; }
  // The lines as shown; safe to keep while the list moves on.
  std::shared_ptr<const quintavel::LineStore> shown() const { return shown_; }
  QString line(int row) const;

 private:
  std::shared_ptr<const LineStore> store_;
  std::shared_ptr<const quintavel::LineStore> shown_;
};

// Why the lines could not be saved: the message ("Cannot create file …." or "Stream write
// error.") and the reason the system gave. Both empty when they were saved, or when the save was
// cancelled and nothing needs saying.
struct SaveFailure {
  QString Message;
  QString Reason;
  bool Cancelled = false;
};

// What a save on another thread shares with the window: how far it is, and a request to give up.
struct SaveControl {
  std::atomic<bool> Cancel{false};
  std::atomic<std::size_t> Written{0};  // lines written so far
};

// Writes the lines to `fileName`, symbolic links followed: one byte per character, CR LF after
// every line. A regular file is replaced only once it has been written completely, where that
// keeps what the user has; otherwise it is written in place: when its folder may not be written
// to, when it has further hard links or another owner (replacing it would cut the links or hand
// the file to us), when it may not be written to itself (so that the open fails as it should),
// and for a named pipe or a device.
//
// With `control`, the count of lines written is kept there, and a cancel request ends the save:
// a replacement is dropped, so the old file stays as it was; a file written in place keeps what
// was written of the list, which the failure's message says.
SaveFailure SaveLines(const quintavel::LineStore& lines, const QString& fileName,
                      SaveControl* control = nullptr);

}  // namespace quintavel::app

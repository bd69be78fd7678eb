// Saving the result list off the window's thread, so that the window keeps answering while
// millions of lines are written.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <thread>

#include "quintavel/engine.h"
#include "result_model.h"

namespace quintavel::app {

class LineSaver : public QObject {
  Q_OBJECT

 public:
  explicit LineSaver(QObject* parent = nullptr);
  // Cancels a save still going on and waits for it: a replacement not yet complete is dropped.
  ~LineSaver() override;
  LineSaver(const LineSaver&) = delete;
  LineSaver& operator=(const LineSaver&) = delete;

  // Writes `lines` to `fileName` (see SaveLines) unless a save is going on; returns whether it
  // started. The store is kept until the save is over, whatever the list shows meanwhile.
  bool start(std::shared_ptr<const quintavel::LineStore> lines, const QString& fileName);
  // Asks the save to give up; it then reports finished() with Cancelled set.
  void cancel();

  // From start() until finished() has been delivered.
  bool isSaving() const { return thread_.joinable(); }
  bool cancelRequested() const;
  // The share of the lines written, 0 to 1.
  double fraction() const;

 signals:
  void finished(const quintavel::app::SaveFailure& outcome);

 private:
  void join();

  std::shared_ptr<const quintavel::LineStore> lines_;
  std::shared_ptr<SaveControl> control_;
  std::thread thread_;
};

}  // namespace quintavel::app

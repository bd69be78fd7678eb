#include "line_saver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>
#include <utility>

namespace quintavel::app {
namespace {

constexpr int kNiceness = 5;

}  // namespace

LineSaver::LineSaver(QObject* parent) : QObject(parent) {}

LineSaver::~LineSaver() {
  cancel();
  join();
}

bool LineSaver::start(std::shared_ptr<const quintavel::LineStore> lines, const QString& fileName) {
  if (isSaving()) return false;
  lines_ = std::move(lines);
  control_ = std::make_shared<SaveControl>();
  thread_ = std::thread([this, lines = lines_, control = control_, fileName] {
    // Behind the window's thread when the cores are busy, so that the window keeps answering;
    // the threads that format the lines inherit it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
    SaveFailure outcome = SaveLines(*lines, fileName, control.get());
    // Delivered on the window's thread; dropped when the saver is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, outcome = std::move(outcome)] {
          join();
          lines_.reset();
          emit finished(outcome);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void LineSaver::cancel() {
  if (control_ != nullptr) control_->Cancel.store(true, std::memory_order_relaxed);
}

bool LineSaver::cancelRequested() const {
  return control_ != nullptr && control_->Cancel.load(std::memory_order_relaxed);
}

double LineSaver::fraction() const {
  if (control_ == nullptr || lines_ == nullptr || lines_->Size() == 0) return 0;
  return static_cast<double>(control_->Written.load(std::memory_order_relaxed)) /
         static_cast<double>(lines_->Size());
}

void LineSaver::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quintavel::app

// The progress bar of a run of the expression trees.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "quintavel/engine.h"

namespace quintavel::trees {

// The progress bar of a run. It never goes back and is full only once the run is over. Where
// the work tells how far it is, it shows that; in a phase that cannot tell (the tables before the
// lines, the sort after them), the clock moves it toward the phase's end at the pace expected,
// nine tenths of the way in the time expected and then ever more slowly, never to the end.
class Bar {
 public:
  explicit Bar(RunMonitor* monitor) : monitor_(monitor) {
    if (monitor_ == nullptr) return;
    try {
      clock_ = std::thread([this] { Tick(); });
    } catch (const std::system_error&) {
      // No thread to be had (a tight memory limit): the bar then moves with the work alone.
    }
  }
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  ~Bar() {
    if (!clock_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
    clock_.join();
  }

  double Shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
  }
  // The work is at `share`; the clock stops moving the bar.
  void Show(double share) {
    const std::lock_guard lock(mutex_);
    seconds_ = 0;
    Set(share);
  }
  // A phase begins that should take `seconds` and end at `end`.
  void Drift(double end, double seconds) {
    const std::lock_guard lock(mutex_);
    from_ = shown_;
    end_ = end;
    seconds_ = seconds;
    since_ = std::chrono::steady_clock::now();
  }
  // The run is over.
  void Full() {
    const std::lock_guard lock(mutex_);
    full_ = true;
    if (monitor_ != nullptr) monitor_->Fraction.store(1.0);
  }

 private:
  void Set(double share) {
    if (monitor_ == nullptr || full_) return;
    shown_ = std::min(std::max(share, shown_), 0.999);
    monitor_->Fraction.store(shown_, std::memory_order_relaxed);
  }

  void Tick() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return over_; })) {
      if (seconds_ <= 0) continue;
      const double t =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count() /
          seconds_;
      const double way = t < 1 ? 0.9 * t : 1 - 0.1 * std::exp(1 - t);
      Set(from_ + (end_ - from_) * way);
    }
  }

  RunMonitor* monitor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  bool full_ = false;
  double shown_ = 0;
  double from_ = 0;
  double end_ = 0;
  double seconds_ = 0;  // of the phase the clock moves the bar through; 0: none
  std::chrono::steady_clock::time_point since_;
  std::thread clock_;
};

}  // namespace quintavel::trees

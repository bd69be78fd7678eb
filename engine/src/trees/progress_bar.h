// The progress bar of a run of the expression trees.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#include "quintavel/engine.h"

namespace quintavel::trees {

// The progress bar of a run. It never goes back and is full only once the run is over. Where
// the work tells how far it is, it shows that. A phase that cannot tell (the tables before the
// lines, the last steps under way) is given a time from the run's own pace, the seconds per
// share the run has taken so far, so that no figure of one machine's speed is built in: the
// clock moves the bar toward the phase's end, nine tenths of the way in that time and then ever
// more slowly, never to the end. The sort of the lines counts the keys of the parts sorted.
class Bar {
 public:
  explicit Bar(RunMonitor* monitor) : monitor_(monitor), start_(Clock::now()) {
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

  // The bar as it stands, also where the work moved the monitor's bar directly.
  double Shown() {
    const std::lock_guard lock(mutex_);
    Set(0);
    return shown_;
  }
  // The work is at `share`; the clock stops moving the bar.
  void Show(double share) {
    const std::lock_guard lock(mutex_);
    seconds_ = 0;
    sort_ = nullptr;
    Set(share);
  }
  // A phase begins that should take `seconds` and end at `end`.
  void Drift(double end, double seconds) {
    const std::lock_guard lock(mutex_);
    Set(0);
    from_ = shown_;
    end_ = end;
    seconds_ = seconds;
    since_ = Clock::now();
  }
  // The seconds the run has taken for each share of the bar so far; 0 before it has moved.
  double SecondsPerShare() {
    const std::lock_guard lock(mutex_);
    Set(0);
    if (shown_ <= 0) return 0;
    return std::chrono::duration<double>(Clock::now() - start_).count() / shown_;
  }
  // A phase begins that ends at `end` and goes at the run's pace so far; without a pace yet,
  // the bar waits for the work.
  void DriftAtPace(double end) {
    const double perShare = SecondsPerShare();
    const std::lock_guard lock(mutex_);
    from_ = shown_;
    end_ = end;
    seconds_ = perShare * std::max(end - shown_, 0.0);
    since_ = Clock::now();
  }
  // The sort of the lines begins: from here, the bar goes to the end by the share of the keys
  // sorted, read every tick.
  template <class Progress>
  void Sort(const Progress& progress) {
    const std::lock_guard lock(mutex_);
    Set(0);
    seconds_ = 0;
    from_ = shown_;
    sorted_ = &progress.sorted;
    sort_ = &progress.keys;
  }
  // The run is over.
  void Full() {
    const std::lock_guard lock(mutex_);
    full_ = true;
    sort_ = nullptr;
    if (monitor_ != nullptr) monitor_->Fraction.store(1.0);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Under the lock.
  void Set(double share) {
    if (monitor_ == nullptr || full_) return;
    shown_ = std::min(std::max({share, shown_, monitor_->Fraction.load()}), 0.999);
    monitor_->Fraction.store(shown_, std::memory_order_relaxed);
  }

  void Tick() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return over_; })) {
      if (sort_ != nullptr) {
        const auto keys = static_cast<double>(sort_->load(std::memory_order_relaxed));
        const auto sorted = static_cast<double>(sorted_->load(std::memory_order_relaxed));
        if (keys > 0) Set(from_ + (1 - from_) * std::min(sorted / keys, 1.0));
        continue;
      }
      if (seconds_ <= 0) continue;
      const double t = std::chrono::duration<double>(Clock::now() - since_).count() / seconds_;
      const double way = t < 1 ? 0.9 * t : 1 - 0.1 * std::exp(1 - t);
      Set(from_ + (end_ - from_) * way);
    }
  }

  RunMonitor* monitor_;
  Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  bool full_ = false;
  double shown_ = 0;
  double from_ = 0;
  double end_ = 0;
  double seconds_ = 0;  // of the phase the clock moves the bar through; 0: none
  Clock::time_point since_;
  const std::atomic<std::size_t>* sort_ = nullptr;  // the keys to sort, while they are sorted
  const std::atomic<std::size_t>* sorted_ = nullptr;
  std::thread clock_;
};

}  // namespace quintavel::trees

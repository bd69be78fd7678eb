// The progress bar of a sweep.
//
// A sweep's time goes almost all to multisets of numbers met for the first time: a multiset
// explored once is skipped wherever it comes again (the run's tables), so the later subtrees,
// which meet ever fewer new ones, cost up to a hundred times less than the first. Neither the
// subtrees nor the paths of steps finished tell how far the time is. The multisets first met
// two levels below the subtrees' level tell it far better: each costs about the same wherever
// it is met (but the first ones, while every table is empty, several times more; those one
// level up vary more than tenfold), so they are the bar's units of work. Beside the search,
// their number is counted by subtree in a walk over those levels; during it, each worker counts
// those it explores.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quintavel/region.h"
#include "walk/walk.h"

namespace quintavel::walk {

// A set of 64-bit hashes, for counting distinct multisets where a rare false match only makes
// a count a little smaller. Its slots are zeroed memory straight from the system, backed as they
// are touched, so that growing it costs no more than moving what it holds. Once `stop` is set it
// grows no more, even in the middle of growing: a count that is given up does not keep the run
// waiting while it moves millions of hashes.
class HashCounter {
 public:
  explicit HashCounter(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}

  // Asks memory for the slot where `hash` goes, ahead of an Insert.
  void Prefetch(std::uint64_t hash) const {
    if (size_ != 0) __builtin_prefetch(Slots() + ((hash | 1) & (size_ - 1)));
  }
  // True when `hash` was not in the set before; false also when the set is stopped and full.
  bool Insert(std::uint64_t hash) {
    if (2 * (count_ + 1) > size_ && !Grow() && count_ + 1 >= size_) return false;
    return Place(Slots(), size_, hash);
  }

 private:
  std::uint64_t* Slots() const { return static_cast<std::uint64_t*>(region_.Data()); }

  bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  bool Place(std::uint64_t* slots, std::size_t size, std::uint64_t hash) {
    hash |= 1;  // 0 marks a free slot
    const std::size_t mask = size - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
      if (slots[k] == hash) return false;
      if (slots[k] == 0) {
        slots[k] = hash;
        ++count_;
        return true;
      }
    }
  }

  // Doubles the slots; false, leaving them as they were, when stopped.
  bool Grow() {
    if (Stopped()) return false;
    const std::size_t size = std::max<std::size_t>(2 * size_, 1024);
    ZeroedRegion bigger(size * sizeof(std::uint64_t));
    auto* slots = static_cast<std::uint64_t*>(bigger.Data());
    const std::uint64_t* old = Slots();
    const std::size_t count = count_;
    count_ = 0;
    for (std::size_t k = 0; k < size_; ++k) {
      if ((k & 0xffff) == 0xffff && Stopped()) {
        count_ = count;
        return false;
      }
      if (old[k] != 0) Place(slots, size, old[k]);
    }
    region_ = std::move(bigger);
    size_ = size;
    return true;
  }

  const std::atomic<bool>* stop_;
  ZeroedRegion region_;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
};

// The units of work of a sweep's subtrees: the multisets of `level` that the run explores, each
// counted in the first subtree (in the plan's order) that meets it. Level 0: the run has no
// tables, and the bar goes by the targets alone.
struct SweepWork {
  int level = 0;
  std::vector<std::uint32_t> units;  // by subtree
  std::int64_t total = 0;
};

// The level whose first-met multisets are the units of a sweep of this plan: two below the
// subtrees', but no lower than the lowest level that has a table.
inline int SweepUnitLevel(const Plan& plan) {
  if (plan.numberCount < 6 || plan.level < 4) return 0;
  return std::max(4, plan.level - 2);
}

// Counts the units of the plan's subtrees: the multisets of each level from the subtrees' down
// to `level`, descending only into those met for the first time, as the search does. Calls
// `going` before each subtree with the units of those before, and gives up (a total of 0) once
// it returns false, or as soon as `stop` is set, within a subtree too.
SweepWork MeasureSweepWork(const Plan& plan, unsigned ops, int level,
                           const std::function<bool(const SweepWork&)>& going,
                           const std::atomic<bool>* stop = nullptr);

// Measures the units of a sweep's subtrees (MeasureSweepWork): with `quick`, the multisets one
// level above the units, which is done in a tenth of the time, as a first estimate (none: no
// units), else the units themselves; it gives up once `stop` is set.
using SweepMeasure = std::function<SweepWork(
    bool quick, const std::function<bool(const SweepWork&)>& going, const std::atomic<bool>& stop)>;

// The units of a sweep's subtrees while they are counted: those of the subtrees counted so far
// (`counted`, a prefix), and for each of the others its quick count (`quick`, one level up, for
// every subtree) times the units per quick one of the last third of the subtrees counted.
// Empty before a unit or a quick one is counted.
inline std::vector<std::uint32_t> EstimateSweepUnits(const std::vector<std::uint32_t>& counted,
                                                     const std::vector<std::uint32_t>& quick) {
  const std::size_t n = std::min(counted.size(), quick.size());
  double units = 0;
  double quicks = 0;
  for (std::size_t t = n - (n + 2) / 3; t < n; ++t) {
    units += counted[t];
    quicks += quick[t];
  }
  if (units <= 0 || quicks <= 0) return {};
  const double ratio = units / quicks;
  std::vector<std::uint32_t> weights(quick.size());
  for (std::size_t t = 0; t < quick.size(); ++t) {
    weights[t] = t < n ? counted[t] : static_cast<std::uint32_t>(std::lround(quick[t] * ratio));
  }
  return weights;
}

// How far the unreached targets of a sweep of `width` have fallen, on a log scale: 0 with every
// target unreached, 1 with none; 1 - log(1 + remaining) / log(1 + width), at least 0.
inline double TargetsFall(std::int64_t remaining, std::size_t width) {
  const double fall = 1 - std::log1p(static_cast<double>(std::max<std::int64_t>(remaining, 0))) /
                              std::log1p(static_cast<double>(std::max<std::size_t>(width, 1)));
  return std::max(fall, 0.0);
}

// The units a sweep explores before every target is reached, from the units explored so far and
// the targets not reached yet (of `width`). Each halving of the unreached targets takes about
// the same time, but the last ones, reached from few multisets, take longer: the units so far
// are taken for the share fall squared of the run's, fall being TargetsFall (in the nine-number
// sweeps that reached every target, the units to 10 targets left were 0.48 to 0.77 of the
// run's, 0.62 by that rule). 0 while nothing tells (no unit or no target reached).
inline double SweepUnitsToLastTarget(std::int64_t units, std::int64_t remaining,
                                     std::size_t width) {
  const double fall = TargetsFall(remaining, width);
  const double share = fall * fall;
  if (units <= 0 || share <= 0) return 0;
  return static_cast<double>(units) / share;
}

// Whether the count of a sweep's units, `counted` so far, waits for the workers: when the run
// should end within half of them (`toLastTarget`, SweepUnitsToLastTarget, 0 when nothing
// tells). A sweep that reaches every target early would otherwise keep counting subtrees that
// no worker will explore, on a processor that the workers need.
inline bool SweepCountWaits(std::int64_t counted, double toLastTarget) {
  return toLastTarget > 0 && static_cast<double>(counted) > 2 * toLastTarget;
}

// What a unit of work costs at share x of a sweep's units, against one late in the run: the
// first units, met while every table is empty and its memory new, cost about four times more
// (an excess of kEarlyUnitExcess); the excess falls off as e^(-x / kEarlyUnitFade).
inline constexpr double kEarlyUnitExcess = 3;
inline constexpr double kEarlyUnitFade = 0.03;
inline double SweepUnitCost(double x) {
  return 1 + kEarlyUnitExcess * std::exp(-x / kEarlyUnitFade);
}

// The mean cost of the units from share a to share b of a sweep's units (SweepUnitCost).
inline double SweepUnitCost(double a, double b) {
  if (b - a < 1e-9) return SweepUnitCost(a);
  return 1 + kEarlyUnitExcess * kEarlyUnitFade *
                 (std::exp(-a / kEarlyUnitFade) - std::exp(-b / kEarlyUnitFade)) / (b - a);
}

// The bar of one sweep. It never goes back, and it is full only once the run is over (Full).
// Its share is the time passed against that and what the units of work still to do should take
// at the pace of the last third of those done, each unit weighed by where it lies in the run
// (SweepUnitCost: the first ones, met while the tables are empty, cost more). A sweep ends once
// every target is reached, which can be long before its last subtree: the units still to do end
// where the unreached targets say (SweepUnitsToLastTarget) if that comes first. Until the units
// are measured, the bar goes by the unreached targets alone, which fall about geometrically
// with the time (ByTargets).
// A clock thread moves the bar every 50 ms, also while the first subtrees, which take seconds,
// are explored; a thread of its own measures the work beside the search. While the units are
// counted, the quick count one level up stands in for the subtrees not counted yet, each of its
// multisets taken for as many units as in the subtrees counted last. Without a thread to be had,
// the work is measured before the search, and the bar moves as subtrees finish (Update).
class SweepBar {
 public:
  SweepBar(RunMonitor* monitor, std::size_t width, std::size_t subtrees, int workers,
           SweepMeasure measure)
      : monitor_(monitor),
        width_(width),
        finished_(subtrees),
        slots_(static_cast<std::size_t>(std::max(workers, 1))) {
    for (Slot& s : slots_) s.remaining.store(static_cast<std::int64_t>(width));
    merged_.store(static_cast<std::int64_t>(width));
    if (monitor_ == nullptr) return;
    start_ = Clock::now();
    try {
      clock_ = std::thread([this, measure = std::move(measure)] {
        // The work is measured on a thread of its own: growing one of the count's tables
        // (millions of multisets) takes up to half a second, and the clock moves the bar
        // meanwhile.
        std::thread measuring;
        try {
          measuring = std::thread([this, &measure] { Measure(measure); });
        } catch (const std::system_error&) {
          Measure(measure);
        }
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return over_; })) {
          lock.unlock();
          Update();
          lock.lock();
        }
        lock.unlock();
        if (measuring.joinable()) measuring.join();
      });
    } catch (const std::system_error&) {
      Measure(measure);
    }
  }
  SweepBar(const SweepBar&) = delete;
  SweepBar& operator=(const SweepBar&) = delete;
  ~SweepBar() { Stop(); }

  // Ends the clock; from then on the bar moves only with Update and Full.
  void Stop() {
    if (!clock_.joinable()) return;
    quit_.store(true);
    {
      const std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
    clock_.join();
  }

  // What worker `index` does: the units it explored in its subtree, the targets it has not
  // reached.
  std::atomic<std::int64_t>& Units(int index) { return Of(index).units; }
  std::atomic<std::int64_t>& Remaining(int index) { return Of(index).remaining; }
  // Worker `index` begins or ends subtree t.
  void Begin(int index, std::size_t t) {
    Of(index).units.store(0, std::memory_order_relaxed);
    Of(index).subtree.store(static_cast<std::int64_t>(t), std::memory_order_relaxed);
  }
  void End(int index, std::size_t t) {
    Of(index).subtree.store(-1, std::memory_order_relaxed);
    finished_[t].store(1, std::memory_order_relaxed);
  }
  // The targets not reached by the subtrees merged so far.
  void Merged(std::int64_t remaining) { merged_.store(remaining, std::memory_order_relaxed); }
  // A subtree has finished: moves the bar when no clock does.
  void Finished() {
    if (!clock_.joinable()) Update();
  }

  // Moves the bar to the current estimate, capped below full.
  void Update() {
    if (monitor_ == nullptr) return;
    std::int64_t remaining = merged_.load(std::memory_order_relaxed);
    for (const Slot& s : slots_) {
      remaining = std::min(remaining, s.remaining.load(std::memory_order_relaxed));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::lock_guard lock(estimateMutex_);
    const std::int64_t total = total_;
    // The units of the finished subtrees, and of those under way as far as they have come (a
    // worker may explore a multiset again that another one explores at the same time).
    std::int64_t units = 0;
    if (total > 0) {
      for (std::size_t t = 0; t < finished_.size(); ++t) {
        if (finished_[t].load(std::memory_order_relaxed) != 0) units += weights_[t];
      }
      for (const Slot& s : slots_) {
        const std::int64_t t = s.subtree.load(std::memory_order_relaxed);
        if (t < 0) continue;
        units += std::min<std::int64_t>(s.units.load(std::memory_order_relaxed),
                                        weights_[static_cast<std::size_t>(t)]);
      }
    }
    double share = 0;
    if (total > 0) {
      // A sweep that reaches every target ends there, before its last subtree.
      double end = static_cast<double>(total);
      const double last = SweepUnitsToLastTarget(units, remaining, width_);
      toLastTarget_.store(last, std::memory_order_relaxed);
      if (last > 0) end = std::min(end, last);
      share = ByWork(seconds, units, end, total);
    } else {
      share = ByTargets(remaining);
    }
    shown_ = std::max(shown_, std::min(share, 0.999));
    RaiseFraction(*monitor_, shown_);
  }

  // The run is over.
  void Full() {
    Stop();
    if (monitor_ != nullptr) monitor_->Fraction.store(1.0);
  }

  // The fall of the unreached targets (TargetsFall) to the power 1.3, as the last targets take
  // longer than a geometric fall would have them take.
  double ByTargets(std::int64_t remaining) const {
    return std::pow(TargetsFall(remaining, width_), 1.3);
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct alignas(64) Slot {
    std::atomic<std::int64_t> subtree{-1};
    std::atomic<std::int64_t> units{0};
    std::atomic<std::int64_t> remaining{0};
  };

  Slot& Of(int index) {
    return slots_[static_cast<std::size_t>(
        std::clamp<int>(index, 0, static_cast<int>(slots_.size()) - 1))];
  }

  void Measure(const SweepMeasure& measure) {
    try {
      // The bar goes by the targets until the quick count is done.
      auto last = Clock::now();
      std::vector<std::uint32_t> quick;
      const std::function<bool(const SweepWork&)> going = [&](const SweepWork& sofar) {
        if (!quick.empty() && Clock::now() - last >= std::chrono::milliseconds(50)) {
          last = Clock::now();
          Estimate(sofar, quick);
        }
        if (!quick.empty()) {
          // Once the targets say the run ends well within the units counted so far, counting
          // on would only take a processor from the workers: the count waits for them.
          std::unique_lock lock(mutex_);
          while (!over_ &&
                 SweepCountWaits(sofar.total, toLastTarget_.load(std::memory_order_relaxed))) {
            wake_.wait_for(lock, std::chrono::milliseconds(50));
          }
        }
        return !quit_.load(std::memory_order_relaxed);
      };
      SweepWork first = measure(true, going, quit_);
      if (first.units.size() == finished_.size()) quick = std::move(first.units);
      SweepWork work = measure(false, going, quit_);
      if (work.units.size() != finished_.size()) return;
      const std::lock_guard lock(estimateMutex_);
      weights_ = std::move(work.units);
      total_ = work.total;
    } catch (const std::bad_alloc&) {
      // No room to measure: the bar goes by the targets alone.
    }
  }

  void Estimate(const SweepWork& sofar, const std::vector<std::uint32_t>& quick) {
    std::vector<std::uint32_t> weights = EstimateSweepUnits(sofar.units, quick);
    if (weights.empty()) return;
    std::int64_t total = 0;
    for (const std::uint32_t w : weights) total += w;
    const std::lock_guard lock(estimateMutex_);
    weights_ = std::move(weights);
    total_ = total;
  }

  // Under estimateMutex_: the share by work when the run ends after `end` of its `total` units.
  double ByWork(double seconds, std::int64_t units, double end, std::int64_t total) {
    if (units <= 0) return 0;
    if (history_.empty() || units > history_.back().units) history_.push_back({seconds, units});
    // The pace of the last third of the units done so far.
    auto then = std::upper_bound(history_.begin(), history_.end(), units - units / 3,
                                 [](std::int64_t u, const Point& p) { return u < p.units; });
    double pace = seconds / static_cast<double>(units);
    std::int64_t from = 0;
    if (then != history_.begin()) {
      --then;
      if (units > then->units && seconds > then->seconds) {
        pace = (seconds - then->seconds) / static_cast<double>(units - then->units);
        from = then->units;
      }
    }
    // The units left cost what they do where they lie in the run, against those of the pace.
    const double all = static_cast<double>(total);
    const double at = static_cast<double>(units) / all;
    pace *= SweepUnitCost(at, std::max(end / all, at)) /
            SweepUnitCost(static_cast<double>(from) / all, at);
    const double rest = std::max(end - static_cast<double>(units), 0.0) * pace;
    double share = seconds + rest > 0 ? seconds / (seconds + rest) : 0;
    // Where a slower stretch puts the estimate behind the bar, the bar still moves with the
    // work: by the share of the work left that was done since it last moved.
    const auto before = static_cast<double>(lastUnits_);
    if (units > lastUnits_ && end > before) {
      const double step = (static_cast<double>(units) - before) / (end - before);
      share = std::max(share, shown_ + (1 - shown_) * step);
    }
    lastUnits_ = units;
    return share;
  }

  struct Point {
    double seconds;
    std::int64_t units;
  };

  RunMonitor* monitor_;
  std::size_t width_;
  std::vector<std::atomic<std::uint8_t>> finished_;  // by subtree
  std::vector<std::uint32_t> weights_;               // by subtree; under estimateMutex_
  std::vector<Slot> slots_;
  std::atomic<std::int64_t> merged_{0};
  std::atomic<bool> quit_{false};  // the run is over: no more measuring
  // The units to the last target as the bar last put them (SweepUnitsToLastTarget); 0 while
  // the targets tell nothing.
  std::atomic<double> toLastTarget_{0};
  Clock::time_point start_;
  // Guards the estimate: the weights, their total, and the history of the work done.
  std::mutex estimateMutex_;
  std::int64_t total_ = 0;
  std::vector<Point> history_;
  std::int64_t lastUnits_ = 0;
  double shown_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::thread clock_;
};

}  // namespace quintavel::walk

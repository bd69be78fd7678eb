// The walking engine's sweep: the first expression met for each target of a range.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lines/line_text.h"
#include "lines/tree_line.h"
#include "scan/row_scan.h"
#include "walk/sweep_bar.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel::walk {
namespace {

// ---------------------------------------------------------------------------------------------
// Sweep

// The first hits of one subtree, for targets new to the worker that ran it.
struct SubtreeHits {
  std::vector<std::int32_t> targets;
  std::vector<char> lines;  // length byte, then the line
  bool finished = false;
};

struct SweepShared {
  SweepShared(const Plan& p, std::int32_t l, std::size_t w, ResultWindow& win, std::atomic<bool>& s,
              RunMonitor* m, SweepBar& b)
      : plan(p), low(l), width(w), window(win), stopped(s), monitor(m), bar(b) {}

  const Plan& plan;
  std::int32_t low;
  std::size_t width;
  ResultWindow& window;
  std::atomic<bool>& stopped;
  RunMonitor* monitor;
  SweepBar& bar;
  const int unitLevel = SweepUnitLevel(plan);  // where the bar's units of work are counted

  std::atomic<std::size_t> next{0};
  std::atomic<bool> complete{false};  // every target has its first hit
  std::mutex mutex;                   // guards everything below and the calls of window
  std::vector<SubtreeHits> hits;
  std::size_t merged = 0;  // subtrees 0..merged-1 are finished and merged
  std::vector<std::uint8_t> found;
  std::int64_t remaining = 0;
  std::int64_t lineCount = 0;
  std::atomic<bool> outOfMemory{false};
  // By level: multisets explored completely, with the subtree that did it.
  std::unique_ptr<SharedMemo> memo[kSlots + 1];

  bool Stopped() const {
    return stopped.load(std::memory_order_relaxed) || complete.load(std::memory_order_relaxed);
  }

  // Under the lock: lists the hits of subtree t whose targets have no line yet.
  void Merge(std::size_t t) {
    SubtreeHits& h = hits[t];
    std::size_t at = 0;
    for (const std::int32_t target : h.targets) {
      const std::size_t length = static_cast<unsigned char>(h.lines[at]);
      const std::size_t offset =
          static_cast<std::uint32_t>(target) - static_cast<std::uint32_t>(low);
      if (found[offset] == 0) {
        found[offset] = 1;
        --remaining;
        ++lineCount;
        window.AddLine(std::string_view(h.lines.data() + at + 1, length));
      }
      at += 1 + length;
    }
    if (!h.targets.empty()) window.ShowProgress(remaining);
    h = SubtreeHits{};
  }

  // Under the lock, after a subtree finished: merges the finished prefix of subtrees in order.
  void Advance() {
    while (merged < hits.size() && hits[merged].finished) Merge(merged++);
    if (monitor != nullptr) monitor->Count.store(remaining, std::memory_order_relaxed);
    bar.Merged(remaining);
    bar.Finished();
    if (remaining == 0 && !complete.load()) {
      complete.store(true);
      stopped.store(true, std::memory_order_relaxed);  // the early stop
    }
  }
};

template <unsigned kOps>
class SweepWorker {
 public:
  SweepWorker(SweepShared& shared, int index)
      : shared_(shared),
        index_(index),
        units_(shared.bar.Units(index)),
        unreached_(shared.bar.Remaining(index)),
        n_(shared.plan.numberCount),
        low_(shared.low),
        width_(shared.width),
        found_(shared.width + 3, 0),  // the lanes' look-ups read four bytes at a time
        remaining_(static_cast<std::int64_t>(shared.width)) {}

  void Run() {
    const Plan& plan = shared_.plan;
    // Once this worker has every target, its later subtrees cannot hold a first hit.
    while (remaining_ > 0 && !shared_.Stopped()) {
      const std::size_t t = shared_.next.fetch_add(1);
      if (t >= plan.tasks.size()) break;
      const Task& task = plan.tasks[t];
      steps_ = task.steps;
      std::copy(task.row.begin(), task.row.end(), rows_[plan.level]);
      current_ = SubtreeHits{};
      task_ = static_cast<std::int64_t>(t);
      explored_ = 0;
      shared_.bar.Begin(index_, t);
      Node(plan.level);
      shared_.bar.End(index_, t);
      std::lock_guard lock(shared_.mutex);
      current_.finished = !aborted_;
      shared_.hits[t] = std::move(current_);
      shared_.Advance();
    }
  }

 private:
  bool Going() const { return remaining_ > 0 && !aborted_; }

  void Node(int a) {
    if (a == 3) return Level3();
    if (a == 2) return Level2(rows_[2][1], rows_[2][2]);
    std::int32_t key[kSlots];
    std::uint64_t hash = 0;
    if (shared_.memo[a] != nullptr) hash = MultisetKey(rows_[a], a, key);
    Node(a, key, hash);
  }

  // The same, for a ≥ 4, with the row's multiset key and hash when its level has a table.
  void Node(int a, const std::int32_t* key, std::uint64_t hash) {
    if (shared_.Stopped()) {
      aborted_ = true;
      return;
    }
    const std::int32_t* row = rows_[a];
    SharedMemo* memo = shared_.memo[a].get();
    if (memo != nullptr) {
      // Explored completely in this subtree or an earlier one: every target it reaches has a
      // hit there or before, so nothing here can be a first hit.
      std::int64_t explored;  // the index of the subtree that did it, plus one
      if (memo->Find(key, hash, explored, record_) == SharedMemo::Found::Count &&
          explored <= task_ + 1) {
        return;
      }
    }
    if (a == shared_.unitLevel) units_.store(++explored_, std::memory_order_relaxed);
    std::int32_t* child = rows_[a - 1];
    if (const SharedMemo* below = a > 4 ? shared_.memo[a - 1].get() : nullptr) {
      VisitChildren<kOps>(*below, row, a, children_[a], [&](const Child& c) {
        steps_.Write(a, c.op, row[c.i], row[c.j]);
        std::copy(c.row + 1, c.row + a, child + 1);
        Node(a - 1, c.key, c.hash);
        return Going();
      });
    } else {
      ForEachStep<kOps>(row, a, [&](char op, int i, int j, std::int32_t r) {
        steps_.Write(a, op, row[i], row[j]);
        RowTransition(row, child, a, i, j, r);
        Node(a - 1);
        return Going();
      });
    }
    if (memo != nullptr && Going()) memo->InsertCount(key, hash, task_ + 1);
  }

  void Level3() {
    const std::int32_t* row = rows_[3];
    // Nearly every value below a row of three numbers is a target met before or none at all:
    // the row is first checked in one tight pass, and only a row that has a new target is
    // walked in the searchers' order to find which step meets it first. Without division the
    // pass runs side by side where the processor can.
    const bool anyNew = (kOps & kDiv) == 0 && wideScan_
                            ? AnyNewBelowLevel3(row, kOps, static_cast<std::int32_t>(low_),
                                                static_cast<std::uint32_t>(width_), found_.data())
                            : AnyNewBelow3(row);
    if (!anyNew) return;
    ForEachStep<kOps>(
        row, 3, [&](char op, int i, int j, std::int32_t r) __attribute__((always_inline)) {
          steps_.Write(3, op, row[i], row[j]);
          // The row transition of level 3, into slots 1 and 2 only.
          std::int32_t next[4] = {0, row[1], row[2], 0};
          PlaceStep(row, next, 3, i, j, r);
          Level2(next[1], next[2]);
          return remaining_ > 0;
        });
  }

  // Whether some step below a row of level 3 makes a target this worker has no line for.
  bool AnyNewBelow3(const std::int32_t* row) const {
    bool any = false;
    // Every step, with the value beside the number that was not an operand; the order plays no
    // part in whether there is any.
    ForEachStep<kOps>(
        row, 3, [&](char, int i, int j, std::int32_t r) __attribute__((always_inline)) {
          ForEachLastStep<kOps>(
              r, row[6 - i - j],
              [&](char, std::int32_t, std::int32_t, std::int64_t value)
                  __attribute__((always_inline)) { any |= IsNew(value); });
          return true;
        });
    return any;
  }

  __attribute__((always_inline)) bool IsNew(std::int64_t value) const {
    const auto offset = static_cast<std::uint64_t>(value - low_);
    return offset < width_ && found_[offset] == 0;
  }

  __attribute__((always_inline)) void Level2(std::int32_t x, std::int32_t y) {
    ForEachLastStep<kOps>(
        x, y,
        [&](char op, std::int32_t left, std::int32_t right, std::int64_t value)
            __attribute__((always_inline)) { Check(op, left, right, value); });
  }

  // A value outside the 32-bit range lies outside every range, so the wide value needs no
  // overflow test of its own.
  __attribute__((always_inline)) void Check(char op, std::int32_t left, std::int32_t right,
                                            std::int64_t value) {
    if (IsNew(value)) Record(op, left, right, value);
  }

  // The first hit of a target for this worker: its line.
  __attribute__((noinline)) void Record(char op, std::int32_t left, std::int32_t right,
                                        std::int64_t value) {
    found_[static_cast<std::uint64_t>(value - low_)] = 1;
    unreached_.store(--remaining_, std::memory_order_relaxed);
    steps_.Write(2, op, left, right);
    const std::string_view line = text_.Sweep(steps_, n_, static_cast<std::int32_t>(value));
    current_.targets.push_back(static_cast<std::int32_t>(value));
    current_.lines.push_back(static_cast<char>(line.size()));
    current_.lines.insert(current_.lines.end(), line.begin(), line.end());
  }

  SweepShared& shared_;
  const int index_;
  std::atomic<std::int64_t>& units_;      // the bar's: units of work explored by this worker
  std::atomic<std::int64_t>& unreached_;  // the bar's: targets this worker has not reached
  std::int64_t explored_ = 0;
  const int n_;
  const std::int64_t low_;
  const std::uint64_t width_;
  const bool wideScan_ = shared_.plan.wide;
  std::vector<std::uint8_t> found_;
  std::int64_t remaining_;
  std::int32_t rows_[kSlots + 1][kSlots + 1] = {};
  std::vector<Child> children_[kSlots + 1];  // by the row's level
  StepRecord steps_;
  TreeLine text_;
  SubtreeHits current_;
  std::int64_t task_ = 0;
  std::vector<char> record_;
  bool aborted_ = false;
};

template <unsigned kOps>
void SweepWith(SweepShared& shared, int workers, std::atomic<bool>& abort) {
  RunWorkers(workers, abort, shared.outOfMemory, [&](int index) {
    SweepWorker<kOps> worker(shared, index);
    worker.Run();
  });
}

template <unsigned kOps>
struct SweepBody {
  static void Run(SweepShared& s, int workers, std::atomic<bool>& abort) {
    SweepWith<kOps>(s, workers, abort);
  }
};

}  // namespace

SweepWork MeasureSweepWork(const Plan& plan, unsigned ops, int level,
                           const std::function<bool(const SweepWork&)>& going,
                           const std::atomic<bool>* stop) {
  SweepWork work;
  work.level = level;
  if (level == 0) return work;
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  std::vector<HashCounter> seen;
  seen.reserve(kSlots + 1);
  for (int a = 0; a <= kSlots; ++a) seen.emplace_back(stop);
  std::uint32_t units = 0;
  // The children of a row, by level: their rows and hashes.
  struct Met {
    std::int32_t row[kSlots + 1];
    std::uint64_t hash;
  };
  std::vector<Met> children[kSlots + 1];
  // The multisets of the children of `row` at level a: each met for the first time a unit, or
  // its children's. Their slots are asked of memory at once, so that the look-ups overlap.
  auto visit = [&](auto&& self, const std::int32_t* row, int a) -> void {
    std::vector<Met>& met = children[a - 1];
    met.clear();
    auto step = [&](int i, int j, std::int32_t r) {
      Met& c = met.emplace_back();
      RowTransition(row, c.row, a, i, j, r);
      std::int32_t key[kSlots];
      c.hash = MultisetKey(c.row, a - 1, key);
      seen[a - 1].Prefetch(c.hash);
      return true;
    };
    if ((ops & kAdd) != 0) ForEachPair<Op::Add>(row, a, step);
    if ((ops & kMul) != 0) ForEachPair<Op::Mul>(row, a, step);
    if ((ops & kSub) != 0) ForEachPair<Op::Sub>(row, a, step);
    if ((ops & kDiv) != 0) ForEachPair<Op::Div>(row, a, step);
    for (const Met& c : met) {
      if (!seen[a - 1].Insert(c.hash)) continue;
      if (a - 1 == level) {
        ++units;
      } else if (!stopped()) {
        self(self, c.row, a - 1);  // fills the children of the level below
      }
    }
  };
  work.units.reserve(plan.tasks.size());
  for (const Task& task : plan.tasks) {
    if (!going(work)) return SweepWork{};
    units = 0;
    // The subtree's own multiset: a unit where the units are the subtrees.
    std::int32_t key[kSlots];
    if (seen[plan.level].Insert(MultisetKey(task.row.data(), plan.level, key))) {
      if (plan.level == level) {
        ++units;
      } else {
        visit(visit, task.row.data(), plan.level);
      }
    }
    if (stopped()) return SweepWork{};
    work.units.push_back(units);
    work.total += units;
  }
  return work;
}

SweepResult SweepWalking(const Problem& problem, std::int32_t low, std::int32_t high,
                         ResultWindow& window, std::atomic<bool>& stopped,
                         const RunOptions& options) {
  SweepResult result;
  // An empty range can record nothing: it gets no table and no search.
  if (high < low) {
    stopped.store(true);
    return result;
  }
  const auto width = static_cast<std::size_t>(std::int64_t{high} - low + 1);
  const unsigned ops = MaskOf(problem.Operations);
  const Plan plan = ops != 0 ? MakePlan(problem, false, UseWideScans(options)) : Plan{};
  const int workers = WorkerCount(options, plan.numberCount);
  const int unitLevel = SweepUnitLevel(plan);
  SweepBar bar(options.Monitor, width, plan.tasks.size(), workers,
               [&](bool quick, const std::function<bool(const SweepWork&)>& going,
                   const std::atomic<bool>& stop) {
                 if (!quick) return MeasureSweepWork(plan, ops, unitLevel, going, &stop);
                 if (unitLevel == 0 || unitLevel == plan.level) return SweepWork{};
                 return MeasureSweepWork(plan, ops, unitLevel + 1, going, &stop);
               });
  SweepShared shared(plan, low, width, window, stopped, options.Monitor, bar);
  shared.found.assign(width, 0);
  shared.remaining = static_cast<std::int64_t>(width);
  shared.hits.resize(plan.tasks.size());
  if (plan.numberCount >= 6) {
    for (int a = 4; a <= plan.level; ++a) {
      shared.memo[a] = std::make_unique<SharedMemo>(a, TableEntries(plan.numberCount, a), 0);
    }
  }
  if (options.Monitor != nullptr) options.Monitor->Count.store(shared.remaining);
  if (ops != 0 && !stopped.load()) {
    Dispatch<SweepBody>(ops, shared, workers, stopped);
  }
  // After a stop, the subtrees not merged yet still hold hits: list them in subtree order.
  {
    std::lock_guard lock(shared.mutex);
    for (std::size_t t = shared.merged; t < shared.hits.size(); ++t) shared.Merge(t);
    LineText dash;
    try {
      for (std::size_t k = 0; k < width; ++k) {
        if (shared.found[k] != 0) continue;
        dash.BuildDash(static_cast<std::int32_t>(low + static_cast<std::int64_t>(k)));
        window.AddLine(dash.View());
        ++shared.lineCount;
      }
    } catch (const std::bad_alloc&) {
      shared.outOfMemory = true;
    }
  }
  if (options.Monitor != nullptr) options.Monitor->Count.store(shared.remaining);
  // A run stopped by hand leaves the bar where it was.
  if (shared.complete.load() || !stopped.load()) {
    bar.Full();
  } else {
    bar.Stop();
  }
  stopped.store(true);
  result.Remaining = shared.remaining;
  result.LineCount = shared.lineCount;
  result.OutOfMemory = shared.outOfMemory.load();
  return result;
}

}  // namespace quintavel::walk

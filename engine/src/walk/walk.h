// The walking engine: every path of steps, as the plain searchers take them, on every core.
//
// What makes it fast, and why each step keeps the results exact:
//  - One call handles every enabled operation on a row (a "node"), and the last two levels are
//    fused into one loop; the operations are template parameters, so the loops unroll.
//  - The numbers in play at a level, taken as a multiset, decide everything below them: which
//    values can be reached and how many searcher calls the subtree makes. Solving skips a
//    multiset that an earlier visit explored without a hit and adds its remembered call count;
//    the sweep skips a multiset explored earlier in the run, since every target it reaches has
//    its first hit already.
//  - A row whose numbers are all too small to make the target (the product of their sizes, each
//    taken as at least 2, is below the target's size) has no hit below it: solving only counts
//    its calls, in closed form when no division can be skipped.
//  - Work is split into the subtrees two levels below the top, taken by the workers in
//    depth-first order. Solving sums counts and gathers its lines as 16-byte keys
//    (store/key_set.h), handed to the window sorted once the search ends. In the sweep each worker
//    keeps its own found marks and skip tables (so "explored earlier" means earlier in the global
//    order), the hits of each subtree are merged in subtree order, and the run ends early only
//    when every target has a hit from a finished prefix of subtrees.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "quintavel/engine.h"
#include "rows.h"
#include "rules.h"
#include "spin_lock.h"
#include "walk/multiset_tables.h"

namespace quintavel::walk {

using Row = std::array<std::int32_t, kSlots + 1>;  // slots 1..9

// The numbers in play at level a in ascending order, the key of the multiset; returns its hash.
inline std::uint64_t MultisetKey(const std::int32_t* row, int a, std::int32_t* key) {
  std::copy(row + 1, row + a + 1, key);
  SortNumbers(key, a);
  return MultisetTable::Hash(key, a);
}

// A row's child: its row, its multiset key and the step that made it.
struct Child {
  std::int32_t row[kSlots + 1];
  std::int32_t key[kSlots];
  std::uint64_t hash;
  char op;
  std::int8_t i;
  std::int8_t j;
};

// Calls visit(child) for the children of a row of level a in the searchers' order until it
// returns false. Once all children are made, their entries in the table of the level below are
// asked of memory at once, so that the look-ups overlap.
template <unsigned kOps, class Visit>
void VisitChildren(const SharedMemo& below, const std::int32_t* row, int a,
                   std::vector<Child>& children, Visit&& visit) {
  children.clear();
  ForEachStep<kOps>(row, a, [&](char op, int i, int j, std::int32_t r) {
    Child& c = children.emplace_back();
    RowTransition(row, c.row, a, i, j, r);
    c.op = op;
    c.i = static_cast<std::int8_t>(i);
    c.j = static_cast<std::int8_t>(j);
    c.hash = MultisetKey(c.row, a - 1, c.key);
    return true;
  });
  for (const Child& c : children) below.Prefetch(c.hash);
  for (const Child& c : children) {
    if (!visit(c)) return;
  }
}

// One subtree of the search: a node at the plan's task level and the steps that led to it.
struct Task {
  Row row{};
  StepRecord steps{};
  // Solving: an earlier subtree gives every line this one gives; only its counts are needed.
  bool silent = false;
};

struct Plan {
  int numberCount = 0;
  int level = 0;                // tasks are nodes at this level
  std::vector<Task> tasks;      // in depth-first order
  std::int64_t upperCalls = 0;  // searcher calls above the task level
  bool wide = false;            // the row scans check steps side by side (UseWideScans)
};

// The tasks of a run. `silent` marks the solving search's subtrees whose lines an earlier one
// lists already; the sweep has no use for it. `wideScans`: the run's row scans check steps side
// by side (UseWideScans).
Plan MakePlan(const Problem& problem, bool markSilent, bool wideScans);

// Bounds of the run's multiset tables, by level: deep levels hold the most multisets. The
// tables of a run take at most about 64 bytes times the entries of level 4, kept below an
// eighth of the memory budget.
std::size_t TableEntries(int numberCount, int level);

// Bytes of remembered hit subtrees per level of the solving search.
inline constexpr std::size_t kRecordBudget = std::size_t{256} << 20;

// ---------------------------------------------------------------------------------------------
// Progress

// Moves the monitor's bar to `share` unless it stands further already: workers that finish in
// one order may report in another, and a bar never goes back.
inline void RaiseFraction(RunMonitor& monitor, double share) {
  double shown = monitor.Fraction.load(std::memory_order_relaxed);
  while (shown < share &&
         !monitor.Fraction.compare_exchange_weak(shown, share, std::memory_order_relaxed)) {
  }
}

// The share of a solving run done, for a progress bar. Subtrees differ a thousandfold in cost,
// and those whose lines an earlier one lists already ("silent": only their calls are counted) go
// much faster than the others, so counting calls or subtrees runs far behind or ahead of the
// time. The share is the time the finished subtrees took, against that time and what the others
// should take at the recent pace of finished subtrees of their kind.
class ProgressPace {
 public:
  void Add(int kind) { ++left_[kind]; }

  // Subtree of `kind` (0 or 1) finished after `seconds`; returns the share done.
  double Finished(int kind, double seconds) {
    std::lock_guard lock(lock_);
    spent_ += seconds;
    if (left_[kind] > 0) --left_[kind];
    // The mean of the first subtrees, then a moving one: the memo tables make later subtrees
    // cheaper than earlier ones.
    seen_[kind] = std::min<std::size_t>(seen_[kind] + 1, 64);
    pace_[kind] += (seconds - pace_[kind]) / static_cast<double>(seen_[kind]);
    double rest = 0;
    for (int k = 0; k < 2; ++k) {
      // Subtrees of kind 1 go much faster; until one has finished, a tenth of the others' pace.
      const double pace = seen_[k] > 0 ? pace_[k] : k == 1 ? pace_[0] / 10 : pace_[1];
      rest += static_cast<double>(left_[k]) * pace;
    }
    const double total = spent_ + rest;
    // A bar never goes back.
    if (total > 0) shown_ = std::clamp(spent_ / total, shown_, 1.0);
    return shown_;
  }

 private:
  SpinLock lock_;
  double spent_ = 0;
  double shown_ = 0;
  double pace_[2] = {};
  std::size_t seen_[2] = {};
  std::size_t left_[2] = {};
};

// ---------------------------------------------------------------------------------------------
// The runs

SolveResult SolveWalking(const Problem& problem, std::int32_t target, ResultWindow& window,
                         std::atomic<bool>& stopped, const RunOptions& options);
// The searcher calls of a whole solving run, counted without its lines; a monitor sees the
// count grow and the progress bar go from 0 to `share`.
std::int64_t CountSolvingCalls(const Problem& problem, std::atomic<bool>& stopped,
                               const RunOptions& options, double share, bool& outOfMemory);
SweepResult SweepWalking(const Problem& problem, std::int32_t low, std::int32_t high,
                         ResultWindow& window, std::atomic<bool>& stopped,
                         const RunOptions& options);

}  // namespace quintavel::walk

// The searcher calls of a solving run, counted without its lines.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "scan/row_scan.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel::walk {
namespace {

// ---------------------------------------------------------------------------------------------
// Counting alone

// The searcher calls of a whole solving run: every step taken, those skipped (inexact or by zero
// divisions, values past 32 bits) not. Rows of equal multisets make equal counts.
template <unsigned kOps>
class CountWorker {
 public:
  static constexpr std::int64_t kCalls = std::popcount(kOps);

  CountWorker(const Plan& plan, std::unique_ptr<MultisetTable>* tables,
              const std::atomic<bool>& stopped)
      : plan_(plan), tables_(tables), stopped_(stopped) {
    for (int a = 2; a <= kSlots; ++a) fullCalls_[a] = FullCalls(kOps, a);
  }

  std::int64_t Task(const Row& row) {
    std::copy(row.begin(), row.end(), rows_[plan_.level]);
    return Count(plan_.level);
  }

 private:
  // Without division nothing is skipped while no value can pass 32 bits: each is at most the
  // product of the numbers' sizes, each taken as at least 2.
  bool Whole(const std::int32_t* row, int a) const {
    if constexpr ((kOps & kDiv) != 0) return false;
    return Bounded(row, a);
  }
  static bool Bounded(const std::int32_t* row, int a) { return NoStepOverflows(row + 1, a); }

  std::int64_t Count(int a) {
    const std::int32_t* row = rows_[a];
    if (a == 2) return kCalls;
    if (Whole(row, a)) return fullCalls_[a];
    std::int64_t count = kCalls;
    if (a == 3) {
      if (Bounded(row, 3)) {
        // No sum, product or difference can overflow: only quotients are skipped.
        std::int64_t steps = fullCalls_[3] / kCalls - 1;
        if constexpr ((kOps & kDiv) != 0) {
          steps -= 6;
          for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) {
              if (j != i && row[j] != 0 && row[i] % row[j] == 0) ++steps;
            }
          }
        }
        return kCalls * (1 + steps);
      }
      ForEachStep<kOps>(row, 3, [&](char, int, int, std::int32_t) {
        count += kCalls;
        return true;
      });
      return count;
    }
    std::int32_t key[kSlots];
    std::uint64_t hash = 0;
    if (tables_[a] != nullptr) hash = MultisetKey(row, a, key);
    return Count(a, key, hash);
  }

  // The same for a >= 4, with the row's multiset key and hash when its level has a table.
  std::int64_t Count(int a, const std::int32_t* key, std::uint64_t hash) {
    const std::int32_t* row = rows_[a];
    if (Whole(row, a)) return fullCalls_[a];
    std::int64_t count = kCalls;
    if (stopped_.load(std::memory_order_relaxed)) return 0;
    MultisetTable* table = tables_[a].get();
    if (table != nullptr) {
      std::int32_t found;
      if (table->Find(key, hash, found)) return found;
    }
    if (a == 4 && wideScan_ && !Bounded(row, 4)) {
      // The steps of the last three levels, side by side, each checked for overflow (the
      // target plays no part here); a row that cannot overflow is counted faster one by one.
      std::int64_t steps = 0;
      ScanLevel4(row, 0, kOps, steps);
      count = kCalls * (1 + steps);
      if (table != nullptr && count <= INT32_MAX)
        table->Insert(key, hash, static_cast<std::int32_t>(count));
      return count;
    }
    std::int32_t* child = rows_[a - 1];
    if (const MultisetTable* below = a > 4 ? tables_[a - 1].get() : nullptr) {
      // The children's entries are asked of memory at once, so that the look-ups overlap.
      std::vector<Child>& children = children_[a];
      children.clear();
      ForEachStep<kOps>(row, a, [&](char, int i, int j, std::int32_t r) {
        Child& c = children.emplace_back();
        RowTransition(row, c.row, a, i, j, r);
        c.hash = MultisetKey(c.row, a - 1, c.key);
        return true;
      });
      for (const Child& c : children) below->Prefetch(c.hash);
      for (const Child& c : children) {
        std::copy(c.row + 1, c.row + a, child + 1);
        count += Count(a - 1, c.key, c.hash);
      }
    } else {
      ForEachStep<kOps>(row, a, [&](char, int i, int j, std::int32_t r) {
        RowTransition(row, child, a, i, j, r);
        count += Count(a - 1);
        return true;
      });
    }
    if (table != nullptr && count <= INT32_MAX && !stopped_.load(std::memory_order_relaxed)) {
      table->Insert(key, hash, static_cast<std::int32_t>(count));
    }
    return count;
  }

  const Plan& plan_;
  std::unique_ptr<MultisetTable>* tables_;
  const std::atomic<bool>& stopped_;
  const bool wideScan_ = plan_.wide;
  std::int64_t fullCalls_[kSlots + 1] = {};
  std::int32_t rows_[kSlots + 1][kSlots + 1] = {};
  std::vector<Child> children_[kSlots + 1];  // by the row's level
};

struct CountShared {
  CountShared(const Plan& p, std::atomic<bool>& s, RunMonitor* m, double sh)
      : plan(p), stopped(s), monitor(m), share(sh) {}

  const Plan& plan;
  std::atomic<bool>& stopped;
  RunMonitor* monitor;
  double share;  // of the progress bar
  std::atomic<bool> outOfMemory{false};
  std::unique_ptr<MultisetTable> tables[kSlots + 1];
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> calls{0};
};

template <unsigned kOps>
struct CountBody {
  static void Run(CountShared& shared, int workers) {
    RunWorkers(workers, shared.stopped, shared.outOfMemory, [&](int) {
      CountWorker<kOps> worker(shared.plan, shared.tables, shared.stopped);
      const std::size_t tasks = shared.plan.tasks.size();
      for (std::size_t t; !shared.stopped.load() && (t = shared.next.fetch_add(1)) < tasks;) {
        const std::int64_t calls = shared.calls.fetch_add(worker.Task(shared.plan.tasks[t].row),
                                                          std::memory_order_relaxed);
        if (shared.monitor != nullptr) {
          shared.monitor->Count.store(shared.plan.upperCalls + calls, std::memory_order_relaxed);
          RaiseFraction(*shared.monitor,
                        shared.share * static_cast<double>(t + 1) / static_cast<double>(tasks));
        }
      }
    });
  }
};

}  // namespace

std::int64_t CountSolvingCalls(const Problem& problem, std::atomic<bool>& stopped,
                               const RunOptions& options, double share, bool& outOfMemory) {
  const unsigned ops = MaskOf(problem.Operations);
  if (ops == 0) return 0;
  const Plan plan = MakePlan(problem, false, UseWideScans(options));
  CountShared shared(plan, stopped, options.Monitor, share);
  if (plan.numberCount >= 6) {
    for (int a = 4; a <= plan.level; ++a) {
      shared.tables[a] = std::make_unique<MultisetTable>(a, TableEntries(plan.numberCount, a));
    }
  }
  Dispatch<CountBody>(ops, shared, WorkerCount(options, plan.numberCount));
  outOfMemory = shared.outOfMemory.load();
  return plan.upperCalls + shared.calls.load();
}

}  // namespace quintavel::walk

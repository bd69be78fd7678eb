// The fast engine: the same results as the plain searchers, on every core.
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
//    depth-first order. Solving sums counts and gathers its lines as 16-byte keys (line_keys.h),
//    handed to the window sorted once the search ends. In the sweep each worker keeps
//    its own found marks and skip tables (so "explored earlier" means earlier in the global
//    order), the hits of each subtree are merged in subtree order, and the run ends early only
//    when every target has a hit from a finished prefix of subtrees.
//  - Solving with five to seven numbers goes another way (partial_sets.cpp): every multiset is
//    handled once, with the set of expressions its steps make, and a line is written once for
//    each distinct expression instead of once for every path that reaches it.
#include "fast.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "arithmetic.h"
#include "expression_trees.h"
#include "fast_text.h"
#include "level3_scan.h"
#include "line_keys.h"
#include "line_text.h"
#include "partial_sets.h"
#include "rows.h"
#include "search_common.h"
#include "substitution.h"
#include "tables.h"

namespace quintavel {
namespace {

using Row = std::array<std::int32_t, kSlots + 1>;  // slots 1..9

inline void Transition(const std::int32_t* from, std::int32_t* to, int a, int i, int j,
                       std::int32_t r) {
  std::memcpy(to, from, sizeof(std::int32_t) * static_cast<std::size_t>(a + 1));
  if (i < a) {
    to[i] = r;
    if (j < a) to[j] = from[a];
  } else {
    to[j] = r;
  }
}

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
    Transition(row, c.row, a, i, j, r);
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
};

void Expand(Plan& plan, unsigned ops, int a, const Row& row, StepRecord& steps) {
  if (a == plan.level) {
    plan.tasks.push_back({row, steps});
    return;
  }
  // The top level runs its searchers in the order addition, subtraction, multiplication,
  // division; the levels below in the order of ForEachStep.
  static constexpr std::pair<unsigned, char> kTop[] = {
      {kAdd, '+'}, {kSub, '-'}, {kMul, '*'}, {kDiv, '/'}};
  static constexpr std::pair<unsigned, char> kBelow[] = {
      {kAdd, '+'}, {kMul, '*'}, {kSub, '-'}, {kDiv, '/'}};
  const auto& order = a == plan.numberCount ? kTop : kBelow;
  for (const auto& [bit, symbol] : order) {
    if ((ops & bit) == 0) continue;
    ++plan.upperCalls;
    const bool ordered = symbol == '-' || symbol == '/';
    for (int i = 1; i <= (ordered ? a : a - 1); ++i) {
      for (int j = ordered ? 1 : i + 1; j <= a; ++j) {
        if (j == i) continue;
        std::int32_t r;
        if (!ApplyOperator(symbol, row[i], row[j], r)) continue;
        steps.Write(a, symbol, row[i], row[j]);
        Row child;
        Transition(row.data(), child.data(), a, i, j, r);
        Expand(plan, ops, a - 1, child, steps);
      }
    }
  }
}

// `silent` marks the solving search's subtrees whose lines an earlier one lists already; the
// sweep has no use for it.
Plan MakePlan(const Problem& problem, bool markSilent) {
  Plan plan;
  plan.numberCount = problem.NumberCount;
  plan.level = problem.NumberCount - (problem.NumberCount >= 5 ? 2 : 1);
  const unsigned ops = MaskOf(problem.Operations);
  Row row{};
  for (int k = 0; k < problem.NumberCount; ++k) row[k + 1] = problem.Numbers[k];
  StepRecord steps;
  // At most one task for every path of steps down to the task level: reserved at once, the
  // list is not copied while it grows.
  std::int64_t paths = 1;
  for (int a = plan.level + 1; a <= plan.numberCount; ++a) paths *= FullSteps(ops, a);
  plan.tasks.reserve(static_cast<std::size_t>(paths));
  Expand(plan, ops, problem.NumberCount, row, steps);
  if (!markSilent) return plan;
  std::unordered_set<std::string> seen;
  std::string key;
  Substitution substitution;
  for (Task& task : plan.tasks) {
    if (substitution.Build(task.row.data(), task.steps, plan.level, plan.numberCount)) {
      substitution.Key(key);
      task.silent = !seen.insert(key).second;
    }
  }
  return plan;
}

// Bytes of remembered hit subtrees per level of the solving search.
constexpr std::size_t kRecordBudget = std::size_t{256} << 20;

// Bounds of the run's multiset tables, by level: deep levels hold the most multisets. The
// tables of a run take at most about 64 bytes times the entries of level 4, kept below an
// eighth of the memory budget.
std::size_t TableEntries(int numberCount, int level) {
  int top = numberCount <= 7 ? 14 : numberCount == 8 ? 21 : 23;
  const std::uint64_t memory = MemoryBudget();
  while (top > 16 && memory > 0 && (std::uint64_t{64} << top) > memory / 8) --top;
  return std::size_t{1} << std::max(12, top - (level - 4));
}

// ---------------------------------------------------------------------------------------------
// Progress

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
      const double pace = seen_[k] > 0 ? pace_[k] : pace_[1 - k];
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

// The share of a sweep done: the subtrees merged, or, where it tells more, how far the targets
// still unreached have come down. A sweep ends once every target is reached, which can be long
// before its last subtree; the unreached targets fall about geometrically with the time.
inline double SweepShare(std::size_t merged, std::size_t subtrees, std::int64_t remaining,
                         std::size_t width) {
  const double bySubtrees =
      subtrees > 0 ? static_cast<double>(merged) / static_cast<double>(subtrees) : 0.0;
  const double byTargets =
      1 - std::log1p(static_cast<double>(remaining)) / std::log1p(static_cast<double>(width));
  return std::clamp(std::max(bySubtrees, byTargets), 0.0, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Solving

struct SolveShared {
  SolveShared(const Plan& p, const Problem& problem, std::int32_t t, std::atomic<bool>& s,
              RunMonitor* m, unsigned o)
      : plan(p), target(t), stopped(s), monitor(m), ops(o), codec(problem, t) {}

  const Plan& plan;
  std::int32_t target;
  std::atomic<bool>& stopped;
  RunMonitor* monitor;
  unsigned ops;

  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> tests{0};
  std::atomic<std::int64_t> hits{0};
  ProgressPace pace;
  // Subtrees whose lines were all listed under steps with this substitution key.
  SpinLock keysMutex;
  LineSet keys;
  // Subtrees already explored, by level, for all workers.
  std::unique_ptr<SharedMemo> memo[kSlots + 1];
  // The run's distinct lines, as keys; the window gets them all at the end, sorted.
  LineKeyCodec codec;
  LineKeySet lines;
  std::atomic<bool> outOfMemory{false};

  bool Stopped() const { return stopped.load(std::memory_order_relaxed); }

  // After subtree `task` took `seconds`.
  void Report(const Task& task, double seconds) {
    if (monitor == nullptr) return;
    monitor->Count.store(tests.load(std::memory_order_relaxed), std::memory_order_relaxed);
    monitor->Fraction.store(pace.Finished(task.silent ? 1 : 0, seconds), std::memory_order_relaxed);
  }
};

// A hit inside a subtree that may be remembered: the expression of its steps from level 2 up
// to `level`, the steps above, and how many hits it stands for.
struct LoggedHit {
  StepRecord steps;
  std::int32_t count;
  std::uint8_t level;
  std::uint8_t partial[TreeLine::kMaxPartial];
};

template <unsigned kOps>
class SolveWorker {
 public:
  static constexpr std::int64_t kCalls = std::popcount(kOps);
  // A subtree with more hits than this is explored again at every visit.
  static constexpr std::size_t kMaxRemembered = 4096;
  static constexpr std::size_t kLogCap = 1 << 16;

  explicit SolveWorker(SolveShared& shared)
      : shared_(shared),
        n_(shared.plan.numberCount),
        target_(shared.target),
        targetSize_(std::abs(std::int64_t{shared.target})),
        lines_(shared.lines) {
    for (int a = 2; a <= kSlots; ++a) fullCalls_[a] = FullCalls(kOps, a);
    // Subtrees from level 4 up to below the plan's level are remembered (see Node).
    const int top = shared.plan.level;
    for (int a = 2; a <= kSlots; ++a) {
      logged_[a] = shared.memo[top] != nullptr && std::max(a + 1, 4) < top;
    }
  }

  void Run() {
    const Plan& plan = shared_.plan;
    for (;;) {
      if (shared_.Stopped()) break;
      const std::size_t t = shared_.next.fetch_add(1);
      if (t >= plan.tasks.size()) break;
      const Task& task = plan.tasks[t];
      steps_ = task.steps;
      std::copy(task.row.begin(), task.row.end(), rows_[plan.level]);
      silent_ = task.silent;
      log_.clear();
      const auto start = std::chrono::steady_clock::now();
      const std::int64_t count = Node(plan.level);
      shared_.tests.fetch_add(count, std::memory_order_relaxed);
      shared_.Report(
          task, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    lines_.Flush();
    shared_.hits.fetch_add(hits_);
  }

 private:
  // All enabled searchers on the row of level a; returns their call count.
  std::int64_t Node(int a) {
    if (a == 3) return Level3();
    if (a == 2) {
      Level2(rows_[2][1], rows_[2][2]);
      return kCalls;
    }
    std::int32_t key[kSlots];
    std::uint64_t hash = 0;
    if (shared_.memo[a] != nullptr) hash = MultisetKey(rows_[a], a, key);
    return Node(a, key, hash);
  }

  // The same, for a ≥ 4, with the row's multiset key and hash when its level has a table.
  std::int64_t Node(int a, const std::int32_t* key, std::uint64_t hash) {
    if (shared_.Stopped()) {
      aborted_ = true;
      return 0;
    }
    const std::int32_t* row = rows_[a];
    if (OutOfReach(row, a)) return CountNode(a);
    SharedMemo* memo = shared_.memo[a].get();
    if (memo != nullptr) {
      std::int64_t count;
      switch (memo->Find(key, hash, count, record_)) {
        case SharedMemo::Found::Count:
          return count;
        case SharedMemo::Found::Record:
          return Replay(a);
        case SharedMemo::Found::None:
          break;
      }
    }
    if constexpr ((kOps & kDiv) != 0) {
      // With division nearly every row of level 4 meets nothing below it, and its steps cost
      // the most one by one: where the processor can, its steps and those of the rows it leaves
      // are all checked side by side first.
      std::int64_t steps = 0;
      if (a == 4 && wideScan_ && !ScanLevel4(row, target_, kOps, steps)) {
        const std::int64_t count = kCalls * (1 + steps);
        if (memo != nullptr && !aborted_) memo->InsertCount(key, hash, count);
        return count;
      }
    }
    const std::int64_t hitsBefore = hits_;
    const std::size_t logStart = log_.size();
    const std::size_t droppedBefore = dropped_;
    std::int64_t count = kCalls;
    std::int32_t* child = rows_[a - 1];
    if (const SharedMemo* below = a > 4 ? shared_.memo[a - 1].get() : nullptr) {
      VisitChildren<kOps>(*below, row, a, children_[a], [&](const Child& c) {
        steps_.Write(a, c.op, row[c.i], row[c.j]);
        std::copy(c.row + 1, c.row + a, child + 1);
        count += Node(a - 1, c.key, c.hash);
        return true;
      });
    } else {
      ForEachStep<kOps>(row, a, [&](char op, int i, int j, std::int32_t r) {
        steps_.Write(a, op, row[i], row[j]);
        Transition(row, child, a, i, j, r);
        count += Node(a - 1);
        return true;
      });
    }
    if (memo != nullptr && !aborted_) {
      if (hits_ == hitsBefore) {
        memo->InsertCount(key, hash, count);
      } else if (a < shared_.plan.level && dropped_ == droppedBefore &&
                 log_.size() - logStart <= kMaxRemembered) {
        // Subtrees of the plan's level are tasks: their records would seldom be found again.
        Remember(a, *memo, key, hash, count, logStart);
      }
    }
    return count;
  }

  // True when nothing the row's numbers make can meet the target (see OutOfReach): the subtree
  // then has no hit, and no step in it can overflow.
  bool OutOfReach(const std::int32_t* row, int a) const {
    return quintavel::OutOfReach(row + 1, a, targetSize_);
  }

  // The call count of a subtree that has no hit and no overflow.
  std::int64_t CountNode(int a) {
    if constexpr ((kOps & kDiv) == 0) {
      return fullCalls_[a];
    } else {
      const std::int32_t* row = rows_[a];
      if (a == 2) return kCalls;
      if (a == 3) {
        std::int64_t steps = fullCalls_[3] / kCalls - 1 - 6;  // without the divisions
        for (int i = 1; i <= 3; ++i) {
          for (int j = 1; j <= 3; ++j) {
            if (j != i && row[j] != 0 && row[i] % row[j] == 0) ++steps;
          }
        }
        return kCalls * (1 + steps);
      }
      if (shared_.Stopped()) {
        aborted_ = true;
        return 0;
      }
      SharedMemo* memo = shared_.memo[a].get();
      std::int32_t key[kSlots];
      std::uint64_t hash = 0;
      std::int64_t count = 0;
      if (memo != nullptr) {
        hash = MultisetKey(row, a, key);
        if (memo->Find(key, hash, count, record_) == SharedMemo::Found::Count) return count;
      }
      count = kCalls;
      std::int32_t* child = rows_[a - 1];
      ForEachStep<kOps>(row, a, [&](char, int i, int j, std::int32_t r) {
        Transition(row, child, a, i, j, r);
        count += CountNode(a - 1);
        return true;
      });
      if (memo != nullptr && !aborted_) memo->InsertCount(key, hash, count);
      return count;
    }
  }

  std::int64_t Level3() {
    const std::int32_t* row = rows_[3];
    // Most rows meet nothing: where the processor can, all their steps are checked side by side
    // first.
    if (const std::int64_t quiet = CallsBelowQuietThree<kOps>(row, target_, wideScan_);
        quiet >= 0) {
      return quiet;
    }
    std::int64_t count = kCalls;
    ForEachStep<kOps>(
        row, 3, [&](char op, int i, int j, std::int32_t r) __attribute__((always_inline)) {
          steps_.Write(3, op, row[i], row[j]);
          count += kCalls;
          // The two numbers left: the value and the one that was not an operand.
          Level2(r, row[6 - i - j]);
          return true;
        });
    return count;
  }

  __attribute__((always_inline)) void Level2(std::int32_t x, std::int32_t y) {
    ForEachLastStepMeeting<kOps>(
        x, y, target_,
        [&](char op, std::int32_t left, std::int32_t right) { Hit(op, left, right); });
  }

  void Hit(char op, std::int32_t left, std::int32_t right) {
    ++hits_;
    steps_.Write(2, op, left, right);
    if (!silent_) lines_.Add(text_.SolutionKey(steps_, n_, shared_.codec));
    if (LoggedHit* entry = Log(2, 1)) {
      entry->level = 2;
      text_.Partial(steps_, 2, entry->partial);
    }
  }

  // Appends a hit found at level a to the log for the subtrees being explored, unless the log
  // is full or no subtree above that level can be remembered.
  LoggedHit* Log(int a, std::int32_t count) {
    if (!logged_[a]) return nullptr;
    if (log_.size() >= kLogCap) {
      ++dropped_;
      return nullptr;
    }
    LoggedHit& entry = log_.emplace_back();
    entry.steps = steps_;
    entry.count = count;
    return &entry;
  }

  // Keeps the subtree's hits as the distinct partial expressions of its level, each with the
  // number of hits that lead to it.
  void Remember(int a, SharedMemo& memo, const std::int32_t* key, std::uint64_t hash,
                std::int64_t count, std::size_t logStart) {
    // The partial expressions go one after another into one buffer; equal ones are merged
    // after sorting.
    partials_.clear();
    distinct_.clear();
    std::uint8_t partial[TreeLine::kMaxPartial];
    for (std::size_t k = logStart; k < log_.size(); ++k) {
      const LoggedHit& hit = log_[k];
      const int length = text_.Continue(hit.partial, hit.steps, hit.level, a, partial);
      distinct_.push_back({static_cast<std::uint32_t>(partials_.size()),
                           static_cast<std::uint32_t>(length), hit.count});
      partials_.insert(partials_.end(), partial, partial + length);
    }
    auto bytes = [&](const Distinct& d) {
      return std::string_view(partials_.data() + d.offset, d.length);
    };
    std::sort(distinct_.begin(), distinct_.end(),
              [&](const Distinct& x, const Distinct& y) { return bytes(x) < bytes(y); });
    std::vector<char>& record = record_;
    record.clear();
    Append(record, count);
    Append(record, std::int32_t{0});  // the number of distinct expressions, filled in below
    std::int32_t kept = 0;
    for (std::size_t k = 0; k < distinct_.size();) {
      std::int32_t hits = 0;
      std::size_t next = k;
      for (; next < distinct_.size() && bytes(distinct_[next]) == bytes(distinct_[k]); ++next) {
        hits += distinct_[next].count;
      }
      Append(record, hits);
      const std::string_view b = bytes(distinct_[k]);
      record.insert(record.end(), b.begin(), b.end());
      ++kept;
      k = next;
    }
    std::memcpy(record.data() + sizeof(std::int64_t), &kept, sizeof kept);
    memo.InsertRecord(key, hash, record);
  }

  // Lists the remembered hits of a subtree (in record_) under the steps that lead to it now.
  std::int64_t Replay(int a) {
    // Lines listed already under equal substitutions need not be built again.
    const bool wasSilent = silent_;
    const bool substituted = !silent_ && substitution_.Build(rows_[a], steps_, a, n_);
    if (substituted) {
      substitution_.Key(key_);
      std::lock_guard lock(shared_.keysMutex);
      silent_ = !shared_.keys.Insert(key_);
    }
    const std::int64_t count = ReplayRecord(a, substituted);
    silent_ = wasSilent;
    return count;
  }

  // `substituted`: the lines can be written from substitution_.
  std::int64_t ReplayRecord(int a, bool substituted) {
    const char* at = record_.data();
    const auto count = Read<std::int64_t>(at);
    const auto distinct = Read<std::int32_t>(at);
    for (std::int32_t d = 0; d < distinct; ++d) {
      const auto hits = Read<std::int32_t>(at);
      const auto* partial = reinterpret_cast<const std::uint8_t*>(at);
      const int length = PartialLength(partial);
      hits_ += hits;
      if (!silent_) {
        lines_.Add(substituted ? substitution_.LineKeyOf(partial, shared_.codec)
                               : text_.FinishKey(partial, steps_, a, n_, shared_.codec));
      }
      if (LoggedHit* entry = Log(a, hits)) {
        entry->level = static_cast<std::uint8_t>(a);
        std::memcpy(entry->partial, partial, static_cast<std::size_t>(length));
      }
      at += length;
    }
    return count;
  }

  static int PartialLength(const std::uint8_t* p) {
    // A step has two parts more than it needs: count pending parts until none is left.
    int pending = 1;
    int length = 0;
    while (pending > 0) {
      if (p[length] == 0) {
        length += 5;
        --pending;
      } else {
        length += 1;
        ++pending;
      }
    }
    return length;
  }

  template <class T>
  static void Append(std::vector<char>& store, T value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    store.insert(store.end(), bytes, bytes + sizeof value);
  }

  template <class T>
  static T Read(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
  }

  SolveShared& shared_;
  const int n_;
  const std::int32_t target_;
  const std::int64_t targetSize_;
  const bool wideScan_ = HasWideScan();
  std::int64_t fullCalls_[kSlots + 1] = {};  // by level, when no step is skipped
  std::int32_t rows_[kSlots + 1][kSlots + 1] = {};
  std::vector<Child> children_[kSlots + 1];  // by the row's level
  StepRecord steps_;
  TreeLine text_;
  // The steps above a replayed subtree, when its lines can be written from their expressions.
  Substitution substitution_;
  LineKeyBatch lines_;
  std::vector<char> record_;
  std::string key_;
  std::vector<LoggedHit> log_;
  std::size_t dropped_ = 0;
  bool logged_[kSlots + 1] = {};  // by level: whether a hit found there is logged
  struct Distinct {
    std::uint32_t offset;
    std::uint32_t length;
    std::int32_t count;
  };
  std::vector<Distinct> distinct_;
  std::vector<char> partials_;
  bool aborted_ = false;
  bool silent_ = false;
  std::int64_t hits_ = 0;
};

template <unsigned kOps>
void SolveWith(SolveShared& shared, int workers, std::atomic<bool>& abort) {
  RunWorkers(workers, abort, shared.outOfMemory, [&](int) {
    SolveWorker<kOps> worker(shared);
    worker.Run();
  });
}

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
        Transition(row, c.row, a, i, j, r);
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
        Transition(row, child, a, i, j, r);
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
  const bool wideScan_ = HasWideScan();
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
          shared.monitor->Fraction.store(shared.share * static_cast<double>(t + 1) / tasks,
                                         std::memory_order_relaxed);
        }
      }
    });
  }
};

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
              RunMonitor* m)
      : plan(p), low(l), width(w), window(win), stopped(s), monitor(m) {}

  const Plan& plan;
  std::int32_t low;
  std::size_t width;
  ResultWindow& window;
  std::atomic<bool>& stopped;
  RunMonitor* monitor;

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

  // Under the lock: merges the finished prefix of subtrees in order.
  void Advance() {
    while (merged < hits.size() && hits[merged].finished) Merge(merged++);
    if (monitor != nullptr) {
      monitor->Count.store(remaining, std::memory_order_relaxed);
      monitor->Fraction.store(SweepShare(merged, hits.size(), remaining, width),
                              std::memory_order_relaxed);
    }
    if (remaining == 0 && !complete.load()) {
      complete.store(true);
      stopped.store(true, std::memory_order_relaxed);  // the early stop
    }
  }
};

template <unsigned kOps>
class SweepWorker {
 public:
  explicit SweepWorker(SweepShared& shared)
      : shared_(shared),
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
      Node(plan.level);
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
        Transition(row, child, a, i, j, r);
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
          // The row transition of level 3: the value takes the left operand's slot unless that
          // is slot 3; the number of slot 3 moves into a freed slot 1 or 2.
          std::int32_t next[4] = {0, row[1], row[2], 0};
          if (i < 3) {
            next[i] = r;
            if (j < 3) next[j] = row[3];
          } else {
            next[j] = r;
          }
          Level2(next[1], next[2]);
          return remaining_ > 0;
        });
  }

  // Whether some step below a row of level 3 makes a target this worker has no line for.
  bool AnyNewBelow3(const std::int32_t* row) const {
    bool any = false;
    // Every pair, with the number left beside its value.
    const std::int32_t pairs[3][3] = {
        {row[1], row[2], row[3]}, {row[1], row[3], row[2]}, {row[2], row[3], row[1]}};
    for (const auto& [p, q, w] : pairs) {
      std::int32_t r;
      if constexpr ((kOps & kAdd) != 0) {
        if (Apply<Op::Add>(p, q, r)) any |= AnyNewBelow2(r, w);
      }
      if constexpr ((kOps & kMul) != 0) {
        if (Apply<Op::Mul>(p, q, r)) any |= AnyNewBelow2(r, w);
      }
      if constexpr ((kOps & kSub) != 0) {
        if (Apply<Op::Sub>(p, q, r)) any |= AnyNewBelow2(r, w);
        if (Apply<Op::Sub>(q, p, r)) any |= AnyNewBelow2(r, w);
      }
      if constexpr ((kOps & kDiv) != 0) {
        if (Apply<Op::Div>(p, q, r)) any |= AnyNewBelow2(r, w);
        if (Apply<Op::Div>(q, p, r)) any |= AnyNewBelow2(r, w);
      }
    }
    return any;
  }

  __attribute__((always_inline)) bool AnyNewBelow2(std::int32_t x, std::int32_t y) const {
    bool any = false;
    if constexpr ((kOps & kAdd) != 0) any |= IsNew(std::int64_t{x} + y);
    if constexpr ((kOps & kMul) != 0) any |= IsNew(std::int64_t{x} * y);
    if constexpr ((kOps & kSub) != 0) {
      any |= IsNew(std::int64_t{x} - y) | IsNew(std::int64_t{y} - x);
    }
    if constexpr ((kOps & kDiv) != 0) {
      if (y != 0 && std::int64_t{x} % y == 0) any |= IsNew(std::int64_t{x} / y);
      if (x != 0 && std::int64_t{y} % x == 0) any |= IsNew(std::int64_t{y} / x);
    }
    return any;
  }

  __attribute__((always_inline)) bool IsNew(std::int64_t value) const {
    const auto offset = static_cast<std::uint64_t>(value - low_);
    return offset < width_ && found_[offset] == 0;
  }

  __attribute__((always_inline)) void Level2(std::int32_t x, std::int32_t y) {
    if constexpr ((kOps & kAdd) != 0) Check('+', x, y, std::int64_t{x} + y);
    if constexpr ((kOps & kMul) != 0) Check('*', x, y, std::int64_t{x} * y);
    if constexpr ((kOps & kSub) != 0) {
      Check('-', x, y, std::int64_t{x} - y);
      Check('-', y, x, std::int64_t{y} - x);
    }
    if constexpr ((kOps & kDiv) != 0) {
      if (y != 0 && std::int64_t{x} % y == 0) Check('/', x, y, std::int64_t{x} / y);
      if (x != 0 && std::int64_t{y} % x == 0) Check('/', y, x, std::int64_t{y} / x);
    }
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
    --remaining_;
    steps_.Write(2, op, left, right);
    const std::string_view line = text_.Sweep(steps_, n_, static_cast<std::int32_t>(value));
    current_.targets.push_back(static_cast<std::int32_t>(value));
    current_.lines.push_back(static_cast<char>(line.size()));
    current_.lines.insert(current_.lines.end(), line.begin(), line.end());
  }

  SweepShared& shared_;
  const int n_;
  const std::int64_t low_;
  const std::uint64_t width_;
  const bool wideScan_ = HasWideScan();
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
  RunWorkers(workers, abort, shared.outOfMemory, [&](int) {
    SweepWorker<kOps> worker(shared);
    worker.Run();
  });
}

template <unsigned kOps>
struct SolveBody {
  static void Run(SolveShared& s, int workers, std::atomic<bool>& abort) {
    SolveWith<kOps>(s, workers, abort);
  }
};

template <unsigned kOps>
struct SweepBody {
  static void Run(SweepShared& s, int workers, std::atomic<bool>& abort) {
    SweepWith<kOps>(s, workers, abort);
  }
};

}  // namespace

std::int64_t CountSolvingCalls(const Problem& problem, std::atomic<bool>& stopped,
                               const RunOptions& options, double share, bool& outOfMemory) {
  const unsigned ops = MaskOf(problem.Operations);
  if (ops == 0) return 0;
  const Plan plan = MakePlan(problem, false);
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

SolveResult SolveFast(const Problem& problem, std::int32_t target, ResultWindow& window,
                      std::atomic<bool>& stopped, const RunOptions& options) {
  // Which way a run goes: each gives exactly the lines and counts of the plain searchers.
  //   Automatic    every line built once from the expressions of its parts (expression_trees)
  //   PartialSets  five to seven numbers: the distinct partial expressions of every multiset
  //   Walking      every path of steps, each line looked up in the run's set (below)
  switch (options.SolveBy) {
    case RunOptions::Solver::Automatic:
      if (SuitsExpressionTrees(problem)) {
        return SolveExpressionTrees(problem, target, window, stopped, options);
      }
      break;
    case RunOptions::Solver::PartialSets:
      if (SuitsPartialSets(problem)) {
        return SolvePartialSets(problem, target, window, stopped, options);
      }
      break;
    case RunOptions::Solver::Walking:
      break;
  }
  const unsigned ops = MaskOf(problem.Operations);
  SolveResult result;
  if (ops != 0 && !stopped.load()) {
    const Plan plan = MakePlan(problem, true);
    SolveShared shared(plan, problem, target, stopped, options.Monitor, ops);
    shared.tests = plan.upperCalls;
    for (const Task& task : plan.tasks) shared.pace.Add(task.silent ? 1 : 0);
    if (plan.numberCount >= 6) {
      for (int a = 4; a <= plan.level; ++a) {
        shared.memo[a] =
            std::make_unique<SharedMemo>(a, TableEntries(plan.numberCount, a), kRecordBudget);
      }
    }
    Dispatch<SolveBody>(ops, shared, WorkerCount(options, plan.numberCount), stopped);
    result.TestCount = shared.tests.load();
    result.HitCount = shared.hits.load();
    bool outOfMemory = shared.outOfMemory.load();
    // The tables of the search are of no more use: their memory goes to the sorted lines.
    for (auto& memo : shared.memo) memo.reset();
    shared.keys = LineSet();
    std::shared_ptr<const LineStore> lines = shared.lines.TakeSorted(shared.codec, outOfMemory);
    result.LineCount = static_cast<std::int64_t>(lines->Size());
    result.OutOfMemory = outOfMemory;
    try {
      if (result.LineCount > 0) window.TakeLines(std::move(lines));
    } catch (const std::bad_alloc&) {
      result.OutOfMemory = true;  // the window could not take them all
    }
    if (options.Monitor != nullptr) {
      options.Monitor->Count.store(result.TestCount);
      if (!stopped.load()) options.Monitor->Fraction.store(1.0);
    }
  }
  stopped.store(true);
  return result;
}

SweepResult SweepFast(const Problem& problem, std::int32_t low, std::int32_t high,
                      ResultWindow& window, std::atomic<bool>& stopped, const RunOptions& options) {
  SweepResult result;
  // An empty range can record nothing: it gets no table and no search.
  if (high < low) {
    stopped.store(true);
    return result;
  }
  const auto width = static_cast<std::size_t>(std::int64_t{high} - low + 1);
  const unsigned ops = MaskOf(problem.Operations);
  const Plan plan = ops != 0 ? MakePlan(problem, false) : Plan{};
  SweepShared shared(plan, low, width, window, stopped, options.Monitor);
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
    Dispatch<SweepBody>(ops, shared, WorkerCount(options, plan.numberCount), stopped);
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
  if (options.Monitor != nullptr) {
    options.Monitor->Count.store(shared.remaining);
    if (shared.complete.load() || !stopped.load()) options.Monitor->Fraction.store(1.0);
  }
  stopped.store(true);
  result.Remaining = shared.remaining;
  result.LineCount = shared.lineCount;
  result.OutOfMemory = shared.outOfMemory.load();
  return result;
}

}  // namespace quintavel

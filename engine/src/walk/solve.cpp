// The walking engine's solving run: every path of steps, each line looked up in the run's set.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lines/line_keys.h"
#include "lines/line_text.h"
#include "lines/substitution.h"
#include "lines/tree_line.h"
#include "scan/row_scan.h"
#include "store/key_set.h"
#include "string_set.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel::walk {
namespace {

// ---------------------------------------------------------------------------------------------
// Solving

struct SolveShared {
  SolveShared(const Plan& p, const Problem& problem, std::int32_t t, ResultWindow& w,
              std::atomic<bool>& s, RunMonitor* m, unsigned o)
      : codec(problem, t), plan(p), window(w), stopped(s), monitor(m), target(t), ops(o) {}

  // The members stand largest first, so that they pack without holes.
  // The run's distinct lines, as keys; the window gets them all at the end, sorted.
  LineKeyCodec codec;
  const Plan& plan;
  ResultWindow& window;
  std::atomic<bool>& stopped;
  RunMonitor* monitor;
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> tests{0};
  std::atomic<std::int64_t> hits{0};
  LineKeySet lines;
  std::mutex windowMutex;  // one call of window at a time
  ProgressPace pace;
  // Subtrees whose lines were all listed under steps with this substitution key.
  PackedStringSet keys;
  // Subtrees already explored, by level, for all workers.
  std::unique_ptr<SharedMemo> memo[kSlots + 1];
  std::int32_t target;
  unsigned ops;
  SpinLock keysMutex;
  std::atomic<bool> outOfMemory{false};

  bool Stopped() const { return stopped.load(std::memory_order_relaxed); }

  // After subtree `task` took `seconds`.
  void Report(const Task& task, double seconds) {
    const std::int64_t made = tests.load(std::memory_order_relaxed);
    {
      const std::lock_guard lock(windowMutex);
      window.ShowProgress(made);
    }
    if (monitor == nullptr) return;
    monitor->Count.store(made, std::memory_order_relaxed);
    // The lines are still to be sorted and handed over: the bar is full only after that.
    RaiseFraction(*monitor, std::min(pace.Finished(task.silent ? 1 : 0, seconds), 0.999));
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
        RowTransition(row, child, a, i, j, r);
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
        RowTransition(row, child, a, i, j, r);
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
  const bool wideScan_ = shared_.plan.wide;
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

template <unsigned kOps>
struct SolveBody {
  static void Run(SolveShared& s, int workers, std::atomic<bool>& abort) {
    SolveWith<kOps>(s, workers, abort);
  }
};

}  // namespace

SolveResult SolveWalking(const Problem& problem, std::int32_t target, ResultWindow& window,
                         std::atomic<bool>& stopped, const RunOptions& options) {
  const unsigned ops = MaskOf(problem.Operations);
  SolveResult result;
  if (ops != 0 && !stopped.load()) {
    const Plan plan = MakePlan(problem, true, UseWideScans(options));
    SolveShared shared(plan, problem, target, window, stopped, options.Monitor, ops);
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
    shared.keys = PackedStringSet();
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

}  // namespace quintavel::walk

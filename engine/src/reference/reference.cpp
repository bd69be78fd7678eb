// The plain depth-first searchers: one call per step, one row copy per step, and the exact
// order of pairs and operations that decides which expression a sweep meets first. They are
// the measure for every faster search.
#include <limits>
#include <new>

#include "reference/plain_searchers.h"
#include "rules.h"

namespace quintavel {
namespace {

// Below the top level the searchers of the next level run in this order.
void SolveBelow(int level, SearchState& s) {
  if (s.Operations.Addition) SolveAdd(level, s);
  if (s.Operations.Multiplication) SolveMul(level, s);
  if (s.Operations.Subtraction) SolveSub(level, s);
  if (s.Operations.Division) SolveDiv(level, s);
}

void SweepBelow(int level, SearchState& s) {
  if (s.Operations.Addition) SweepAdd(level, s);
  if (s.Operations.Multiplication) SweepMul(level, s);
  if (s.Operations.Subtraction) SweepSub(level, s);
  if (s.Operations.Division) SweepDiv(level, s);
}

void RecordSolution(SearchState& s) {
  ++s.HitCount;
  s.Line.BuildSolution(s.Steps, s.NumberCount, s.Target);
  const std::string_view line = s.Line.View();
  if (s.Lines.find(line) == s.Lines.end()) {
    s.Lines.emplace(line);
    s.Window->AddLine(line);
    ++s.SolveLines;
  }
}

void RecordTarget(SearchState& s) {
  s.Line.BuildSweep(s.Steps, s.NumberCount, s.LastValue);
  s.Window->AddLine(s.Line.View());
  ++s.SweepLines;
  s.Found[static_cast<std::uint32_t>(s.LastValue) - static_cast<std::uint32_t>(s.RangeLow)] = 1;
  if (--s.Remaining == 0) s.Stopped->store(true, std::memory_order_relaxed);  // early stop
  if (s.Monitor != nullptr) s.Monitor->Count.store(s.Remaining, std::memory_order_relaxed);
  s.Window->ShowProgress(s.Remaining);
}

// Sums and products try each unordered pair once, the lower slot on the left; differences and
// quotients try both orders.
template <Op op>
constexpr bool kOrderedPairs = op == Op::Sub || op == Op::Div;

template <Op op>
void Solve(int a, SearchState& s) {
  // Step 1. A stop ends every call at its entry, before anything is counted.
  if (s.IsStopped()) return;
  // Step 2. Count the call.
  ++s.TestCount;
  if ((s.TestCount & 4095) == 0 && s.Monitor != nullptr) {
    s.Monitor->Count.store(s.TestCount, std::memory_order_relaxed);
  }
  // Step 3. Every pair of the row, in the searcher's order.
  const NumberRow& row = s.Rows[a];
  for (int i = 1; i <= (kOrderedPairs<op> ? a : a - 1); ++i) {
    for (int j = kOrderedPairs<op> ? 1 : i + 1; j <= a; ++j) {
      if (j == i) continue;
      if constexpr (op == Op::Add) {
        if (i % 4 == 0) {
          s.Window->ShowProgress(s.TestCount);
          s.Window->ProcessMessages();
        }
      }
      const std::int32_t x = row.Slot[i];
      const std::int32_t y = row.Slot[j];
      std::int32_t r;
      if (!Apply<op>(x, y, r)) continue;
      if (a == 2) {
        // Only the last step is compared with the target: it has used every number.
        if (r == s.Target) {
          s.Steps.Write(2, static_cast<char>(op), x, y);
          RecordSolution(s);
        }
        continue;
      }
      s.Steps.Write(a, static_cast<char>(op), x, y);
      RowTransition(row, s.Rows[a - 1], a, i, j, r);
      SolveBelow(a - 1, s);
    }
  }
}

template <Op op>
void Sweep(int a, SearchState& s) {
  if (s.IsStopped()) return;
  const NumberRow& row = s.Rows[a];
  const auto low = static_cast<std::uint32_t>(s.RangeLow);
  const std::size_t width = s.Found.size();
  for (int i = 1; i <= (kOrderedPairs<op> ? a : a - 1); ++i) {
    for (int j = kOrderedPairs<op> ? 1 : i + 1; j <= a; ++j) {
      if (j == i) continue;
      if constexpr (op == Op::Add) {
        if (i % 3 == 0) s.Window->ProcessMessages();
      }
      const std::int32_t x = row.Slot[i];
      const std::int32_t y = row.Slot[j];
      std::int32_t r;
      if (!Apply<op>(x, y, r)) continue;
      s.LastValue = r;
      if (a == 2) {
        const std::uint32_t offset = static_cast<std::uint32_t>(r) - low;
        if (offset < width && s.Found[offset] == 0) {
          s.Steps.Write(2, static_cast<char>(op), x, y);
          RecordTarget(s);
        }
        continue;
      }
      s.Steps.Write(a, static_cast<char>(op), x, y);
      RowTransition(row, s.Rows[a - 1], a, i, j, r);
      SweepBelow(a - 1, s);
    }
  }
}

void FillState(SearchState& s, const Problem& p, ResultWindow& window, std::atomic<bool>& stopped,
               RunMonitor* monitor) {
  s.Window = &window;
  s.Stopped = &stopped;
  s.Monitor = monitor;
  s.Operations = p.Operations;
  s.NumberCount = p.NumberCount;
  for (int k = 0; k < kSlots; ++k) s.Rows[p.NumberCount].Slot[k + 1] = p.Numbers[k];
}

}  // namespace

void SolveAdd(int level, SearchState& state) {
  Solve<Op::Add>(level, state);
}
void SolveMul(int level, SearchState& state) {
  Solve<Op::Mul>(level, state);
}
void SolveSub(int level, SearchState& state) {
  Solve<Op::Sub>(level, state);
}
void SolveDiv(int level, SearchState& state) {
  Solve<Op::Div>(level, state);
}
void SweepAdd(int level, SearchState& state) {
  Sweep<Op::Add>(level, state);
}
void SweepMul(int level, SearchState& state) {
  Sweep<Op::Mul>(level, state);
}
void SweepSub(int level, SearchState& state) {
  Sweep<Op::Sub>(level, state);
}
void SweepDiv(int level, SearchState& state) {
  Sweep<Op::Div>(level, state);
}

SolveResult SolveReference(const Problem& problem, std::int32_t target, ResultWindow& window,
                           std::atomic<bool>& stopped, const RunOptions& options) {
  // One thread, one step at a time: of the options only the monitor counts.
  RunMonitor* const monitor = options.Monitor;
  SearchState s;
  FillState(s, problem, window, stopped, monitor);
  s.Target = target;
  // The top level runs its searchers in the order addition, subtraction, multiplication,
  // division; the levels below in the order of SolveBelow.
  const int n = problem.NumberCount;
  bool outOfMemory = false;
  try {
    if (s.Operations.Addition) SolveAdd(n, s);
    if (s.Operations.Subtraction) SolveSub(n, s);
    if (s.Operations.Multiplication) SolveMul(n, s);
    if (s.Operations.Division) SolveDiv(n, s);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // ends the run as a stop does; what was found stays
  }
  if (monitor != nullptr) monitor->Count.store(s.TestCount, std::memory_order_relaxed);
  stopped.store(true, std::memory_order_relaxed);
  return {s.TestCount, s.HitCount, s.SolveLines, outOfMemory};
}

SweepResult SweepReference(const Problem& problem, std::int32_t low, std::int32_t high,
                           ResultWindow& window, std::atomic<bool>& stopped,
                           const RunOptions& options) {
  RunMonitor* const monitor = options.Monitor;
  SearchState s;
  FillState(s, problem, window, stopped, monitor);
  s.RangeLow = low;
  s.RangeHigh = high;
  bool outOfMemory = false;
  // An empty range can record nothing: it gets no table and no search.
  if (high >= low) {
    const std::int64_t width = std::int64_t{high} - low + 1;
    s.Found.assign(static_cast<std::size_t>(width), 0);
    s.Remaining = width;
    if (monitor != nullptr) monitor->Count.store(width, std::memory_order_relaxed);
    const int n = problem.NumberCount;
    try {
      if (s.Operations.Addition) SweepAdd(n, s);
      if (s.Operations.Subtraction) SweepSub(n, s);
      if (s.Operations.Multiplication) SweepMul(n, s);
      if (s.Operations.Division) SweepDiv(n, s);
      for (std::size_t k = 0; k < s.Found.size(); ++k) {
        if (s.Found[k] != 0) continue;
        s.Line.BuildDash(static_cast<std::int32_t>(low + static_cast<std::int64_t>(k)));
        window.AddLine(s.Line.View());
        ++s.SweepLines;
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  stopped.store(true, std::memory_order_relaxed);
  return {s.Remaining, s.SweepLines, outOfMemory};
}

}  // namespace quintavel

// The plain searchers, the definition of every run written out: their entry points and the
// state of one run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lines/line_text.h"
#include "quintavel/engine.h"
#include "rows.h"

namespace quintavel {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The distinct lines of a run, looked up by text without building a string first.
using LineSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct SearchState {
  std::int32_t NumberCount = 0;
  std::array<NumberRow, kSlots + 1> Rows{};  // indexed by level 2..9
  StepRecord Steps{};
  OperationSet Operations{};
  ResultWindow* Window = nullptr;
  std::atomic<bool>* Stopped = nullptr;
  RunMonitor* Monitor = nullptr;

  // Solving.
  std::int32_t Target = 0;
  std::int64_t TestCount = 0;
  std::int64_t HitCount = 0;
  LineSet Lines;
  std::int64_t SolveLines = 0;  // the lines that the window has taken

  // Sweep. Found holds one mark per target of the range, indexed by target - RangeLow.
  std::int32_t RangeLow = 0;
  std::int32_t RangeHigh = -1;
  std::vector<std::uint8_t> Found;
  std::int64_t Remaining = 0;
  std::int32_t LastValue = 0;
  std::int64_t SweepLines = 0;

  LineText Line;

  bool IsStopped() const { return Stopped->load(std::memory_order_relaxed); }
};

// The plain searchers, one call per step. Each takes the level (count of numbers in play).
void SolveAdd(int level, SearchState& state);
void SolveMul(int level, SearchState& state);
void SolveSub(int level, SearchState& state);
void SolveDiv(int level, SearchState& state);
void SweepAdd(int level, SearchState& state);
void SweepMul(int level, SearchState& state);
void SweepSub(int level, SearchState& state);
void SweepDiv(int level, SearchState& state);

// A run of the plain searchers, with the signature of every searcher (see searchers.h). They
// run on the calling thread, one step at a time: of the options only RunOptions::Monitor counts.
SolveResult SolveReference(const Problem& problem, std::int32_t target, ResultWindow& window,
                           std::atomic<bool>& stopped, const RunOptions& options);
SweepResult SweepReference(const Problem& problem, std::int32_t low, std::int32_t high,
                           ResultWindow& window, std::atomic<bool>& stopped,
                           const RunOptions& options);

}  // namespace quintavel

// The engine's searchers, one row each in a table (run.cpp): which runs each can take, how it
// solves and sweeps, and which one takes a run. PathName, PathFromName, the choice of searcher in
// Solve and Sweep, and the tests' lists of searchers all read the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "quintavel/engine.h"

namespace quintavel {

// Every searcher takes a run with the same arguments, those of Solve and Sweep.
using SolveFunction = SolveResult (*)(const Problem& problem, std::int32_t target,
                                      ResultWindow& window, std::atomic<bool>& stopped,
                                      const RunOptions& options);
using SweepFunction = SweepResult (*)(const Problem& problem, std::int32_t low, std::int32_t high,
                                      ResultWindow& window, std::atomic<bool>& stopped,
                                      const RunOptions& options);

struct Searcher {
  SearchPath path;
  std::string_view name;  // PathName, and what `quintavel-cli --path` takes
  // The solving runs it suits; null: every one.
  bool (*suits)(const Problem& problem);
  SolveFunction solve;  // null: it does not solve
  SweepFunction sweep;  // null: it does not sweep
  // Chosen for SearchPath::Automatic: the first such row that can take a run does.
  bool automatic;

  bool Solves(const Problem& problem) const {
    return solve != nullptr && (suits == nullptr || suits(problem));
  }
  bool Sweeps() const { return sweep != nullptr; }
};

// The table, in the order of the names that `quintavel-cli --path` lists.
std::span<const Searcher> Searchers();

// The searcher that takes a solving run or a sweep asked of `asked`: the one asked for when it
// can take the run; otherwise, and for SearchPath::Automatic, the first automatic one that can.
const Searcher& SolvingSearcher(const Problem& problem, SearchPath asked);
const Searcher& SweepingSearcher(SearchPath asked);

}  // namespace quintavel

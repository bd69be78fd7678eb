// The searcher calls of a solving run, counted from the values that the numbers' subsets make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel {

// The searcher calls of a whole solving run with any target: the count of CountSolvingCalls.
// nullopt when the run is stopped, or when the subsets' tables of values would hold more than
// `maxValues` values in all. `workers` threads share the work; a monitor's bar goes from 0 to
// `share`. Running out of memory sets `outOfMemory` and stops the run. With a count, `trees`
// (if given) gets W(S) of every set S of up to n - 1 numbers, by the set's mask of places
// (see FinishedCalls).
std::optional<std::int64_t> CountCallsBySubsets(const Problem& problem, std::atomic<bool>& stopped,
                                                int workers, RunMonitor* monitor, double share,
                                                std::size_t maxValues, bool& outOfMemory,
                                                std::vector<std::int64_t>* trees = nullptr);

// W(S) of every set of up to n - 1 of n numbers where no step is ever skipped (no division, and
// no value can pass 32 bits): it depends only on the size of S.
std::vector<std::int64_t> TreesWithoutSkips(unsigned ops, int numberCount);

// The calls of a stopped run: those of the nodes whose work is finished. A node of the search,
// a forest over the numbers, leads only to last steps on two trees over the splits of the
// numbers into two sets that gather its trees into two groups. A node counts once every such
// split is marked finished; when all are, the count is the whole run's.
class FinishedCalls {
 public:
  // `trees`: W(S) by mask of places, as CountCallsBySubsets gives it; `searchers`: the enabled
  // operations, each a call on every node.
  FinishedCalls(int numberCount, const std::vector<std::int64_t>& trees, int searchers);

  // Marks the split of the numbers into `set` and the rest finished; returns Calls().
  std::int64_t Finish(unsigned set);
  std::int64_t Calls() const { return calls_; }

 private:
  unsigned full_;
  std::vector<std::int64_t> nodes_;   // by partition of the numbers: its calls
  std::vector<int> open_;             // by partition: its splits not finished yet
  std::vector<std::vector<int>> of_;  // by split (the set holding the first number)
  std::vector<bool> finished_;
  std::int64_t calls_ = 0;
};

// The bound on maxValues for a run, from the memory budget.
std::size_t SubsetValueBound();

}  // namespace quintavel

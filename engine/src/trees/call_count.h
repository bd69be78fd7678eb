// The searcher calls of a solving run, counted from the values that the numbers' subsets make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel {

// The values that one set of the numbers makes, each with its trees (W(S, v) in
// call_count.cpp), looked up by value.
class SubsetValues {
 public:
  SubsetValues() = default;
  SubsetValues(std::vector<std::int32_t> values, std::vector<std::int64_t> trees);

  // W(S, v); 0 for a value the set does not make.
  std::int64_t TreesOf(std::int32_t v) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = Home(v);; k = (k + 1) & mask) {
      const Slot& s = slots_[k];
      if (s.at == 0) return 0;
      if (s.value == v) return trees_[s.at - 1];
    }
  }

  std::size_t Size() const { return values_.size(); }
  std::int32_t Value(std::size_t k) const { return values_[k]; }
  std::int64_t Trees(std::size_t k) const { return trees_[k]; }

 private:
  struct Slot {
    std::int32_t value;
    std::uint32_t at;  // 1 + the value's index; 0 for a free slot
  };
  std::size_t Home(std::int32_t v) const {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) * 0x9e3779b97f4a7c15ULL) >>
        shift_);
  }

  std::vector<std::int32_t> values_;
  std::vector<std::int64_t> trees_;
  std::vector<Slot> slots_;  // open addressing, at most half full
  int shift_ = 64;
};

// The values of the sets of `From` numbers or more, up to the largest the count tabulates
// (n - 3 of n numbers), by the set's mask of places; the other sets' entries stay empty.
struct SubsetTables {
  int From = 0;
  int To = 0;
  std::vector<SubsetValues> BySet;
};

// The searcher calls of a whole solving run with any target: the count of CountSolvingCalls.
// nullopt when the run is stopped, or when the subsets' tables of values would hold more than
// `maxValues` values in all. `workers` threads share the work; a monitor's bar goes from 0 to
// `share`. Running out of memory sets `outOfMemory` and stops the run. With a count, `trees`
// (if given) gets W(S) of every set S of up to n - 1 numbers, by the set's mask of places
// (see FinishedCalls), and `tables` (if given) the values of the sets from `tables->From`
// numbers on.
std::optional<std::int64_t> CountCallsBySubsets(const Problem& problem, std::atomic<bool>& stopped,
                                                int workers, RunMonitor* monitor, double share,
                                                std::size_t maxValues, bool& outOfMemory,
                                                std::vector<std::int64_t>* trees = nullptr,
                                                SubsetTables* tables = nullptr);

// Only the tables of the count: the values of the sets from `tables.From` numbers up to n - 3.
// False, with no tables, when the run is stopped or they would hold more than `maxValues`
// values in all. A monitor's bar goes from 0 to `share`.
bool TabulateSubsets(const Problem& problem, std::atomic<bool>& stopped, int workers,
                     std::size_t maxValues, bool& outOfMemory, SubsetTables& tables,
                     RunMonitor* monitor = nullptr, double share = 0);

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

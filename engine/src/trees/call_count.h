// The searcher calls of a solving run, counted from the values that the numbers' subsets make.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quintavel/engine.h"

namespace quintavel {

// The searcher calls of a whole solving run with any target: the count of CountSolvingCalls.
// nullopt when the run is stopped, or when the subsets' tables of values would hold more than
// `maxValues` values in all. `workers` threads share the work; a monitor's bar goes from 0 to
// `share`. Running out of memory sets `outOfMemory` and stops the run.
std::optional<std::int64_t> CountCallsBySubsets(const Problem& problem, std::atomic<bool>& stopped,
                                                int workers, RunMonitor* monitor, double share,
                                                std::size_t maxValues, bool& outOfMemory);

// The bound on maxValues for a run, from the memory budget.
std::size_t SubsetValueBound();

}  // namespace quintavel

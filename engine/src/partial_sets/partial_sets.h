// Solving by sets of partial expressions, for up to seven numbers.
#pragma once

#include <atomic>
#include <cstdint>

#include "quintavel/engine.h"

namespace quintavel {

// Whether SolvePartialSets takes the problem: from five to seven numbers, some operation on.
bool SuitsPartialSets(const Problem& problem);

// The solving search's results (the lines, the counts) for a problem that SuitsPartialSets.
SolveResult SolvePartialSets(const Problem& problem, std::int32_t target, ResultWindow& window,
                             std::atomic<bool>& stopped, const RunOptions& options);

}  // namespace quintavel

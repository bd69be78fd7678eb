// The fast engine: the results of the plain searchers, found on every core.
#pragma once

#include <atomic>
#include <cstdint>

#include "quintavel/engine.h"

namespace quintavel {

SolveResult SolveFast(const Problem& problem, std::int32_t target, ResultWindow& window,
                      std::atomic<bool>& stopped, const RunOptions& options);
// The searcher calls of a whole solving run, counted without its lines; a monitor sees the
// count grow and the progress bar go from 0 to `share`.
std::int64_t CountSolvingCalls(const Problem& problem, std::atomic<bool>& stopped,
                               const RunOptions& options, double share, bool& outOfMemory);
SweepResult SweepFast(const Problem& problem, std::int32_t low, std::int32_t high,
                      ResultWindow& window, std::atomic<bool>& stopped, const RunOptions& options);

}  // namespace quintavel

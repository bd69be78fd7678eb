// Solving by building each distinct line once from the expressions of its parts.
#pragma once

#include <atomic>
#include <cstdint>

#include "quintavel/engine.h"

namespace quintavel {

// Whether the run suits this way (see expression_trees.cpp).
bool SuitsExpressionTrees(const Problem& problem);

SolveResult SolveExpressionTrees(const Problem& problem, std::int32_t target, ResultWindow& window,
                                 std::atomic<bool>& stopped, const RunOptions& options);

}  // namespace quintavel

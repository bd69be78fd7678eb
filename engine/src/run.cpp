// A run from start to end: which searcher takes it, and what every run does around its search.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "quintavel/engine.h"
#include "reference/plain_searchers.h"
#include "trees/expression_trees.h"
#include "walk/walk.h"

namespace quintavel {

namespace {

// Which searcher takes a run. Every one gives exactly the lines and counts of the plain
// searchers (the tests hold each against them); they differ in speed and memory.
//
//   run      numbers  automatically     why
//   solving  3..9     ExpressionTrees   builds each distinct line once, from the expressions of
//                                       its two parts; the call count comes in closed form,
//                                       from the values of the numbers' subsets
//                                       (trees/call_count.cpp), or, where their tables would
//                                       be too large, from a walk that only counts
//                                       (walk/count.cpp)
//   sweep    3..9     Walking           the first expression met for each target is the one on
//                                       the first path in the searchers' order, which only a
//                                       walk over the paths keeps
//
// Asked for explicitly (RunOptions::Path, `quintavel-cli --path`), a searcher takes the run if
// it can, otherwise walking does: ExpressionTrees solves only, Plain takes everything.
SearchPath SolvePath(const Problem& problem, SearchPath asked) {
  switch (asked) {
    case SearchPath::Plain:
      return SearchPath::Plain;
    case SearchPath::Automatic:
    case SearchPath::ExpressionTrees:
      return SuitsExpressionTrees(problem) ? SearchPath::ExpressionTrees : SearchPath::Walking;
    case SearchPath::Walking:
      break;
  }
  return SearchPath::Walking;
}

SearchPath SweepPath(SearchPath asked) {
  return asked == SearchPath::Plain ? SearchPath::Plain : SearchPath::Walking;
}

}  // namespace

std::string_view PathName(SearchPath path) {
  switch (path) {
    case SearchPath::Automatic:
      return "automatic";
    case SearchPath::Plain:
      return "plain";
    case SearchPath::ExpressionTrees:
      return "expression-trees";
    case SearchPath::Walking:
      return "walking";
  }
  return "";
}

// The searches turn running out of memory into a result; what can still escape is memory for the
// tables a run makes before its search begins, and then nothing has been found yet.
SolveResult Solve(const Problem& problem, std::int32_t target, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  const SearchPath path = SolvePath(problem, options.Path);
  SolveResult result;
  try {
    switch (path) {
      case SearchPath::Plain:
        result = SolveReference(problem, target, window, stopped, options.Monitor);
        break;
      case SearchPath::ExpressionTrees:
        result = SolveExpressionTrees(problem, target, window, stopped, options);
        break;
      default:
        result = walk::SolveWalking(problem, target, window, stopped, options);
        break;
    }
  } catch (const std::bad_alloc&) {
    stopped.store(true);
    result = SolveResult{};
    result.OutOfMemory = true;
  }
  result.Path = path;
  return result;
}

SweepResult Sweep(const Problem& problem, std::int32_t low, std::int32_t high, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  const SearchPath path = SweepPath(options.Path);
  SweepResult result;
  try {
    if (path == SearchPath::Plain) {
      result = SweepReference(problem, low, high, window, stopped, options.Monitor);
    } else {
      result = walk::SweepWalking(problem, low, high, window, stopped, options);
    }
  } catch (const std::bad_alloc&) {
    stopped.store(true);
    result = SweepResult{};
    result.OutOfMemory = true;
  }
  result.Path = path;
  return result;
}

// Overrides keep the store they are handed, so the interface passes it by value.
void ResultWindow::TakeLines(
    std::shared_ptr<const LineStore> lines) {  // NOLINT(performance-unnecessary-value-param)
  std::string line;
  for (std::size_t k = 0; k < lines->Size(); ++k) {
    lines->Line(k, line);
    AddLine(line);
  }
}

std::pair<std::int32_t, std::int32_t> BoundRange(std::int32_t low, std::int32_t high) {
  low = std::max(low, std::int32_t{0});
  const std::int64_t top = std::min<std::int64_t>(std::int64_t{low} + kMaxRangeSpan,
                                                  std::numeric_limits<std::int32_t>::max());
  if (high > top) high = static_cast<std::int32_t>(top);
  return {low, high};
}

}  // namespace quintavel

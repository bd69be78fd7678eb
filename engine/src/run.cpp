// A run from start to end: which searcher takes it, and what every run does around its search.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "quintavel/engine.h"
#include "reference/plain_searchers.h"
#include "searchers.h"
#include "trees/expression_trees.h"
#include "walk/walk.h"

namespace quintavel {

namespace {

// The searchers. Every one gives exactly the lines and counts of the plain searchers (the tests
// hold each against them); they differ in speed and memory, and in the runs they can take.
//
//   searcher          solves     sweeps  automatic  why
//   plain             3..9       3..9    no         the definition written out, one call per
//                                                   step on the calling thread: the reference
//   expression-trees  3..9 with  no      solving    builds each distinct line once, from the
//                     some                          expressions of its two parts; the call count
//                     operation                     comes in closed form, from the values of the
//                                                   numbers' subsets (trees/call_count.cpp), or,
//                                                   where their tables would be too large, from a
//                                                   walk that only counts (walk/count.cpp)
//   walking           3..9       3..9    the rest   the first expression met for each target is
//                                                   the one on the first path in the searchers'
//                                                   order, which only a walk over the paths keeps
//
// Asked for explicitly (RunOptions::Path, `quintavel-cli --path`), a searcher takes the run if it
// can; otherwise the automatic choice does. So a sweep asked of the trees walks.
constexpr Searcher kSearchers[] = {
    {.path = SearchPath::Plain,
     .name = "plain",
     .suits = nullptr,
     .solve = SolveReference,
     .sweep = SweepReference,
     .automatic = false},
    {.path = SearchPath::ExpressionTrees,
     .name = "expression-trees",
     .suits = SuitsExpressionTrees,
     .solve = SolveExpressionTrees,
     .sweep = nullptr,
     .automatic = true},
    {.path = SearchPath::Walking,
     .name = "walking",
     .suits = nullptr,
     .solve = walk::SolveWalking,
     .sweep = walk::SweepWalking,
     .automatic = true},
};

const Searcher* Find(SearchPath path) {
  for (const Searcher& searcher : kSearchers) {
    if (searcher.path == path) return &searcher;
  }
  return nullptr;
}

}  // namespace

std::span<const Searcher> Searchers() {
  return kSearchers;
}

const Searcher& SolvingSearcher(const Problem& problem, SearchPath asked) {
  const Searcher* searcher = Find(asked);
  if (searcher != nullptr && searcher->Solves(problem)) return *searcher;
  for (const Searcher& automatic : kSearchers) {
    if (automatic.automatic && automatic.Solves(problem)) return automatic;
  }
  return kSearchers[std::size(kSearchers) - 1];  // not reached: walking takes every run
}

const Searcher& SweepingSearcher(SearchPath asked) {
  const Searcher* searcher = Find(asked);
  if (searcher != nullptr && searcher->Sweeps()) return *searcher;
  for (const Searcher& automatic : kSearchers) {
    if (automatic.automatic && automatic.Sweeps()) return automatic;
  }
  return kSearchers[std::size(kSearchers) - 1];  // not reached: walking takes every run
}

std::string_view PathName(SearchPath path) {
  if (path == SearchPath::Automatic) return "automatic";
  const Searcher* searcher = Find(path);
  return searcher != nullptr ? searcher->name : "";
}

std::optional<SearchPath> PathFromName(std::string_view name) {
  if (name == "auto" || name == PathName(SearchPath::Automatic)) return SearchPath::Automatic;
  for (const Searcher& searcher : kSearchers) {
    if (name == searcher.name) return searcher.path;
  }
  return std::nullopt;
}

std::string PathNameList() {
  std::string list = "auto";
  for (std::size_t k = 0; k < std::size(kSearchers); ++k) {
    list += k + 1 < std::size(kSearchers) ? ", " : " or ";
    list += kSearchers[k].name;
  }
  return list;
}

// The searches turn running out of memory into a result; what can still escape is memory for the
// tables a run makes before its search begins, and then nothing has been found yet.
SolveResult Solve(const Problem& problem, std::int32_t target, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  const Searcher& searcher = SolvingSearcher(problem, options.Path);
  SolveResult result;
  try {
    result = searcher.solve(problem, target, window, stopped, options);
  } catch (const std::bad_alloc&) {
    stopped.store(true);
    result = SolveResult{};
    result.OutOfMemory = true;
  }
  result.Path = searcher.path;
  return result;
}

SweepResult Sweep(const Problem& problem, std::int32_t low, std::int32_t high, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  const Searcher& searcher = SweepingSearcher(options.Path);
  SweepResult result;
  try {
    result = searcher.sweep(problem, low, high, window, stopped, options);
  } catch (const std::bad_alloc&) {
    // Nothing was searched: no target of the range is reached.
    stopped.store(true);
    result = SweepResult{};
    result.Remaining = std::max<std::int64_t>(std::int64_t{high} - low + 1, 0);
    result.OutOfMemory = true;
  }
  result.Path = searcher.path;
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

std::size_t LineStore::WriteText(std::size_t first, std::size_t last, char* buffer,
                                 std::size_t size, std::size_t& used, LineEnd end) const {
  const std::size_t endSize = end == LineEnd::CrLf ? 2 : 1;
  std::string line;
  used = 0;
  for (; first < last; ++first) {
    Line(first, line);
    if (size - used < line.size() + endSize) break;
    line.copy(buffer + used, line.size());
    used += line.size();
    if (end == LineEnd::CrLf) buffer[used++] = '\r';
    buffer[used++] = '\n';
  }
  return first;
}

std::pair<std::int32_t, std::int32_t> BoundRange(std::int32_t low, std::int32_t high) {
  low = std::max(low, std::int32_t{0});
  const std::int64_t top = std::min<std::int64_t>(std::int64_t{low} + kMaxRangeSpan,
                                                  std::numeric_limits<std::int32_t>::max());
  if (high > top) high = static_cast<std::int32_t>(top);
  return {low, high};
}

}  // namespace quintavel

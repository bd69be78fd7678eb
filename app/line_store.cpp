#include "line_store.h"

#include <algorithm>

#include "quintavel/engine.h"

namespace quintavel::app {
namespace {

// Appends the lines first..last-1 of `from` in one piece.
void CopyRun(const LineStore& from, std::size_t first, std::size_t last, LineStore& to) {
  if (first == last) return;
  const std::size_t begin = first == 0 ? 0 : from.Ends[first - 1];
  const std::size_t shift = to.Bytes.size() - begin;
  to.Bytes.append(from.Bytes, begin, from.Ends[last - 1] - begin);
  for (std::size_t k = first; k < last; ++k) to.Ends.push_back(from.Ends[k] + shift);
}

}  // namespace

MergeResult MergeLines(const LineStore& sorted, const LineStore& batch) {
  std::vector<std::string_view> fresh;
  fresh.reserve(batch.Size());
  for (std::size_t k = 0; k < batch.Size(); ++k) fresh.push_back(batch.Line(k));
  SortLines(fresh);

  auto store = std::make_shared<LineStore>();
  store->Bytes.reserve(sorted.Bytes.size() + batch.Bytes.size());
  store->Ends.reserve(sorted.Size() + batch.Size());
  MergeResult result;
  result.Positions.reserve(fresh.size());

  // Each new line finds its place by a galloping search from where the last one went, and the
  // old lines before it go over in one copy: a few lines merged into a long list cost little
  // more than copying its bytes, and a batch as long as the list costs linear time.
  const std::size_t size = sorted.Size();
  std::size_t old = 0;
  for (const std::string_view line : fresh) {
    std::size_t bound = 1;
    while (old + bound <= size && !LineLess(line, sorted.Line(old + bound - 1))) bound *= 2;
    std::size_t low = old + bound / 2;
    std::size_t high = std::min(old + bound, size);
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (LineLess(line, sorted.Line(middle))) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    CopyRun(sorted, old, low, *store);
    old = low;
    result.Positions.push_back(old);
    store->Append(line);
  }
  CopyRun(sorted, old, size, *store);
  result.Store = std::move(store);
  return result;
}

}  // namespace quintavel::app

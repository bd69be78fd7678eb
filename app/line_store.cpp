#include "line_store.h"

#include <algorithm>

#include "quintavel/engine.h"

namespace quintavel::app {

MergeResult MergeLines(const LineStore& sorted, const LineStore& batch) {
  std::vector<std::string_view> fresh;
  fresh.reserve(batch.Size());
  for (std::size_t k = 0; k < batch.Size(); ++k) fresh.push_back(batch.Line(k));
  std::sort(fresh.begin(), fresh.end(), LineLess);

  auto store = std::make_shared<LineStore>();
  store->Bytes.reserve(sorted.Bytes.size() + batch.Bytes.size());
  store->Ends.reserve(sorted.Size() + batch.Size());
  MergeResult result;
  result.Positions.reserve(fresh.size());

  std::size_t old = 0;
  for (const std::string_view line : fresh) {
    while (old < sorted.Size() && !LineLess(line, sorted.Line(old)))
      store->Append(sorted.Line(old++));
    result.Positions.push_back(old);
    store->Append(line);
  }
  // The untouched tail goes over in one copy.
  if (old < sorted.Size()) {
    const std::size_t begin = old == 0 ? 0 : sorted.Ends[old - 1];
    const std::size_t shift = store->Bytes.size() - begin;
    store->Bytes.append(sorted.Bytes, begin);
    for (; old < sorted.Size(); ++old) store->Ends.push_back(sorted.Ends[old] + shift);
  }
  result.Store = std::move(store);
  return result;
}

}  // namespace quintavel::app

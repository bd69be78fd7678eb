// The result lines, packed: one byte buffer and the end offset of every line. A sorted store is
// never changed once shared; new lines are merged into a fresh store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel::app {

// The lines that runs hand over one by one, gathered and merged here; a run that keeps its lines
// compactly hands over a store of its own instead, which the list shows as it is.
struct LineStore final : quintavel::LineStore {
  std::string Bytes;
  std::vector<std::size_t> Ends;

  std::size_t Size() const override { return Ends.size(); }
  void Line(std::size_t k, std::string& out) const override { out.assign(Line(k)); }
  bool Empty() const { return Ends.empty(); }
  std::string_view Line(std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : Ends[k - 1];
    return std::string_view(Bytes).substr(begin, Ends[k] - begin);
  }
  void Append(std::string_view line) {
    Bytes.append(line);
    Ends.push_back(Bytes.size());
  }
};

struct MergeResult {
  std::shared_ptr<const LineStore> Store;
  // For every new line, in the merged order: the row of the old store it was placed before.
  // Old row r moves to r + (number of positions <= r).
  std::vector<std::size_t> Positions;
};

// Sorts `batch` into the list order and merges it with the already sorted `sorted`, in time
// linear in both sizes (plus the batch's own sort).
MergeResult MergeLines(const LineStore& sorted, const LineStore& batch);

}  // namespace quintavel::app

// Blocks of line keys from a pool of large regions, and the splitting and sorting of keys in
// place through them: the storage under the trees' key runs.
#pragma once

#include <cstddef>
#include <memory>

#include "lines/line_keys.h"

namespace quintavel {

// Blocks of keys carved from large regions straight from the system, and used again once given
// back: what a run's keys take does not depend on the habits of the heap. Any thread may take
// and give blocks; the regions go back to the system with the pool.
class KeyBlockPool {
 public:
  static constexpr int kBlockShift = 9;
  static constexpr std::size_t kBlockKeys = std::size_t{1} << kBlockShift;  // 512

  KeyBlockPool();
  ~KeyBlockPool();
  KeyBlockPool(const KeyBlockPool&) = delete;
  KeyBlockPool& operator=(const KeyBlockPool&) = delete;

  // Throws std::bad_alloc when the run's memory budget has no room for another region.
  LineKey* Take();
  void Give(LineKey* block);

 private:
  struct Regions;
  std::unique_ptr<Regions> regions_;
};

// Keys in blocks of a pool, by their place: key i is blocks[i / 512][i % 512].
//
// Splits the keys at places [begin, end), which share their first `depth` tokens, by the first
// token in which they differ: afterwards the keys of each of its values stand together, in the
// order of the values, and `ends[v]` is where those of value v end. Returns the token, or -1 when
// the keys are all equal. A large part is split through spare blocks of `pool`, by exchanging
// the blocks wholly inside it for others; without `pool`, or when it has none to spare, the keys
// are swapped in place. Places outside [begin, end) keep their keys.
int SplitKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool,
              std::size_t (&ends)[16]);
// Parts of a bucket up to this many keys are sorted whole; larger ones are split by a token
// first, so that reading a line never sorts more than this many keys at once.
inline constexpr std::size_t kSortWhole = 16384;

// Sorts the keys at places [begin, end), which share their first `depth` tokens, likewise.
void SortKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool);

}  // namespace quintavel

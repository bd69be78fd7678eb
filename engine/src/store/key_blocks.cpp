#include "store/key_blocks.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "quintavel/region.h"

namespace quintavel {

struct KeyBlockPool::Regions {
  static constexpr std::size_t kRegionBlocks = 256;  // 2 MB
  // Blocks held back for when the budget has no room for a region: sorting a run that stopped
  // for want of memory needs a block more before it gives any back.
  static constexpr std::size_t kReserveBlocks = 4;

  std::mutex mutex;
  // Each a huge page where the system has them: a run of nine numbers fills thousands of
  // regions, and a fault for each small page of them cost more than writing the keys.
  std::vector<ZeroedRegion> regions;
  std::vector<LineKey*> free;
  std::size_t carved = kRegionBlocks;  // blocks taken from the last region
  Pages reserve{kReserveBlocks * kBlockKeys * sizeof(LineKey)};
  std::size_t reserveUsed = 0;
};

KeyBlockPool::KeyBlockPool() : regions_(new Regions) {}
KeyBlockPool::~KeyBlockPool() = default;

LineKey* KeyBlockPool::Take() {
  Regions& r = *regions_;
  std::lock_guard lock(r.mutex);
  if (!r.free.empty()) {
    LineKey* block = r.free.back();
    r.free.pop_back();
    return block;
  }
  if (r.carved == Regions::kRegionBlocks) {
    try {
      // Room to list every block as free, so that giving back never allocates: the free list
      // is empty whenever a region is carved, and its size says nothing of the blocks out.
      r.free.reserve((r.regions.size() + 1) * Regions::kRegionBlocks + Regions::kReserveBlocks);
      r.regions.emplace_back(Regions::kRegionBlocks * kBlockKeys * sizeof(LineKey));
    } catch (const std::bad_alloc&) {
      if (r.reserveUsed == Regions::kReserveBlocks) throw;
      return static_cast<LineKey*>(r.reserve.Data()) + kBlockKeys * r.reserveUsed++;
    }
    r.carved = 0;
  }
  return static_cast<LineKey*>(r.regions.back().Data()) + kBlockKeys * r.carved++;
}

void KeyBlockPool::Give(LineKey* block) {
  Regions& r = *regions_;
  std::lock_guard lock(r.mutex);
  r.free.push_back(block);
}

namespace {

constexpr int kBlockShift = KeyBlockPool::kBlockShift;
constexpr std::size_t kBlockKeys = KeyBlockPool::kBlockKeys;
constexpr std::size_t kBlockMask = kBlockKeys - 1;

// The keys of a bucket by their place in it, through its blocks: every block but the last is
// full, so key i is in block i / 512. Sorting through it needs no copy of the bucket.
class KeyIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = LineKey;
  using difference_type = std::ptrdiff_t;
  using pointer = LineKey*;
  using reference = LineKey&;

  KeyIterator() = default;
  KeyIterator(LineKey* const* blocks, std::size_t at) : blocks_(blocks), at_(at) {}

  reference operator*() const { return blocks_[at_ >> kBlockShift][at_ & kBlockMask]; }
  pointer operator->() const { return &**this; }
  reference operator[](difference_type n) const { return *(*this + n); }

  KeyIterator& operator++() {
    ++at_;
    return *this;
  }
  KeyIterator& operator--() {
    --at_;
    return *this;
  }
  KeyIterator operator++(int) {
    KeyIterator was = *this;
    ++at_;
    return was;
  }
  KeyIterator operator--(int) {
    KeyIterator was = *this;
    --at_;
    return was;
  }
  KeyIterator& operator+=(difference_type n) {
    at_ += static_cast<std::size_t>(n);
    return *this;
  }
  KeyIterator& operator-=(difference_type n) {
    at_ -= static_cast<std::size_t>(n);
    return *this;
  }
  friend KeyIterator operator+(KeyIterator i, difference_type n) { return i += n; }
  friend KeyIterator operator+(difference_type n, KeyIterator i) { return i += n; }
  friend KeyIterator operator-(KeyIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const KeyIterator& a, const KeyIterator& b) {
    return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
  }
  friend bool operator==(const KeyIterator& a, const KeyIterator& b) { return a.at_ == b.at_; }
  friend auto operator<=>(const KeyIterator& a, const KeyIterator& b) { return a.at_ <=> b.at_; }

 private:
  LineKey* const* blocks_ = nullptr;
  std::size_t at_ = 0;
};

// Calls `visit` with each key of the places [begin, end), a block at a time. The blocks are
// spread over the pool's regions: the next one is asked of memory while one is read.
template <class Visit>
void EachKey(LineKey* const* blocks, std::size_t begin, std::size_t end, const Visit& visit) {
  while (begin < end) {
    const LineKey* block = blocks[begin >> kBlockShift];
    const std::size_t stop = std::min(end, (begin | kBlockMask) + 1);
    const LineKey* next = stop < end ? blocks[stop >> kBlockShift] : block;
    for (std::size_t k = begin & kBlockMask, e = k + (stop - begin); k < e; ++k) {
      if ((k & 3) == 0) __builtin_prefetch(next + k);
      visit(block[k]);
    }
    begin = stop;
  }
}

// The first token in which two keys differ, from the bits in which they do.
int FirstDifference(std::uint64_t high, std::uint64_t low) {
  return high != 0 ? std::countl_zero(high) / 4 : 16 + std::countl_zero(low) / 4;
}

// SplitKeys without spare blocks: the keys are counted by value first, and then each is swapped
// straight to where its value's keys go.
int SplitInPlace(LineKey* const* blocks, std::size_t begin, std::size_t end, int depth,
                 std::size_t (&ends)[16]) {
  // Four counts for each value, so that runs of equal values do not wait on one another.
  std::size_t counts[4][16] = {};
  std::size_t n = 0;
  const LineKey first = blocks[begin >> kBlockShift][begin & kBlockMask];
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  EachKey(blocks, begin, end, [&](const LineKey& key) {
    ++counts[n++ & 3][key.Token(depth)];
    high |= key.high ^ first.high;
    low |= key.low ^ first.low;
  });
  if ((high | low) == 0) return -1;
  // Many keys share long runs of tokens ("((((" and the like): those are passed over at once.
  const int token = FirstDifference(high, low);
  if (token != depth) {
    std::fill(&counts[0][0], &counts[0][0] + 64, 0);
    EachKey(blocks, begin, end, [&](const LineKey& key) { ++counts[n++ & 3][key.Token(token)]; });
  }
  std::size_t next[16];
  for (std::size_t v = 0, at = begin; v < 16; ++v) {
    next[v] = at;
    at += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    ends[v] = at;
  }
  const auto place = [blocks](std::size_t at) -> LineKey& {
    return blocks[at >> kBlockShift][at & kBlockMask];
  };
  for (unsigned v = 0; v < 16; ++v) {
    while (next[v] < ends[v]) {
      // The key at the next free place of value v goes where its own value's keys go, and
      // the key it displaces likewise, until one of value v comes back.
      LineKey key = place(next[v]);
      for (unsigned t; (t = key.Token(token)) != v;) std::swap(key, place(next[t]++));
      place(next[v]++) = key;
    }
  }
  return token;
}

// Parts from this many keys on are split through spare blocks; the swaps of SplitInPlace, one
// after another and each to a place that depends on the last, cost more than the spare blocks
// once a part no longer fits in the processor's caches.
constexpr std::size_t kGatherFrom = std::size_t{1} << 16;
// 16 blocks to gather each value's keys in, one for a full block when every place is taken,
// and one for each place where one value's keys end and the next one's begin.
constexpr std::size_t kSpareBlocks = 32;

// Splits [begin, end) by `token`, each value's keys gathered in a block of its own; a full one
// takes the place of a block whose keys have all been gathered, so that each key is read and
// written once, in order. Then each value's full blocks are put, by their pointers, in the
// places wholly inside its range, and the rest of its keys copied to where its range begins and
// ends inside a block. `high` and `low` get the bits in which the keys differ from the first
// one. False when the spare blocks or the bookkeeping cannot be had; nothing has moved then.
bool SplitThroughBlocks(LineKey** blocks, std::size_t begin, std::size_t end, int token,
                        KeyBlockPool& pool, std::size_t (&ends)[16], std::uint64_t& high,
                        std::uint64_t& low) {
  // Step 1. The spare blocks and the bookkeeping, before anything moves. The places wholly
  // inside the part are `whole` blocks from block `first`; those before and after them share
  // their blocks with other parts.
  const std::size_t first = (begin + kBlockMask) >> kBlockShift;
  const std::size_t whole = (end >> kBlockShift) - first;
  std::vector<std::uint8_t> owner;  // the value whose keys each written place holds
  std::vector<LineKey*> placed;
  LineKey* spare[kSpareBlocks];
  std::size_t taken = 0;
  try {
    owner.resize(whole);
    placed.resize(whole);
    for (; taken < kSpareBlocks; ++taken) spare[taken] = pool.Take();
  } catch (const std::bad_alloc&) {
    for (std::size_t k = 0; k < taken; ++k) pool.Give(spare[k]);
    return false;
  }

  // Step 2. Every key of the whole places, in order, into the gather block of its value; a full
  // gather block takes the place of a block whose keys have all been read.
  LineKey* gather[16];
  std::copy(spare, spare + 16, gather);
  std::size_t filled[16] = {};
  std::size_t written = 0;
  // A full block when every place is written: the keys before and after the whole places can
  // fill one more than they free.
  LineKey* overflow = nullptr;
  unsigned overflowValue = 0;
  const LineKey firstKey = blocks[begin >> kBlockShift][begin & kBlockMask];
  high = 0;
  low = 0;
  const auto put = [&](const LineKey key) {
    high |= key.high ^ firstKey.high;
    low |= key.low ^ firstKey.low;
    const unsigned v = key.Token(token);
    gather[v][filled[v]++] = key;
    if (filled[v] < kBlockKeys) return;
    filled[v] = 0;
    if (written < whole) {
      // No more keys are gathered than read: the keys of this place are all gathered.
      std::swap(blocks[first + written], gather[v]);
      owner[written++] = static_cast<std::uint8_t>(v);
    } else {
      overflow = gather[v];
      overflowValue = v;
      gather[v] = spare[16];
    }
  };
  for (std::size_t b = 0; b < whole; ++b) {
    const LineKey* block = blocks[first + b];
    const LineKey* next = b + 1 < whole ? blocks[first + b + 1] : block;
    for (std::size_t k = 0; k < kBlockKeys; k += 4) {
      __builtin_prefetch(next + k);
      put(block[k]);
      put(block[k + 1]);
      put(block[k + 2]);
      put(block[k + 3]);
    }
  }
  // Step 3. The keys of the places before and after the whole ones, copied out first since
  // their blocks stay, then gathered as well.
  LineKey outside[2 * kBlockKeys];
  std::size_t outsideCount = 0;
  const auto keep = [&](const LineKey& key) { outside[outsideCount++] = key; };
  EachKey(blocks, begin, first << kBlockShift, keep);
  EachKey(blocks, (first + whole) << kBlockShift, end, keep);
  for (std::size_t k = 0; k < outsideCount; ++k) put(outside[k]);

  // Step 4. The range of each value: its count of keys, where it ends, and the places wholly
  // inside it.
  std::size_t count[16];
  std::copy(filled, filled + 16, count);
  for (std::size_t j = 0; j < written; ++j) count[owner[j]] += kBlockKeys;
  if (overflow != nullptr) count[overflowValue] += kBlockKeys;
  std::size_t nextPlace[16];
  std::size_t endPlace[16];
  for (std::size_t v = 0, at = begin; v < 16; ++v) {
    nextPlace[v] = (at + kBlockMask) >> kBlockShift;
    at += count[v];
    ends[v] = at;
    endPlace[v] = std::max(nextPlace[v], at >> kBlockShift);
  }
  // Step 5. Each value's full blocks, by their pointers, into the places wholly inside its range.
  // A value has at least as many full blocks as places wholly inside its range, and at most one
  // more: its range holds fewer than two blocks' keys outside them.
  LineKey* extra[16] = {};
  const auto place = [&](LineKey* block, unsigned v) {
    if (nextPlace[v] < endPlace[v]) {
      placed[nextPlace[v]++ - first] = block;
    } else {
      extra[v] = block;
    }
  };
  for (std::size_t j = 0; j < written; ++j) place(blocks[first + j], owner[j]);
  if (overflow != nullptr) place(overflow, overflowValue);
  for (std::size_t j = written; j < whole; ++j) pool.Give(blocks[first + j]);
  // Where two values' ranges meet inside a block: a fresh one; at most 15 of them.
  std::size_t fresh = 17;
  for (LineKey*& block : placed) {
    if (block == nullptr) block = spare[fresh++];
  }
  std::copy(placed.begin(), placed.end(), blocks + first);
  for (std::size_t k = fresh; k < kSpareBlocks; ++k) pool.Give(spare[k]);
  if (overflow == nullptr) pool.Give(spare[16]);

  // Step 6. The rest of each value's keys, from its extra full block and its gather block, to
  // where its range begins and ends inside a block; the blocks emptied go back to the pool.
  for (std::size_t v = 0, at = begin; v < 16; at = ends[v++]) {
    // The places of the value outside its whole blocks: [at, lowEnd) and [highBegin, ends[v]).
    std::size_t lowEnd = ends[v];
    std::size_t highBegin = ends[v];
    if ((at + kBlockMask) >> kBlockShift < ends[v] >> kBlockShift) {
      lowEnd = ((at + kBlockMask) >> kBlockShift) << kBlockShift;
      highBegin = (ends[v] >> kBlockShift) << kBlockShift;
    }
    const LineKey* from = extra[v] != nullptr ? extra[v] : gather[v];
    std::size_t left = extra[v] != nullptr ? kBlockKeys : filled[v];
    const auto fill = [&](std::size_t to, std::size_t stop) {
      for (; to < stop; ++to) {
        if (left == 0) {
          from = gather[v];
          left = filled[v];
        }
        blocks[to >> kBlockShift][to & kBlockMask] = *from++;
        --left;
      }
    };
    fill(at, lowEnd);
    fill(highBegin, ends[v]);
    if (extra[v] != nullptr) pool.Give(extra[v]);
    pool.Give(gather[v]);
  }
  return true;
}

}  // namespace

int SplitKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool,
              std::size_t (&ends)[16]) {
  if (pool != nullptr && end - begin >= kGatherFrom) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    if (SplitThroughBlocks(blocks, begin, end, depth, *pool, ends, high, low)) {
      if ((high | low) == 0) return -1;
      const int token = FirstDifference(high, low);
      if (token == depth || SplitThroughBlocks(blocks, begin, end, token, *pool, ends, high, low)) {
        return token;
      }
    }
  }
  return SplitInPlace(blocks, begin, end, depth, ends);
}

namespace {

// Calls `f(keys, count)` for the keys at places [begin, end), a block's share at a time.
template <class Span>
void ForEachSpan(LineKey* const* blocks, std::size_t begin, std::size_t end, const Span& f) {
  while (begin < end) {
    const std::size_t count = std::min(end - begin, kBlockKeys - (begin & kBlockMask));
    f(blocks[begin >> kBlockShift] + (begin & kBlockMask), count);
    begin += count;
  }
}

// The eight bits of tokens t and t + 1 of a key (t from 0 to 31; 0 past the end of the line).
unsigned TokenPair(const LineKey& key, int t) {
  if (t < 15) return static_cast<unsigned>(key.high >> (56 - 4 * t)) & 0xff;
  if (t == 15) return static_cast<unsigned>(((key.high & 15) << 4) | (key.low >> 60));
  if (t < 31) return static_cast<unsigned>(key.low >> (56 - 4 * (t - 16))) & 0xff;
  return static_cast<unsigned>(key.low & 15) << 4;
}

// Up to this many keys side by side are sorted by comparing them.
constexpr std::size_t kCompareUpTo = 48;

// Sorts `count` keys side by side, with room for as many in `spare`: by the first two tokens in
// which they differ, counted into 256 runs, and each run likewise, until a run is small enough
// to compare. Each pass reads the keys three times in order, where comparing them costs a dozen
// steps a key that depend on each other.
void SortSideBySide(LineKey* keys, std::size_t count, LineKey* spare) {
  if (count <= kCompareUpTo) {
    std::sort(keys, keys + count);
    return;
  }
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t k = 1; k < count; ++k) {
    high |= keys[k].high ^ keys[0].high;
    low |= keys[k].low ^ keys[0].low;
  }
  if ((high | low) == 0) return;
  const int token = FirstDifference(high, low);
  std::size_t starts[257] = {};
  for (std::size_t k = 0; k < count; ++k) ++starts[TokenPair(keys[k], token) + 1];
  for (std::size_t v = 0; v < 256; ++v) starts[v + 1] += starts[v];
  std::size_t next[256];
  std::copy(starts, starts + 256, next);
  for (std::size_t k = 0; k < count; ++k) spare[next[TokenPair(keys[k], token)]++] = keys[k];
  std::copy(spare, spare + count, keys);
  for (std::size_t v = 0; v < 256; ++v) {
    SortSideBySide(keys + starts[v], starts[v + 1] - starts[v], spare + starts[v]);
  }
}

// Sorts at most kSortWhole keys. Keys side by side sort several times as fast as through the
// blocks, so those of several blocks are sorted in a copy of this thread's, when it can be had.
void SortWhole(LineKey** blocks, std::size_t begin, std::size_t end) {
  if (end - begin < 2) return;
  thread_local std::unique_ptr<LineKey[]> copy;
  if (copy == nullptr) copy.reset(new (std::nothrow) LineKey[2 * kSortWhole]);
  if (copy == nullptr) {
    std::sort(KeyIterator(blocks, begin), KeyIterator(blocks, end));
    return;
  }
  LineKey* const spare = copy.get() + kSortWhole;
  if ((begin >> kBlockShift) == ((end - 1) >> kBlockShift)) {
    SortSideBySide(blocks[begin >> kBlockShift] + (begin & kBlockMask), end - begin, spare);
    return;
  }
  LineKey* at = copy.get();
  ForEachSpan(blocks, begin, end, [&](const LineKey* keys, std::size_t count) {
    at = std::copy(keys, keys + count, at);
  });
  SortSideBySide(copy.get(), end - begin, spare);
  const LineKey* from = copy.get();
  ForEachSpan(blocks, begin, end, [&](LineKey* keys, std::size_t count) {
    std::copy(from, from + count, keys);
    from += count;
  });
}

}  // namespace

void SortKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool) {
  if (end - begin <= kSortWhole) {
    SortWhole(blocks, begin, end);
    return;
  }
  std::size_t ends[16];
  const int token = SplitKeys(blocks, begin, end, depth, pool, ends);
  if (token < 0) return;
  for (std::size_t v = 0, from = begin; v < 16; from = ends[v++]) {
    SortKeys(blocks, from, ends[v], token + 1, pool);
  }
}

}  // namespace quintavel

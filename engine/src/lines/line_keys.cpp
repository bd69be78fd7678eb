#include "lines/line_keys.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <queue>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "lines/line_text.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quintavel {
namespace {

constexpr std::uint8_t kEnd = 0;
constexpr std::uint8_t kOpen = LineKeyCodec::kOpen;
constexpr std::uint8_t kClose = LineKeyCodec::kClose;

// Runs `work` on this thread and up to threads - 1 more, and waits for all; when the system gives
// no more threads, fewer do the same work.
template <class Work>
void OnThreads(int threads, const Work& work) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

// Zeroed memory straight from the system, of which the front and the tail can be given back while
// the rest stays where it is.
class Pages {
 public:
  Pages() = default;
  explicit Pages(std::size_t bytes) : bytes_(RoundUp(std::max<std::size_t>(bytes, 1))) {
#if defined(__linux__)
    if (!MemoryAvailable(bytes_)) throw std::bad_alloc();
    void* data = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(data);
#else
    data_ = static_cast<char*>(std::calloc(bytes_, 1));
    if (data_ == nullptr) throw std::bad_alloc();
#endif
  }
  ~Pages() {
    Free();
  }
  Pages(Pages&& other) noexcept {
    Swap(other);
  }
  Pages& operator=(Pages&& other) noexcept {
    Pages(std::move(other)).Swap(*this);
    return *this;
  }

  void* Data() const {
    return data_;
  }

  // Gives back everything from byte `from` on.
  void KeepFront(std::size_t from) {
#if defined(__linux__)
    from = RoundUp(from);
    if (from < bytes_) {
      munmap(data_ + from, bytes_ - from);
      bytes_ = from;
    }
#else
    (void)from;
#endif
  }

  // Gives back the whole pages before byte `upTo`; the rest stays where it is.
  void DropFront(std::size_t upTo) {
#if defined(__linux__)
    upTo = std::min(upTo / Page() * Page(), bytes_);
    if (upTo > dropped_) {
      munmap(data_ + dropped_, upTo - dropped_);
      dropped_ = upTo;
    }
#else
    (void)upTo;
#endif
  }

 private:
  static std::size_t Page() {
#if defined(__linux__)
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
    return page;
#else
    return 4096;
#endif
  }
  static std::size_t RoundUp(std::size_t bytes) {
    return (bytes + Page() - 1) / Page() * Page();
  }

  void Free() {
    if (data_ == nullptr) return;
#if defined(__linux__)
    if (bytes_ > dropped_) munmap(data_ + dropped_, bytes_ - dropped_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
  }
  void Swap(Pages& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(dropped_, other.dropped_);
  }

  char* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

// The keys of a run in ascending order, in blocks of 256 KB: small, so that a run that stopped
// for want of memory still finds room for the first ones while the set gives its memory back.
class KeyStore final : public LineStore {
 public:
  static constexpr int kBlockBits = 14;
  static constexpr std::size_t kBlockKeys = std::size_t{1} << kBlockBits;

  explicit KeyStore(const LineKeyCodec& codec) : codec_(codec) {}

  std::size_t Size() const override { return size_; }
  void Line(std::size_t k, std::string& out) const override {
    codec_.Decode(Block(k >> kBlockBits)[k & (kBlockKeys - 1)], out);
  }

  void Append(const LineKey& key) {
    if ((size_ & (kBlockKeys - 1)) == 0) {
      Pages block(kBlockKeys * sizeof(LineKey));
      blocks_.push_back(std::move(block));
    }
    Block(size_ >> kBlockBits)[size_ & (kBlockKeys - 1)] = key;
    ++size_;
  }

 private:
  LineKey* Block(std::size_t b) const { return static_cast<LineKey*>(blocks_[b].Data()); }

  LineKeyCodec codec_;
  std::vector<Pages> blocks_;
  std::size_t size_ = 0;
};

}  // namespace

LineKeyCodec::LineKeyCodec(const Problem& problem, std::int32_t target) {
  char prefix[32];
  prefix_.assign(prefix, static_cast<std::size_t>(WriteTargetPart(prefix, target, false)));
  std::vector<std::pair<std::string, std::int32_t>> numbers;
  for (int k = 0; k < problem.NumberCount; ++k) {
    const std::int32_t value = problem.Numbers[static_cast<std::size_t>(k)];
    std::string text = std::to_string(value);
    if (std::find(numbers.begin(), numbers.end(), std::pair{text, value}) == numbers.end()) {
      numbers.emplace_back(std::move(text), value);
    }
  }
  std::sort(numbers.begin(), numbers.end());  // by text: the order of their bytes
  for (const auto& [text, value] : numbers) {
    const auto code = static_cast<std::uint8_t>(kFirstNumber + distinct_);
    texts_[code] = text;
    values_[static_cast<std::size_t>(distinct_)] = value;
    codes_[static_cast<std::size_t>(distinct_++)] = code;
  }
}

LineKey LineKeyCodec::Encode(std::string_view line) const {
  if (!line.starts_with(prefix_)) throw std::logic_error("a line of another target");
  KeyWriter key;
  const auto put = [&](std::uint8_t code) {
    if (key.Tokens() == 32) throw std::logic_error("a line of more than 32 tokens");
    key.Put(code);
  };
  const char* at = line.data() + prefix_.size();
  const char* const end = line.data() + line.size();
  while (at < end) {
    switch (*at) {
      case '(':
        put(kOpen);
        ++at;
        break;
      case ')':
        put(kClose);
        ++at;
        break;
      case ' ':
        if (end - at < 3) throw std::logic_error("a line that ends in an operator");
        put(OperatorCode(at[1]));
        at += 3;
        break;
      default: {
        const bool negative = *at == '-';
        const char* digit = at + (negative ? 1 : 0);
        std::int64_t value = 0;
        for (; digit < end && *digit >= '0' && *digit <= '9'; ++digit)
          value = value * 10 + (*digit - '0');
        if (digit == at + (negative ? 1 : 0))
          throw std::logic_error("an unknown character in a line");
        at = digit;
        if (negative) value = -value;
        int k = 0;
        while (k < distinct_ && values_[static_cast<std::size_t>(k)] != value) ++k;
        if (k == distinct_)
          throw std::logic_error("a line with a number that is no starting number");
        put(codes_[static_cast<std::size_t>(k)]);
      }
    }
  }
  return key.Key();
}

void LineKeyCodec::Decode(const LineKey& key, std::string& out) const {
  out = prefix_;
  for (int t = 0; t < 32; ++t) {
    const unsigned code = key.Token(t);
    if (code == kEnd) break;
    out += texts_[code];
  }
}

struct alignas(64) LineKeySet::Shard {
  SpinLock lock;
  Pages pages;
  LineKey* slots = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;

  // The home of a key among `count` slots, from the hash bits that did not pick the shard.
  static std::size_t Home(std::uint64_t hash, std::size_t count) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash << kShardBits) * count) >>
                                    64);
  }

  static void Place(LineKey* slots, std::size_t count, const LineKey& key, std::uint64_t hash) {
    std::size_t k = Home(hash, count);
    while (!slots[k].Empty()) k = k + 1 == count ? 0 : k + 1;
    slots[k] = key;
  }

  // The new slots are had before anything changes: when they cannot be had, the shard stays
  // as it was.
  void Grow() {
    const std::size_t count = capacity < 1024 ? 1024 : capacity / 2 * 3;
    Pages more(count * sizeof(LineKey));
    auto* to = static_cast<LineKey*>(more.Data());
    for (std::size_t k = 0; k < capacity; ++k) {
      if (!slots[k].Empty()) Place(to, count, slots[k], Hash(slots[k]));
    }
    pages = std::move(more);
    slots = to;
    capacity = count;
  }

  void Insert(const LineKey& key, std::uint64_t hash) {
    if ((size + 1) * 5 > capacity * 4) Grow();  // at most four slots in five taken
    for (std::size_t k = Home(hash, capacity);; k = k + 1 == capacity ? 0 : k + 1) {
      if (slots[k].Empty()) {
        slots[k] = key;
        ++size;
        return;
      }
      if (slots[k] == key) return;
    }
  }

  // Moves the keys to the front in ascending order and gives back the rest.
  void Compact() {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < capacity; ++k) {
      if (!slots[k].Empty()) slots[kept++] = slots[k];
    }
    std::sort(slots, slots + kept);
    pages.KeepFront(kept * sizeof(LineKey));
    capacity = kept;
  }
};

LineKeySet::LineKeySet() : shards_(new Shard[kShards]) {}
LineKeySet::~LineKeySet() = default;

void LineKeySet::Insert(const LineKey* keys, std::size_t count) {
  constexpr std::size_t kChunk = 2048;
  std::uint64_t hashes[kChunk];
  for (std::size_t first = 0; first < count; first += kChunk) {
    const std::size_t n = std::min(kChunk, count - first);
    for (std::size_t k = 0; k < n; ++k) hashes[k] = Hash(keys[first + k]);
    Insert(keys + first, hashes, n);
  }
}

void LineKeySet::Insert(const LineKey* keys, const std::uint64_t* hashes, std::size_t n) {
  constexpr std::size_t kChunk = 2048;
  struct Entry {
    LineKey key;
    std::uint64_t hash;
  };
  Entry sorted[kChunk];
  for (std::size_t first = 0; first < n; first += kChunk) {
    const std::size_t count = std::min(kChunk, n - first);
    // Sorted by shard, so that each shard's lock is taken once for its keys.
    std::uint32_t start[kShards + 1] = {};
    for (std::size_t k = first; k < first + count; ++k) {
      ++start[(hashes[k] >> (64 - kShardBits)) + 1];
    }
    for (std::size_t s = 0; s < kShards; ++s) start[s + 1] += start[s];
    std::uint32_t at[kShards];
    std::copy(start, start + kShards, at);
    for (std::size_t k = first; k < first + count; ++k) {
      sorted[at[hashes[k] >> (64 - kShardBits)]++] = {keys[k], hashes[k]};
    }
    for (std::size_t s = 0; s < kShards; ++s) {
      if (start[s] == start[s + 1]) continue;
      Shard& shard = shards_[s];
      std::lock_guard lock(shard.lock);
      // The slots asked of memory first, so that the look-ups overlap.
      if ((shard.size + (start[s + 1] - start[s])) * 5 <= shard.capacity * 4) {
        for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) {
          __builtin_prefetch(shard.slots + Shard::Home(sorted[k].hash, shard.capacity));
        }
      }
      for (std::uint32_t k = start[s]; k < start[s + 1]; ++k) {
        shard.Insert(sorted[k].key, sorted[k].hash);
      }
    }
  }
}

std::shared_ptr<const LineStore> LineKeySet::TakeSorted(const LineKeyCodec& codec,
                                                        bool& outOfMemory) {
  // Each shard sorted in place, on every core.
  {
    std::atomic<std::size_t> next{0};
    const auto compact = [&] {
      for (std::size_t s; (s = next.fetch_add(1)) < kShards;) shards_[s].Compact();
    };
    OnThreads(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)), compact);
  }
  // Then merged. The shards give back their memory as it is read, so that the keys are held
  // about once.
  auto store = std::make_shared<KeyStore>(codec);
  struct Head {
    LineKey key;
    std::size_t shard;
    bool operator>(const Head& other) const { return other.key < key; }
  };
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  std::vector<std::size_t> read(kShards, 0);
  for (std::size_t s = 0; s < kShards; ++s) {
    if (shards_[s].capacity > 0) heads.push({shards_[s].slots[0], s});
  }
  constexpr std::size_t kGiveBack = (std::size_t{256} << 10) / sizeof(LineKey);
  try {
    while (!heads.empty()) {
      const Head head = heads.top();
      store->Append(head.key);
      heads.pop();
      Shard& shard = shards_[head.shard];
      const std::size_t k = ++read[head.shard];
      if (k % kGiveBack == 0) shard.pages.DropFront(k * sizeof(LineKey));
      if (k < shard.capacity) heads.push({shard.slots[k], head.shard});
    }
  } catch (const std::bad_alloc&) {
    // The lines up to here stay, in order; those after them are lost.
    outOfMemory = true;
  }
  for (std::size_t s = 0; s < kShards; ++s) {
    Shard& shard = shards_[s];
    shard.pages = Pages();
    shard.slots = nullptr;
    shard.capacity = 0;
    shard.size = 0;
  }
  return store;
}

struct KeyBlockPool::Regions {
  static constexpr std::size_t kRegionBlocks = 256;  // 2 MB
  // Blocks held back for when the budget has no room for a region: sorting a run that stopped
  // for want of memory needs a block more before it gives any back.
  static constexpr std::size_t kReserveBlocks = 4;

  std::mutex mutex;
  std::vector<Pages> regions;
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

constexpr int kBlockShift = 9;
static_assert(std::size_t{1} << kBlockShift == KeyBlockPool::kBlockKeys);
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

// Parts of a bucket up to this many keys are sorted whole; larger ones are split by a token
// first, so that reading a line never sorts more than this many keys at once.
constexpr std::size_t kSortWhole = 16384;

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
  // The places wholly inside the part, `whole` blocks from block `first`; those before and
  // after them share their blocks with other parts.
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
  LineKey outside[2 * kBlockKeys];
  std::size_t outsideCount = 0;
  const auto keep = [&](const LineKey& key) { outside[outsideCount++] = key; };
  EachKey(blocks, begin, first << kBlockShift, keep);
  EachKey(blocks, (first + whole) << kBlockShift, end, keep);
  for (std::size_t k = 0; k < outsideCount; ++k) put(outside[k]);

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

void SortKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool) {
  if (end - begin <= kSortWhole) {
    if (end - begin < 2) return;
    if ((begin >> kBlockShift) == ((end - 1) >> kBlockShift)) {
      LineKey* block = blocks[begin >> kBlockShift];
      std::sort(block + (begin & kBlockMask), block + ((end - 1) & kBlockMask) + 1);
    } else {
      std::sort(KeyIterator(blocks, begin), KeyIterator(blocks, end));
    }
    return;
  }
  std::size_t ends[16];
  const int token = SplitKeys(blocks, begin, end, depth, pool, ends);
  if (token < 0) return;
  for (std::size_t v = 0, from = begin; v < 16; from = ends[v++]) {
    SortKeys(blocks, from, ends[v], token + 1, pool);
  }
}

namespace {

// The keys of a run in their blocks as the writers left them, bucket by bucket; each bucket is
// sorted the first time one of its lines is read, a part of it at a time: a part too large to
// sort at once is split by a token, and only the part that holds the line is looked at further.
class LazyStore final : public LineStore {
 public:
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t parts = 0;  // where its 16 parts are when it is split, else 0
    std::uint8_t depth = 0;   // its keys share the tokens before this one
    bool sorted = false;
  };
  struct Bucket {
    std::vector<LineKey*> blocks;  // every one full but the last
    std::size_t size = 0;
    // Set once every key of the bucket is in place; from then on the bucket is only read, and
    // without the lock.
    std::atomic<bool> sorted{false};
    // Under the lock, until the bucket is sorted: its parts, the whole bucket first, and how
    // many of its keys are in parts not sorted yet.
    std::mutex mutex;
    std::vector<Part> parts;
    std::size_t unsorted = 0;
  };

  LazyStore(const LineKeyCodec& codec, std::shared_ptr<KeyBlockPool> pool, std::size_t buckets)
      : codec_(codec),
        pool_(std::move(pool)),
        buckets_(new Bucket[buckets]),
        bucketCount_(buckets),
        ends_(buckets, 0) {}
  ~LazyStore() override {
    for (std::size_t b = 0; b < bucketCount_; ++b) {
      for (LineKey* block : buckets_[b].blocks) pool_->Give(block);
    }
  }

  std::size_t Size() const override { return bucketCount_ == 0 ? 0 : ends_.back(); }
  void Line(std::size_t k, std::string& out) const override {
    // Lines are mostly read in order: the bucket of the last one, or the next, is tried first.
    std::size_t b = hint_.load(std::memory_order_relaxed);
    if (!Holds(b, k) && !Holds(++b, k)) {
      b = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), k) - ends_.begin());
    }
    hint_.store(b, std::memory_order_relaxed);
    Bucket& bucket = buckets_[b];
    const std::size_t at = k - Start(b);
    LineKey key;
    if (bucket.sorted.load(std::memory_order_acquire)) {
      key = bucket.blocks[at >> kBlockShift][at & kBlockMask];
    } else {
      std::lock_guard lock(bucket.mutex);
      if (!bucket.sorted.load(std::memory_order_relaxed)) Settle(bucket, at);
      key = bucket.blocks[at >> kBlockShift][at & kBlockMask];
    }
    codec_.Decode(key, out);
  }

  Bucket& At(std::size_t b) { return buckets_[b]; }
  void SetEnd(std::size_t b, std::size_t end) { ends_[b] = end; }

  // Sorts the bucket a part at a time, until it is sorted or `stop` is set; under its lock.
  void SortBucket(Bucket& bucket, const std::atomic<bool>* stop) const {
    std::lock_guard lock(bucket.mutex);
    for (std::size_t at = 0; !bucket.sorted.load(std::memory_order_relaxed);) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      at = Settle(bucket, at);
    }
  }

 private:
  std::size_t Start(std::size_t b) const { return b == 0 ? 0 : ends_[b - 1]; }
  bool Holds(std::size_t b, std::size_t k) const {
    return b < bucketCount_ && Start(b) <= k && k < ends_[b];
  }

  // Puts key `at` of the bucket in its place, and the part around it. Returns where that part
  // ends.
  std::size_t Settle(Bucket& bucket, std::size_t at) const {
    std::size_t p = 0;
    for (;;) {
      const Part part = bucket.parts[p];
      if (part.parts != 0) {
        p = part.parts;
        while (bucket.parts[p].end <= at) ++p;
        continue;
      }
      if (part.sorted) return part.end;
      if (part.end - part.begin > kSortWhole && Split(bucket, p)) continue;
      // Small enough, or no room to note its parts: sorted whole, which takes no memory.
      SortKeys(bucket.blocks.data(), part.begin, part.end, part.depth, pool_.get());
      Sorted(bucket, p, part.end - part.begin);
      return part.end;
    }
  }

  // Splits part p into 16 by a token; false when its keys are all equal or there is no room.
  bool Split(Bucket& bucket, std::size_t p) const {
    const std::size_t size = bucket.parts.size();
    if (size + 16 > std::numeric_limits<std::uint32_t>::max()) return false;
    try {
      if (bucket.parts.capacity() < size + 16) bucket.parts.reserve(std::max(2 * size, size + 16));
    } catch (const std::bad_alloc&) {
      return false;
    }
    const Part part = bucket.parts[p];
    std::size_t ends[16];
    const int token =
        SplitKeys(bucket.blocks.data(), part.begin, part.end, part.depth, pool_.get(), ends);
    if (token < 0) return false;
    for (std::size_t v = 0, from = part.begin; v < 16; from = ends[v++]) {
      const bool single = ends[v] - from < 2;
      bucket.parts.push_back({from, ends[v], 0, static_cast<std::uint8_t>(token + 1), single});
      // The rest of the part, more than 16 keys, stays to be sorted.
      if (single) bucket.unsorted -= ends[v] - from;
    }
    bucket.parts[p].parts = static_cast<std::uint32_t>(size);
    return true;
  }

  static void Sorted(Bucket& bucket, std::size_t p, std::size_t keys) {
    bucket.parts[p].sorted = true;
    bucket.unsorted -= keys;
    if (bucket.unsorted == 0) {
      std::vector<Part>().swap(bucket.parts);
      bucket.sorted.store(true, std::memory_order_release);
    }
  }

  LineKeyCodec codec_;
  std::shared_ptr<KeyBlockPool> pool_;  // where the blocks are
  std::unique_ptr<Bucket[]> buckets_;   // those with keys, in order
  std::size_t bucketCount_;
  std::vector<std::size_t> ends_;
  mutable std::atomic<std::size_t> hint_{0};
};

}  // namespace

LineKeyRuns::Writer::Writer(KeyBlockPool& pool) : pool_(&pool), chains_(new Chain[kBuckets]) {}
LineKeyRuns::Writer::Writer(Writer&&) noexcept = default;
LineKeyRuns::Writer::~Writer() = default;

void LineKeyRuns::Writer::Grow(Chain& chain) {
  LineKey* block = pool_->Take();
  try {
    chain.blocks.push_back(block);
  } catch (...) {
    pool_->Give(block);
    throw;
  }
  chain.fill = 0;
}

LineKeyRuns::LineKeyRuns(int writers) : pool_(std::make_shared<KeyBlockPool>()) {
  writers_.reserve(static_cast<std::size_t>(writers));
  for (int w = 0; w < writers; ++w) writers_.emplace_back(*pool_);
}

std::shared_ptr<const LineStore> LineKeyRuns::Take(const LineKeyCodec& codec, int threads,
                                                   const std::atomic<bool>* stop) {
  // Everything the store needs is had before a block moves: when it cannot be had, the keys stay
  // where they are.
  std::vector<std::size_t> used;  // the buckets with keys
  std::vector<std::size_t> blocks;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    std::size_t count = 0;
    for (const Writer& w : writers_) count += w.chains_[b].blocks.size();
    if (count == 0) continue;
    used.push_back(b);
    blocks.push_back(count);
  }
  auto store = std::make_shared<LazyStore>(codec, pool_, used.size());
  std::vector<std::pair<LineKey*, std::size_t>> partial;
  partial.reserve(writers_.size());
  std::vector<std::size_t> bySize(used.size());
  for (std::size_t u = 0; u < used.size(); ++u) {
    LazyStore::Bucket& bucket = store->At(u);
    bucket.blocks.reserve(blocks[u]);
    bucket.parts.reserve(1);
  }

  KeyBlockPool& pool = *pool_;
  std::size_t end = 0;
  for (std::size_t u = 0; u < used.size(); ++u) {
    LazyStore::Bucket& bucket = store->At(u);
    partial.clear();
    for (Writer& w : writers_) {
      Writer::Chain& chain = w.chains_[used[u]];
      if (chain.blocks.empty()) continue;
      bucket.blocks.insert(bucket.blocks.end(), chain.blocks.begin(), chain.blocks.end() - 1);
      if (chain.fill == kBlockKeys) {
        bucket.blocks.push_back(chain.blocks.back());
      } else {
        partial.emplace_back(chain.blocks.back(), chain.fill);
      }
      bucket.size += (chain.blocks.size() - 1) * kBlockKeys + chain.fill;
      chain.blocks.clear();
    }
    // The writers' last blocks poured into one another, so that all but the bucket's last block
    // are full.
    while (partial.size() > 1) {
      auto& [to, filled] = partial.front();
      auto& [from, left] = partial.back();
      const std::size_t move = std::min(kBlockKeys - filled, left);
      std::copy(from + (left - move), from + left, to + filled);
      filled += move;
      left -= move;
      if (left == 0) {
        pool.Give(from);
        partial.pop_back();
      }
      if (filled == kBlockKeys) {
        bucket.blocks.push_back(to);
        partial.erase(partial.begin());
      }
    }
    if (!partial.empty()) bucket.blocks.push_back(partial.front().first);
    bucket.unsorted = bucket.size;
    bucket.parts.push_back({0, bucket.size, 0, kBucketBits / 4, bucket.size < 2});
    if (bucket.size < 2) bucket.sorted.store(true, std::memory_order_relaxed);
    end += bucket.size;
    store->SetEnd(u, end);
    bySize[u] = u;
  }
  writers_.clear();

  if (stop == nullptr || !stop->load(std::memory_order_relaxed)) {
    // The buckets are very uneven: the largest first, so that no thread is left alone with one
    // at the end. A part at a time, so that a stop is heeded within a part's sort or split.
    std::sort(bySize.begin(), bySize.end(),
              [&](std::size_t x, std::size_t y) { return store->At(x).size > store->At(y).size; });
    std::atomic<std::size_t> next{0};
    OnThreads(threads, [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < bySize.size();) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
        store->SortBucket(store->At(bySize[k]), stop);
      }
    });
  }
  return store;
}

}  // namespace quintavel

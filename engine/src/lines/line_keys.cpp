#include "lines/line_keys.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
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
  std::uint64_t words[2] = {0, 0};
  int tokens = 0;
  const auto put = [&](std::uint8_t code) {
    if (tokens == 32) throw std::logic_error("a line of more than 32 tokens");
    words[tokens >> 4] |= std::uint64_t{code} << (60 - 4 * (tokens & 15));
    ++tokens;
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
        put(at[1] == '*' ? 1 : at[1] == '+' ? 2 : at[1] == '-' ? 3 : 4);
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
  return {words[0], words[1]};
}

void LineKeyCodec::Decode(const LineKey& key, std::string& out) const {
  out = prefix_;
  for (int t = 0; t < 32; ++t) {
    const std::uint64_t word = t < 16 ? key.high : key.low;
    const auto code = static_cast<std::size_t>((word >> (60 - 4 * (t & 15))) & 15);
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

// The keys in ascending order, in blocks of the pool, each full but the last of each bucket.
class BlockStore final : public LineStore {
 public:
  BlockStore(const LineKeyCodec& codec, std::shared_ptr<KeyBlockPool> pool)
      : codec_(codec), pool_(std::move(pool)) {}

  std::size_t Size() const override { return ends_.empty() ? 0 : ends_.back(); }
  void Line(std::size_t k, std::string& out) const override {
    // Lines are mostly read in order: the block of the last one, or the next, is tried first.
    std::size_t b = hint_.load(std::memory_order_relaxed);
    if (!Holds(b, k) && !Holds(++b, k)) {
      b = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), k) - ends_.begin());
    }
    hint_.store(b, std::memory_order_relaxed);
    codec_.Decode(blocks_[b][k - Start(b)], out);
  }

  void Add(const LineKey* block, std::size_t count) {
    blocks_.push_back(block);
    ends_.push_back(Size() + count);
  }

 private:
  std::size_t Start(std::size_t b) const { return b == 0 ? 0 : ends_[b - 1]; }
  bool Holds(std::size_t b, std::size_t k) const {
    return b < ends_.size() && Start(b) <= k && k < ends_[b];
  }

  LineKeyCodec codec_;
  std::shared_ptr<KeyBlockPool> pool_;  // where the blocks are
  std::vector<const LineKey*> blocks_;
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

std::shared_ptr<const LineStore> LineKeyRuns::TakeSorted(const LineKeyCodec& codec,
                                                         bool& outOfMemory, int threads) {
  // Each bucket by one thread, into blocks of the pool: gathered and sorted whole where there is
  // room, which is faster, or else its blocks sorted one by one and merged, each block given
  // back once it is read, so that the keys are held about once all along.
  struct Sorted {
    std::vector<std::pair<LineKey*, std::size_t>> blocks;
    bool whole = true;
  };
  std::vector<Sorted> sorted(kBuckets);
  std::atomic<std::size_t> next{0};
  KeyBlockPool& pool = *pool_;
  auto work = [&] {
    std::vector<std::pair<LineKey*, std::size_t>> in;
    struct Head {
      LineKey key;
      std::size_t block;
      std::size_t at;
      bool operator>(const Head& other) const { return other.key < key; }
    };
    std::vector<Head> heap;
    for (std::size_t b; (b = next.fetch_add(1)) < kBuckets;) {
      in.clear();
      for (Writer& w : writers_) {
        Writer::Chain& chain = w.chains_[b];
        for (std::size_t k = 0; k < chain.blocks.size(); ++k) {
          in.emplace_back(chain.blocks[k], k + 1 < chain.blocks.size() ? kBlockKeys : chain.fill);
        }
        std::vector<LineKey*>().swap(chain.blocks);
      }
      Sorted& out = sorted[b];
      std::size_t total = 0;
      for (const auto& block : in) total += block.second;
      if (total == 0) continue;
      std::size_t fill = kBlockKeys;
      LineKey last{};
      auto put = [&](const LineKey& key) {
        if (!out.blocks.empty() && key == last) return;
        if (fill == kBlockKeys) {
          out.blocks.emplace_back(pool.Take(), 0);
          fill = 0;
        }
        out.blocks.back().first[fill++] = key;
        out.blocks.back().second = fill;
        last = key;
      };
      try {
        if (MemoryAvailable(total * sizeof(LineKey))) {
          Pages gathered(total * sizeof(LineKey));
          LineKey* all = static_cast<LineKey*>(gathered.Data());
          std::size_t at = 0;
          for (auto& [keys, count] : in) {
            std::copy(keys, keys + count, all + at);
            at += count;
            pool.Give(keys);
            keys = nullptr;
          }
          std::sort(all, all + total);
          for (std::size_t k = 0; k < total; ++k) put(all[k]);
          continue;
        }
        heap.clear();
        for (std::size_t k = 0; k < in.size(); ++k) {
          LineKey* keys = in[k].first;
          std::sort(keys, keys + in[k].second);
          if (in[k].second > 0) heap.push_back({keys[0], k, 0});
        }
        std::make_heap(heap.begin(), heap.end(), std::greater<>());
        while (!heap.empty()) {
          std::pop_heap(heap.begin(), heap.end(), std::greater<>());
          Head& head = heap.back();
          put(head.key);
          auto& [keys, count] = in[head.block];
          if (++head.at < count) {
            head.key = keys[head.at];
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
          } else {
            pool.Give(keys);
            keys = nullptr;
            heap.pop_back();
          }
        }
      } catch (const std::bad_alloc&) {
        out.whole = false;  // the keys up to here stay, in order
      }
    }
  };
  OnThreads(threads, work);
  auto store = std::make_shared<BlockStore>(codec, pool_);
  try {
    for (Sorted& bucket : sorted) {
      for (const auto& [block, count] : bucket.blocks) store->Add(block, count);
      if (!bucket.whole) {
        // The keys of the buckets after it would leave a gap in the list.
        outOfMemory = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  writers_.clear();
  return store;
}

}  // namespace quintavel

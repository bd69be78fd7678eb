#include "store/key_set.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "quintavel/region.h"
#include "spin_lock.h"
#include "workers.h"

namespace quintavel {
namespace {

// The keys of a run in ascending order, in blocks of 256 KB: small, so that a run that stopped
// for want of memory still finds room for the first ones while the set gives its memory back.
class KeyStore final : public LineStore {
 public:
  static constexpr int kBlockBits = 14;
  static constexpr std::size_t kBlockKeys = std::size_t{1} << kBlockBits;

  explicit KeyStore(const LineKeyCodec& codec) : codec_(codec) {}

  std::size_t Size() const override { return size_; }
  void Line(std::size_t k, std::string& out) const override { codec_.Decode(Key(k), out); }
  std::size_t WriteText(std::size_t first, std::size_t last, char* buffer, std::size_t size,
                        std::size_t& used, LineEnd end) const override {
    char* out = buffer;
    // A block at a time: its keys lie side by side.
    while (first < last) {
      const std::size_t at = first & (kBlockKeys - 1);
      const std::size_t count = std::min(last - first, kBlockKeys - at);
      const std::size_t wrote =
          codec_.WriteKeys(Block(first >> kBlockBits) + at, count, out, buffer + size, end);
      first += wrote;
      if (wrote < count) break;
    }
    used = static_cast<std::size_t>(out - buffer);
    return first;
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
  const LineKey& Key(std::size_t k) const { return Block(k >> kBlockBits)[k & (kBlockKeys - 1)]; }

  LineKeyCodec codec_;
  std::vector<Pages> blocks_;
  std::size_t size_ = 0;
};

}  // namespace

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

}  // namespace quintavel

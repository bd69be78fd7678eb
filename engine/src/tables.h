// Hash tables of the fast engine: a set of lines kept as packed bytes, and a bounded table of
// number multisets already explored.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace quintavel {

// A lock for short stretches of work: it spins briefly instead of putting the thread to sleep,
// and only then gives the processor away.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
          __builtin_ia32_pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

inline std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t HashBytes(std::string_view s) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  std::size_t k = 0;
  for (; k + 8 <= s.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + k, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    h = (h << 29) | (h >> 35);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + k, s.size() - k);
  return Mix(h ^ tail);
}

// Distinct lines: the bytes live one after another in blocks that never move; the table holds
// the hash and the place of each line. About 24 bytes per line beside the text.
class LineSet {
 public:
  // Adds the line; false when an equal line is there already.
  bool Insert(std::string_view line) { return Insert(line, HashBytes(line)); }

  bool Insert(std::string_view line, std::uint64_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::uint64_t tag = hash | 1u;
    for (std::size_t k = tag & mask_;; k = (k + 1) & mask_) {
      Slot& s = slots_[k];
      if (s.tag == 0) {
        s.tag = tag;
        s.place = Store(line);
        ++size_;
        return true;
      }
      if (s.tag == tag && At(s.place) == line) return false;
    }
  }

  // Inserts many lines at once, with the memory they need fetched ahead: first the table slots,
  // then the text of the first candidate in each, then the inserts themselves.
  void InsertBatch(const std::string_view* lines, const std::uint64_t* hashes, int count,
                   bool* added) {
    while ((size_ + static_cast<std::size_t>(count)) * 2 > slots_.size()) Grow();
    for (int k = 0; k < count; ++k) __builtin_prefetch(&slots_[(hashes[k] | 1u) & mask_]);
    for (int k = 0; k < count; ++k) {
      const std::uint64_t tag = hashes[k] | 1u;
      for (std::size_t at = tag & mask_; slots_[at].tag != 0; at = (at + 1) & mask_) {
        if (slots_[at].tag == tag) {
          __builtin_prefetch(Bytes(slots_[at].place));
          break;
        }
      }
    }
    for (int k = 0; k < count; ++k) added[k] = Insert(lines[k], hashes[k]);
  }

  std::size_t Size() const { return size_; }

 private:
  static constexpr int kBlockBits = 22;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  struct Slot {
    std::uint64_t tag = 0;  // the hash with its lowest bit set, also its home; 0: a free slot
    std::uint64_t place = 0;
  };

  const char* Bytes(std::uint64_t place) const {
    return blocks_[place >> kBlockBits].get() + (place & (kBlockSize - 1));
  }

  std::string_view At(std::uint64_t place) const {
    const char* at = Bytes(place);
    return {at + 1, static_cast<unsigned char>(at[0])};
  }

  // A length byte, then the line; a line never spans two blocks.
  std::uint64_t Store(std::string_view line) {
    const std::size_t need = line.size() + 1;
    if (blocks_.empty() || used_ + need > kBlockSize) {
      blocks_.emplace_back(new char[kBlockSize]);  // pages are touched only as lines arrive
      used_ = 0;
    }
    const std::uint64_t place = ((blocks_.size() - 1) << kBlockBits) | used_;
    char* at = blocks_.back().get() + used_;
    at[0] = static_cast<char>(line.size());
    std::memcpy(at + 1, line.data(), line.size());
    used_ += need;
    return place;
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.tag == 0) continue;
      std::size_t k = s.tag & mask_;
      while (slots_[k].tag != 0) k = (k + 1) & mask_;
      slots_[k] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
};

// Multisets of `width` numbers (sorted) with a 64-bit value each. It grows up to a bound and
// then replaces the entry whose value is smallest among a few neighbours: losing an entry only
// means exploring its subtree again.
class StateTable {
 public:
  StateTable(int width, std::size_t maxEntries)
      : width_(width),
        stride_(static_cast<std::size_t>(width) + 3),
        maxEntries_(std::bit_ceil(std::max<std::size_t>(maxEntries, 64))) {
    Resize(std::min<std::size_t>(64, maxEntries_));
  }

  static std::uint64_t Hash(const std::int32_t* key, int width) {
    std::uint64_t h = 0x243f6a8885a308d3ULL + static_cast<std::uint64_t>(width);
    for (int k = 0; k < width; ++k) {
      h = (h ^ static_cast<std::uint32_t>(key[k])) * 0x9e3779b97f4a7c15ULL;
      h ^= h >> 31;
    }
    return Mix(h);
  }

  bool Find(const std::int32_t* key, std::uint64_t hash, std::int64_t& value) const {
    const std::uint32_t tag = Tag(hash);
    for (std::size_t k = hash & mask_, probes = 0; probes < kProbes;
         k = (k + 1) & mask_, ++probes) {
      const std::int32_t* e = Entry(k);
      const auto t = static_cast<std::uint32_t>(e[0]);
      if (t == 0) return false;
      if (t == tag && std::memcmp(e + 1, key, sizeof(std::int32_t) * width_) == 0) {
        std::memcpy(&value, e + 1 + width_, sizeof value);
        return true;
      }
    }
    return false;
  }

  void Insert(const std::int32_t* key, std::uint64_t hash, std::int64_t value) {
    if ((size_ + 1) * 2 > capacity_ && capacity_ < maxEntries_) Resize(capacity_ * 2);
    const std::uint32_t tag = Tag(hash);
    std::size_t victim = hash & mask_;
    std::int64_t victimValue = INT64_MAX;
    for (std::size_t k = hash & mask_, probes = 0; probes < kProbes;
         k = (k + 1) & mask_, ++probes) {
      std::int32_t* e = Entry(k);
      if (e[0] == 0) {
        ++size_;
        Store(e, tag, key, value);
        return;
      }
      std::int64_t v;
      std::memcpy(&v, e + 1 + width_, sizeof v);
      v = Cost(v);
      if (v < victimValue) {
        victimValue = v;
        victim = k;
      }
    }
    if (Cost(value) >= victimValue) Store(Entry(victim), tag, key, value);
  }

  void Clear() {
    std::fill(data_.begin(), data_.end(), 0);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kProbes = 8;

  // What it costs to find an entry's value again: negative values stand for the most costly.
  static std::int64_t Cost(std::int64_t value) { return value < 0 ? INT64_MAX : value; }

  static std::uint32_t Tag(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32) | 1u;
  }

  std::int32_t* Entry(std::size_t k) { return data_.data() + k * stride_; }
  const std::int32_t* Entry(std::size_t k) const { return data_.data() + k * stride_; }

  void Store(std::int32_t* e, std::uint32_t tag, const std::int32_t* key, std::int64_t value) {
    e[0] = static_cast<std::int32_t>(tag);
    std::memcpy(e + 1, key, sizeof(std::int32_t) * width_);
    std::memcpy(e + 1 + width_, &value, sizeof value);
  }

  void Resize(std::size_t capacity) {
    std::vector<std::int32_t> old = std::move(data_);
    const std::size_t oldCapacity = capacity_;
    capacity_ = capacity;
    mask_ = capacity - 1;
    data_.assign(capacity * stride_, 0);
    size_ = 0;
    for (std::size_t k = 0; k < oldCapacity; ++k) {
      const std::int32_t* e = old.data() + k * stride_;
      if (e[0] == 0) continue;
      std::int64_t v;
      std::memcpy(&v, e + 1 + width_, sizeof v);
      Insert(e + 1, Hash(e + 1, width_), v);
    }
  }

  int width_;
  std::size_t stride_;
  std::size_t maxEntries_;
  std::size_t capacity_ = 0;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::vector<std::int32_t> data_;
};

// A multiset table for several workers at once: shards, each behind its own lock. A value is
// a count, or a record of bytes that is copied out under the lock. Each shard holds its records
// in a store of bounded size and starts afresh when that is full.
class SharedMemo {
 public:
  enum class Found { None, Count, Record };

  SharedMemo(int width, std::size_t maxEntries, std::size_t storeBudget)
      : storeBudget_(storeBudget / kShards) {
    for (auto& shard : shards_) {
      shard = std::make_unique<Shard>(width, std::max<std::size_t>(maxEntries / kShards, 64));
    }
  }

  Found Find(const std::int32_t* key, std::uint64_t hash, std::int64_t& count,
             std::vector<char>& record) {
    Shard& shard = *shards_[hash >> (64 - kShardBits)];
    std::lock_guard lock(shard.mutex);
    std::int64_t value;
    if (!shard.table.Find(key, hash, value)) return Found::None;
    if (value >= 0) {
      count = value;
      return Found::Count;
    }
    const char* at = shard.store.data() + (-1 - value);
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    record.assign(at + sizeof length, at + sizeof length + length);
    return Found::Record;
  }

  void InsertCount(const std::int32_t* key, std::uint64_t hash, std::int64_t count) {
    Shard& shard = *shards_[hash >> (64 - kShardBits)];
    std::lock_guard lock(shard.mutex);
    shard.table.Insert(key, hash, count);
  }

  void InsertRecord(const std::int32_t* key, std::uint64_t hash, const std::vector<char>& record) {
    Shard& shard = *shards_[hash >> (64 - kShardBits)];
    std::lock_guard lock(shard.mutex);
    if (shard.store.size() + record.size() > storeBudget_) {
      shard.table.Clear();
      shard.store.clear();
    }
    const auto offset = static_cast<std::int64_t>(shard.store.size());
    const auto length = static_cast<std::uint32_t>(record.size());
    const char* bytes = reinterpret_cast<const char*>(&length);
    shard.store.insert(shard.store.end(), bytes, bytes + sizeof length);
    shard.store.insert(shard.store.end(), record.begin(), record.end());
    shard.table.Insert(key, hash, -1 - offset);
  }

 private:
  static constexpr int kShardBits = 8;
  static constexpr int kShards = 1 << kShardBits;

  struct alignas(64) Shard {
    Shard(int width, std::size_t maxEntries) : table(width, maxEntries) {}
    SpinLock mutex;
    StateTable table;
    std::vector<char> store;
  };

  std::size_t storeBudget_;
  std::unique_ptr<Shard> shards_[kShards];
};

}  // namespace quintavel

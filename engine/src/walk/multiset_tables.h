// The bounded tables of multisets that the walking searches remember explored subtrees in.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hashing.h"
#include "quintavel/region.h"
#include "spin_lock.h"

namespace quintavel {

// Multisets of `width` numbers (sorted) with a 32-bit value each, which is never 0. Bounded:
// when a multiset finds no free slot in its bucket, it replaces the entry of the smallest
// positive value there (negative values stay); a lost entry only means exploring again.
//
// A bucket is one or two cache lines: a sequence word, then its slots (the numbers, then the
// value). Look-ups take no lock: they read a bucket between two equal even sequence words. A
// writer owns the bucket while its word is odd.
class MultisetTable {
 public:
  MultisetTable(int width, std::size_t maxEntries)
      : width_(width),
        slotWords_(width + 1),
        bucketWords_(1 + 2 * (width + 1) <= 16 ? 16 : 32),
        slots_(static_cast<int>((bucketWords_ - 1) / static_cast<std::size_t>(slotWords_))),
        buckets_(std::bit_ceil(std::max<std::size_t>(maxEntries / slots_, 64))),
        region_(buckets_ * bucketWords_ * sizeof(std::int32_t)) {}

  static std::uint64_t Hash(const std::int32_t* key, int width) {
    std::uint64_t h = 0x243f6a8885a308d3ULL + static_cast<std::uint64_t>(width);
    for (int k = 0; k < width; ++k) {
      h = (h ^ static_cast<std::uint32_t>(key[k])) * 0x9e3779b97f4a7c15ULL;
      h ^= h >> 31;
    }
    return Mix(h);
  }

  void Prefetch(std::uint64_t hash) const { __builtin_prefetch(Bucket(hash)); }

  bool Find(const std::int32_t* key, std::uint64_t hash, std::int32_t& value) const {
    std::int32_t* bucket = Bucket(hash);
    std::atomic_ref<std::int32_t> sequence(bucket[0]);
    for (;;) {
      const std::int32_t before = sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0) {
        CpuRelax();
        continue;
      }
      bool found = false;
      for (int s = 0; s < slots_ && !found; ++s) {
        std::int32_t* slot = bucket + 1 + static_cast<std::ptrdiff_t>(s) * slotWords_;
        const std::int32_t v = Load(slot[width_]);
        if (v == 0) continue;
        found = true;
        for (int k = 0; k < width_ && found; ++k) found = Load(slot[k]) == key[k];
        if (found) value = v;
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) return found;
    }
  }

  void Insert(const std::int32_t* key, std::uint64_t hash, std::int32_t value) {
    std::int32_t* bucket = Bucket(hash);
    std::atomic_ref<std::int32_t> sequence(bucket[0]);
    std::int32_t before = sequence.load(std::memory_order_relaxed);
    for (;;) {
      // Acquire: the slots are read and written below with plain accesses, which must see
      // what the last writer stored before it released the bucket.
      if ((before & 1) == 0 &&
          sequence.compare_exchange_weak(before, before + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        break;
      }
      CpuRelax();
      before = sequence.load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_release);
    int victim = -1;
    std::int32_t victimValue = INT32_MAX;
    for (int s = 0; s < slots_; ++s) {
      const std::int32_t* slot = bucket + 1 + static_cast<std::ptrdiff_t>(s) * slotWords_;
      const std::int32_t v = slot[width_];
      if (v == 0) {  // a free slot: taken by any value
        victim = s;
        victimValue = 0;
        break;
      }
      if (std::memcmp(slot, key, sizeof(std::int32_t) * static_cast<std::size_t>(width_)) == 0) {
        victim = -1;  // there already
        break;
      }
      if (v > 0 && v < victimValue) {
        victimValue = v;
        victim = s;
      }
    }
    if (victim >= 0 && (value < 0 || value >= victimValue)) {
      std::int32_t* slot = bucket + 1 + static_cast<std::ptrdiff_t>(victim) * slotWords_;
      for (int k = 0; k < width_; ++k) Store(slot[k], key[k]);
      Store(slot[width_], value);
    }
    sequence.store(before + 2, std::memory_order_release);
  }

 private:
  static std::int32_t Load(std::int32_t& word) {
    return std::atomic_ref<std::int32_t>(word).load(std::memory_order_relaxed);
  }
  static void Store(std::int32_t& word, std::int32_t value) {
    std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_relaxed);
  }

  std::int32_t* Bucket(std::uint64_t hash) const {
    return region_.Words() + (hash & (buckets_ - 1)) * bucketWords_;
  }

  int width_;
  int slotWords_;
  std::size_t bucketWords_;
  int slots_;
  std::size_t buckets_;
  ZeroedRegion region_;
};

// A multiset table for several workers at once. A value is a count, or a record of bytes that
// is copied out. Records are kept in stores of bounded size, one per shard of multisets; once
// a store is full, its shard remembers no more records.
class SharedMemo {
 public:
  enum class Found { None, Count, Record };

  SharedMemo(int width, std::size_t maxEntries, std::size_t storeBudget)
      : table_(width, maxEntries), storeBudget_(storeBudget / kShards) {}

  void Prefetch(std::uint64_t hash) const { table_.Prefetch(hash); }

  Found Find(const std::int32_t* key, std::uint64_t hash, std::int64_t& count,
             std::vector<char>& record) {
    std::int32_t value;
    if (!table_.Find(key, hash, value)) return Found::None;
    if (value > 0) {
      count = value;
      return Found::Count;
    }
    Shard& shard = shards_[hash >> (64 - kShardBits)];
    std::lock_guard lock(shard.mutex);
    const char* at = shard.store.data() + (-1 - static_cast<std::int64_t>(value));
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    record.assign(at + sizeof length, at + sizeof length + length);
    return Found::Record;
  }

  // Counts from 1 up to the largest 32-bit value are kept.
  void InsertCount(const std::int32_t* key, std::uint64_t hash, std::int64_t count) {
    if (count < 1 || count > INT32_MAX) return;
    table_.Insert(key, hash, static_cast<std::int32_t>(count));
  }

  void InsertRecord(const std::int32_t* key, std::uint64_t hash, const std::vector<char>& record) {
    Shard& shard = shards_[hash >> (64 - kShardBits)];
    std::int64_t offset;
    {
      std::lock_guard lock(shard.mutex);
      const std::size_t need = sizeof(std::uint32_t) + record.size();
      if (shard.store.size() + need > std::min<std::size_t>(storeBudget_, INT32_MAX)) return;
      offset = static_cast<std::int64_t>(shard.store.size());
      const auto length = static_cast<std::uint32_t>(record.size());
      const char* bytes = reinterpret_cast<const char*>(&length);
      shard.store.insert(shard.store.end(), bytes, bytes + sizeof length);
      shard.store.insert(shard.store.end(), record.begin(), record.end());
    }
    table_.Insert(key, hash, static_cast<std::int32_t>(-1 - offset));
  }

 private:
  static constexpr int kShardBits = 6;
  static constexpr int kShards = 1 << kShardBits;

  struct alignas(64) Shard {
    SpinLock mutex;
    std::vector<char> store;
  };

  MultisetTable table_;
  std::size_t storeBudget_;
  Shard shards_[kShards];
};

}  // namespace quintavel

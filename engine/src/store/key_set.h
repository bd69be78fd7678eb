// The walking searcher's lines: a set of distinct keys that any worker adds to, taken out sorted
// into a store at the end of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "hashing.h"
#include "lines/line_keys.h"
#include "quintavel/engine.h"

namespace quintavel {

// The distinct keys of a run, in shards by hash, each under a lock of its own; a shard grows on
// its own, so growing never needs room for more than one shard twice.
class LineKeySet {
 public:
  LineKeySet();
  ~LineKeySet();
  LineKeySet(const LineKeySet&) = delete;
  LineKeySet& operator=(const LineKeySet&) = delete;

  // Adds keys (none of them empty). When memory runs out (std::bad_alloc) every key the set
  // holds is whole, and those not yet added are dropped.
  void Insert(const LineKey* keys, std::size_t count);
  // The same, with the keys' hashes.
  void Insert(const LineKey* keys, const std::uint64_t* hashes, std::size_t count);

  // Takes every key out in ascending order, into a store of lines that writes them with `codec`;
  // the set's memory is given back as the keys move, and the set is empty afterwards. When the
  // store cannot get memory, it keeps the smallest keys and `outOfMemory` is set.
  std::shared_ptr<const LineStore> TakeSorted(const LineKeyCodec& codec, bool& outOfMemory);

  static std::uint64_t Hash(const LineKey& key) {
    return Mix(key.high ^ Mix(key.low + 0x9e3779b97f4a7c15ULL));
  }

 private:
  static constexpr int kShardBits = 6;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  struct Shard;
  std::unique_ptr<Shard[]> shards_;
};

// One worker's keys on their way into the set, a batch at a time.
class LineKeyBatch {
 public:
  explicit LineKeyBatch(LineKeySet& set) : set_(set) {}
  LineKeyBatch(const LineKeyBatch&) = delete;
  LineKeyBatch& operator=(const LineKeyBatch&) = delete;

  void Add(const LineKey& key) {
    keys_[count_] = key;
    hashes_[count_++] = LineKeySet::Hash(key);
    if (count_ == kBatch) Flush();
  }
  void Flush() {
    const std::size_t count = count_;
    count_ = 0;  // after a failure the batch is not added again
    set_.Insert(keys_.data(), hashes_.data(), count);
  }

 private:
  static constexpr std::size_t kBatch = 2048;

  LineKeySet& set_;
  std::array<LineKey, kBatch> keys_;
  std::array<std::uint64_t, kBatch> hashes_;
  std::size_t count_ = 0;
};

}  // namespace quintavel

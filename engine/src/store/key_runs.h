// The expression trees' lines: keys appended without look-ups, per writer, in blocks by their
// first three tokens, and handed over as a store whose buckets are sorted at the end or, after a
// stop, the first time they are read.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "lines/line_keys.h"
#include "quintavel/engine.h"
#include "store/key_blocks.h"

namespace quintavel {

// The keys of a run that meets each line about once (equal keys are few): no set to look them
// up in, only blocks to append to, by the first three tokens, and a block of its own for each
// writer. At the end each bucket is sorted on its own, and the store reads the buckets one after
// another.
class LineKeyRuns {
 public:
  static constexpr int kBucketBits = 12;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  static constexpr std::size_t kBlockKeys = KeyBlockPool::kBlockKeys;

  class Writer {
   public:
    explicit Writer(KeyBlockPool& pool);
    Writer(Writer&&) noexcept;
    ~Writer();
    // Throws std::bad_alloc when the run has no memory left for another block.
    void Add(const LineKey& key) {
      Chain& chain = chains_[key.high >> (64 - kBucketBits)];
      if (chain.fill == kBlockKeys) Grow(chain);
      chain.blocks.back()[chain.fill++] = key;
    }

   private:
    friend class LineKeyRuns;
    struct Chain {
      std::vector<LineKey*> blocks;
      std::size_t fill = kBlockKeys;  // keys in the last block
    };
    void Grow(Chain& chain);

    KeyBlockPool* pool_;
    std::unique_ptr<Chain[]> chains_;
  };

  explicit LineKeyRuns(int writers);
  Writer& For(int writer) { return writers_[static_cast<std::size_t>(writer)]; }
  // Hands over every key, in ascending order, into a store that writes them with `codec`. The
  // keys must be distinct. Every bucket is sorted before this returns, on up to `threads`
  // threads, unless `sortNow` is false or `stop` is set first (or already): then the store is
  // had at once, and each part of the list still unsorted is sorted the first time a line of it
  // is read. The blocks move into the store as they are; no key is copied but those of the last,
  // partly filled blocks of each bucket. Throws std::bad_alloc when the store's bookkeeping cannot
  // be had; the keys then stay where they are. `progress`, where given, hears how far the sort is.
  struct SortProgress {
    std::atomic<std::size_t> keys{0};    // set before the sort begins
    std::atomic<std::size_t> sorted{0};  // the keys of the buckets sorted so far
  };
  std::shared_ptr<const LineStore> Take(const LineKeyCodec& codec, int threads,
                                        const std::atomic<bool>* stop = nullptr,
                                        SortProgress* progress = nullptr, bool sortNow = true);

 private:
  std::shared_ptr<KeyBlockPool> pool_;
  std::vector<Writer> writers_;
};

}  // namespace quintavel

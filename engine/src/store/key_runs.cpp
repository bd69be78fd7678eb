#include "store/key_runs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "workers.h"

namespace quintavel {
namespace {

constexpr int kBlockShift = KeyBlockPool::kBlockShift;
constexpr std::size_t kBlockKeys = KeyBlockPool::kBlockKeys;
constexpr std::size_t kBlockMask = kBlockKeys - 1;

// The keys of a run in their blocks as the writers left them, bucket by bucket; each bucket is
// sorted the first time one of its lines is read, a part of it at a time: a part too large to
// sort at once is split by a token, and only the part that holds the line is looked at further.
// A part is split or sorted outside its bucket's lock, so that threads reading different parts of
// one bucket (the text writer's, a chunk each) sort them side by side.
class LazyStore final : public LineStore {
 public:
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t parts = 0;  // where its 16 parts are when it is split, else 0
    std::uint8_t depth = 0;   // its keys share the tokens before this one
    bool sorted = false;
    bool busy = false;  // a thread splits or sorts it, without the lock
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
    std::condition_variable settled;  // a busy part was split or sorted
    std::vector<Part> parts;
    std::size_t unsorted = 0;
    std::size_t splitting = 0;  // busy parts being split, each to note 16 parts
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
  void Line(std::size_t k, std::string& out) const override { codec_.Decode(KeyAt(k), out); }
  std::size_t WriteText(std::size_t first, std::size_t last, char* buffer, std::size_t size,
                        std::size_t& used, LineEnd end) const override {
    char* out = buffer;
    while (first < last) {
      // The keys from `first` on that lie in sorted order already: the rest of its bucket, or
      // of the part of it that holds the line, which is sorted first if it is not yet.
      const std::size_t b = BucketOf(first);
      Bucket& bucket = buckets_[b];
      const std::size_t start = Start(b);
      std::size_t sortedEnd = ends_[b];
      if (!bucket.sorted.load(std::memory_order_acquire)) {
        // A sorted part is never touched again: its keys may be read without the lock.
        std::unique_lock lock(bucket.mutex);
        sortedEnd = start + Settle(bucket, first - start, lock);
      }
      sortedEnd = std::min(sortedEnd, last);
      // A block at a time: its keys lie side by side.
      while (first < sortedEnd) {
        const std::size_t at = first - start;
        const std::size_t offset = at & kBlockMask;
        const std::size_t count = std::min(sortedEnd - first, kBlockKeys - offset);
        const std::size_t wrote = codec_.WriteKeys(bucket.blocks[at >> kBlockShift] + offset, count,
                                                   out, buffer + size, end);
        first += wrote;
        if (wrote < count) {
          used = static_cast<std::size_t>(out - buffer);
          return first;
        }
      }
    }
    used = static_cast<std::size_t>(out - buffer);
    return first;
  }

  // The key of line k; the part of its bucket that holds it is sorted first if it is not yet.
  LineKey KeyAt(std::size_t k) const {
    const std::size_t b = BucketOf(k);
    Bucket& bucket = buckets_[b];
    const std::size_t at = k - Start(b);
    LineKey key;
    if (bucket.sorted.load(std::memory_order_acquire)) {
      key = bucket.blocks[at >> kBlockShift][at & kBlockMask];
    } else {
      std::unique_lock lock(bucket.mutex);
      Settle(bucket, at, lock);
      key = bucket.blocks[at >> kBlockShift][at & kBlockMask];
    }
    return key;
  }

  // The bucket that holds line k.
  std::size_t BucketOf(std::size_t k) const {
    // Lines are mostly read in order: the bucket of the last one, or the next, is tried first.
    std::size_t b = hint_.load(std::memory_order_relaxed);
    if (!Holds(b, k) && !Holds(++b, k)) {
      b = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), k) - ends_.begin());
    }
    hint_.store(b, std::memory_order_relaxed);
    return b;
  }

  Bucket& At(std::size_t b) { return buckets_[b]; }
  void SetEnd(std::size_t b, std::size_t end) { ends_[b] = end; }

  // Sorts the bucket a part at a time, until it is sorted or `stop` is set.
  void SortBucket(Bucket& bucket, const std::atomic<bool>* stop) const {
    std::unique_lock lock(bucket.mutex);
    for (std::size_t at = 0; !bucket.sorted.load(std::memory_order_relaxed);) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      at = Settle(bucket, at, lock);
    }
  }

 private:
  std::size_t Start(std::size_t b) const { return b == 0 ? 0 : ends_[b - 1]; }
  bool Holds(std::size_t b, std::size_t k) const {
    return b < bucketCount_ && Start(b) <= k && k < ends_[b];
  }

  // Puts key `at` of the bucket in its place, and the part around it. Returns where that part
  // ends. Called under the bucket's lock, which it lets go while it splits or sorts a part; a
  // part another thread works on is waited for.
  std::size_t Settle(Bucket& bucket, std::size_t at, std::unique_lock<std::mutex>& lock) const {
    for (;;) {
      if (bucket.sorted.load(std::memory_order_relaxed)) return bucket.size;
      std::size_t p = 0;
      while (bucket.parts[p].parts != 0) {
        p = bucket.parts[p].parts;
        while (bucket.parts[p].end <= at) ++p;
      }
      const Part part = bucket.parts[p];
      if (part.sorted) return part.end;
      if (part.busy) {
        bucket.settled.wait(lock);
        continue;
      }
      // Small enough, or no room to note its parts: sorted whole, which takes no memory.
      const bool split = part.end - part.begin > kSortWhole && RoomToSplit(bucket);
      bucket.parts[p].busy = true;
      bucket.splitting += split ? 1 : 0;
      int token = -1;
      std::size_t ends[16];
      lock.unlock();
      try {
        if (split) {
          token =
              SplitKeys(bucket.blocks.data(), part.begin, part.end, part.depth, pool_.get(), ends);
        } else {
          SortKeys(bucket.blocks.data(), part.begin, part.end, part.depth, pool_.get());
        }
      } catch (...) {
        lock.lock();
        Done(bucket, p, split);
        throw;
      }
      lock.lock();
      Done(bucket, p, split);
      if (token >= 0) {
        NoteParts(bucket, p, token, ends);
        continue;
      }
      // Sorted, or split by no token: its keys are all the same.
      Sorted(bucket, p, part.end - part.begin);
      return part.end;
    }
  }

  // Whether bucket.parts has room for 16 more parts beside those of the splits going on.
  static bool RoomToSplit(Bucket& bucket) {
    const std::size_t want = bucket.parts.size() + 16 * (bucket.splitting + 1);
    if (want > std::numeric_limits<std::uint32_t>::max()) return false;
    try {
      if (bucket.parts.capacity() < want) {
        bucket.parts.reserve(std::max(2 * bucket.parts.size(), want));
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Part p is no longer worked on; under the lock.
  static void Done(Bucket& bucket, std::size_t p, bool split) {
    bucket.parts[p].busy = false;
    bucket.splitting -= split ? 1 : 0;
    bucket.settled.notify_all();
  }

  // Notes the 16 parts part p was split into by `token`, ending at `ends`; under the lock.
  static void NoteParts(Bucket& bucket, std::size_t p, int token, const std::size_t (&ends)[16]) {
    const std::size_t size = bucket.parts.size();
    for (std::size_t v = 0, from = bucket.parts[p].begin; v < 16; from = ends[v++]) {
      const bool single = ends[v] - from < 2;
      bucket.parts.push_back({from, ends[v], 0, static_cast<std::uint8_t>(token + 1), single});
      // The rest of the part, more than 16 keys, stays to be sorted.
      if (single) bucket.unsorted -= ends[v] - from;
    }
    bucket.parts[p].parts = static_cast<std::uint32_t>(size);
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
                                                   const std::atomic<bool>* stop,
                                                   SortProgress* progress, bool sortNow) {
  // Step 1. The buckets with keys, and how many blocks each has over all writers.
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
  // Step 2. The store and its bookkeeping: room for every bucket's blocks and first part.
  auto store = std::make_shared<LazyStore>(codec, pool_, used.size());
  std::vector<std::pair<LineKey*, std::size_t>> partial;
  partial.reserve(writers_.size());
  std::vector<std::size_t> bySize(used.size());
  for (std::size_t u = 0; u < used.size(); ++u) {
    LazyStore::Bucket& bucket = store->At(u);
    bucket.blocks.reserve(blocks[u]);
    bucket.parts.reserve(1);
  }

  // Step 3. Each bucket's blocks move into the store, the writers' full blocks as they are; their
  // last, partly filled blocks are poured into one another. Each bucket starts as one part, to be
  // sorted from the fourth token (the first three chose the bucket).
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

  // Step 4. Every bucket sorted, unless the run was stopped: then each part is sorted the first
  // time a line of it is read.
  if (progress != nullptr) progress->keys.store(end, std::memory_order_relaxed);
  if (sortNow && (stop == nullptr || !stop->load(std::memory_order_relaxed))) {
    // The buckets are very uneven: the largest first, so that no thread is left alone with one
    // at the end. A part at a time, so that a stop is heeded within a part's sort or split.
    std::sort(bySize.begin(), bySize.end(),
              [&](std::size_t x, std::size_t y) { return store->At(x).size > store->At(y).size; });
    std::atomic<std::size_t> next{0};
    OnThreads(threads, [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < bySize.size();) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
        LazyStore::Bucket& bucket = store->At(bySize[k]);
        store->SortBucket(bucket, stop);
        if (progress != nullptr && bucket.sorted.load(std::memory_order_relaxed)) {
          progress->sorted.fetch_add(bucket.size, std::memory_order_relaxed);
        }
      }
    });
  }
  return store;
}

}  // namespace quintavel

// A solving run's lines kept as 128-bit keys that sort like their text.
//
// Every line of a solving run starts with the same "<target> = ", and the rest is a sequence of
// tokens: "(", ")", the four operators with their blanks, and the starting numbers. That makes
// at most 31 tokens (nine numbers, eight operators, and a pair of parentheses for each of the
// seven steps that can be enclosed), and at most sixteen different ones: each takes four bits.
// Their codes are chosen so that the keys order like the texts' bytes:
//   - after a number or ")": the end of the line (0) < " * " < " + " < " - " < " / " < ")",
//     as the blank (0x20) comes before ")" and '*' < '+' < '-' < '/';
//   - where a number may stand: "(" < the numbers, in the order of their texts ('(' is 0x28,
//     a minus sign 0x2D, digits from 0x30); a number's text before a longer one that it begins
//     ("1" before "12"), as what follows a number (a blank, ")" or the end) comes before a digit.
// So the key is the whole line: equal keys are equal lines, and the list's order is the keys'
// order. A line takes 16 bytes instead of its text's 40 to 60, and no text is kept at all.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quintavel/engine.h"
#include "quintavel/region.h"
#include "walk/multiset_tables.h"

namespace quintavel {

struct LineKey {
  std::uint64_t high = 0;  // the first sixteen tokens, the first one in the top four bits
  std::uint64_t low = 0;   // the next sixteen

  friend auto operator<=>(const LineKey&, const LineKey&) = default;
  // No line has the key 0: it marks a free slot.
  bool Empty() const { return (high | low) == 0; }
  // Token `t` (from 0), four bits; 0 past the end of the line.
  unsigned Token(int t) const {
    const std::uint64_t word = t < 16 ? high : low;
    return static_cast<unsigned>(word >> (60 - 4 * (t & 15))) & 15;
  }
};

// Writes a key token by token.
class KeyWriter {
 public:
  void Put(std::uint8_t code) {
    words_[tokens_ >> 4] |= std::uint64_t{code} << (60 - 4 * (tokens_ & 15));
    ++tokens_;
  }
  LineKey Key() const { return {words_[0], words_[1]}; }
  int Tokens() const { return tokens_; }

 private:
  std::uint64_t words_[2] = {0, 0};
  int tokens_ = 0;
};

class LineKeyCodec {
 public:
  static constexpr std::uint8_t kClose = 5;
  static constexpr std::uint8_t kOpen = 6;

  LineKeyCodec(const Problem& problem, std::int32_t target);

  static std::uint8_t OperatorCode(char op) {
    return op == '*' ? 1 : op == '+' ? 2 : op == '-' ? 3 : 4;
  }
  // The operator of a code, or 0 for a code that is none.
  static char OperatorOf(unsigned code) { return code >= 1 && code <= 4 ? "*+-/"[code - 1] : '\0'; }
  // The code of a starting number.
  std::uint8_t NumberCode(std::int32_t value) const {
    int k = 0;
    while (k + 1 < distinct_ && values_[static_cast<std::size_t>(k)] != value) ++k;
    return codes_[static_cast<std::size_t>(k)];
  }

  // The key of a line of this run. Throws std::logic_error for a text that is none (another
  // target part, a number that is no starting number, too many tokens).
  LineKey Encode(std::string_view line) const;
  // The line of a key, into `out`.
  void Decode(const LineKey& key, std::string& out) const;

 private:
  static constexpr int kFirstNumber = 7;

  std::string prefix_;  // "<target> = "
  // By code: the end, the operators, ")", "(", then the numbers.
  std::array<std::string, 16> texts_{"", " * ", " + ", " - ", " / ", ")", "("};
  std::array<std::int32_t, kMaxNumbers> values_{};  // the distinct starting numbers
  std::array<std::uint8_t, kMaxNumbers> codes_{};   // and their codes
  int distinct_ = 0;
};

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

// Blocks of keys carved from large regions straight from the system, and used again once given
// back: what a run's keys take does not depend on the habits of the heap. Any thread may take
// and give blocks; the regions go back to the system with the pool.
class KeyBlockPool {
 public:
  static constexpr std::size_t kBlockKeys = 512;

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
// Sorts the keys at places [begin, end), which share their first `depth` tokens, likewise.
void SortKeys(LineKey** blocks, std::size_t begin, std::size_t end, int depth, KeyBlockPool* pool);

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
  // threads, unless `stop` is set first (or already): then the store is had at once, and each
  // part of the list still unsorted is sorted the first time a line of it is read. The blocks
  // move into the store as they are; no key is copied but those of the last, partly filled
  // blocks of each bucket. Throws std::bad_alloc when the store's bookkeeping cannot be had;
  // the keys then stay where they are.
  std::shared_ptr<const LineStore> Take(const LineKeyCodec& codec, int threads,
                                        const std::atomic<bool>* stop = nullptr);

 private:
  std::shared_ptr<KeyBlockPool> pool_;
  std::vector<Writer> writers_;
};

}  // namespace quintavel

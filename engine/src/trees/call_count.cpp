// Counting a solving run's searcher calls without the search.
//
// Every node of the search, a row of at least two numbers, makes one call of each enabled
// searcher. The node reached after j steps from the n starting numbers (told apart by their
// places) is a forest of n - j trees, each a starting number or a step on two trees, with an
// order of the j steps in which every step comes after those of its operands; each forest with
// each such order is one node. A step is taken when its value is exact and fits in 32 bits,
// which depends on its operands' values alone. So let W(S, v), for a set S of the numbers, be
// the trees over S of value v whose steps are all taken, each counted once for every order of
// its steps:
//
//   W(S, v) = sum over splits of S into L and R, and steps l op r = v, of
//             C(|S| - 2, |L| - 1) W(L, l) W(R, r)
//
// (the steps of the two parts interleave; sums and products once for each split into two sets,
// differences and quotients both ways). With W(S) the sum over v, the nodes after j steps are
// the partitions of the numbers into n - j sets S_i, each counted j! / prod (|S_i| - 1)! times
// prod W(S_i).
//
// A node has at least two numbers, so W(S) is needed for sets of up to n - 1 numbers and the
// values W(S, v) for sets of up to n - 2. Those are tabulated up to n - 3 numbers; a set of
// n - 2 is gone through split by split without a table, and each value it makes is met with
// each of the two numbers left out, which adds to W of the set of n - 1 numbers they make. For
// nine numbers the tables hold a few million values, where a walk of the search meets rows of
// four numbers hundreds of millions of times.
#include "trees/call_count.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>

#include "quintavel/region.h"
#include "rules.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel {
namespace {

inline std::uint32_t SizeOf(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -std::int64_t{v} : std::int64_t{v});
}

// The steps between a fixed number x and other numbers a: a + x, a * x, a - x, x - a, a / x and
// x / a, those of the enabled operations. No sum, product or difference passes 32 bits while
// |a| is at most `safe`. Whether x divides a is found without dividing: with c = 2^64 / |x|
// rounded up, |x| divides a number m below 2^32 exactly when m * c, taken modulo 2^64, is
// below c (for |x| = 1, c wraps to 0 and every m passes).
template <unsigned kOps>
class Partner {
 public:
  explicit Partner(std::int32_t x)
      : x_(x),
        size_(SizeOf(x)),
        safe_(std::min<std::int64_t>(std::int64_t{INT32_MAX} - size_,
                                     size_ != 0 ? INT32_MAX / size_ : INT32_MAX)),
        inverse_(size_ != 0 ? UINT64_MAX / size_ + 1 : 0) {}

  // The steps on a and x that are taken.
  int Count(std::int32_t a) const {
    int count = 0;
    if (SizeOf(a) <= safe_) [[likely]] {
      count = kFree;
    } else {
      if constexpr ((kOps & kAdd) != 0) count += Fits32(std::int64_t{a} + x_);
      if constexpr ((kOps & kMul) != 0) count += Fits32(std::int64_t{a} * x_);
      if constexpr ((kOps & kSub) != 0) {
        count += Fits32(std::int64_t{a} - x_) + Fits32(std::int64_t{x_} - a);
      }
    }
    if constexpr ((kOps & kDiv) != 0) {
      std::int32_t unused;
      count += ByX(a) + Into(a, unused);
    }
    return count;
  }

  // Calls f(v) with the value v of each of them.
  template <class F>
  __attribute__((always_inline)) void Each(std::int32_t a, F&& f) const {
    // Both branches are empty when only division is on.
    if (SizeOf(a) <= safe_) [[likely]] {  // NOLINT(bugprone-branch-clone)
      if constexpr ((kOps & kAdd) != 0) f(a + x_);
      if constexpr ((kOps & kMul) != 0) f(a * x_);
      if constexpr ((kOps & kSub) != 0) {
        f(a - x_);
        f(x_ - a);
      }
    } else {
      if constexpr ((kOps & kAdd) != 0) {
        if (const std::int64_t v = std::int64_t{a} + x_; Fits32(v)) f(static_cast<std::int32_t>(v));
      }
      if constexpr ((kOps & kMul) != 0) {
        if (const std::int64_t v = std::int64_t{a} * x_; Fits32(v)) f(static_cast<std::int32_t>(v));
      }
      if constexpr ((kOps & kSub) != 0) {
        if (const std::int64_t v = std::int64_t{a} - x_; Fits32(v)) f(static_cast<std::int32_t>(v));
        if (const std::int64_t v = std::int64_t{x_} - a; Fits32(v)) f(static_cast<std::int32_t>(v));
      }
    }
    if constexpr ((kOps & kDiv) != 0) {
      if (ByX(a)) [[unlikely]] {
        f(static_cast<std::int32_t>(std::int64_t{a} / x_));
      }
      std::int32_t v;
      if (Into(a, v)) [[unlikely]] {
        f(v);
      }
    }
  }

 private:
  static constexpr int kFree =
      ((kOps & kAdd) != 0 ? 1 : 0) + ((kOps & kMul) != 0 ? 1 : 0) + ((kOps & kSub) != 0 ? 2 : 0);

  // a / x is taken: x is not 0 and divides a, and the quotient is not 2^31.
  bool ByX(std::int32_t a) const {
    return size_ != 0 && std::uint64_t{SizeOf(a)} * inverse_ <= inverse_ - 1 &&
           !QuotientOverflows(a, x_);
  }

  // x / a is taken, of value v. A divisor of x other than 0 is no larger than x unless x is 0.
  bool Into(std::int32_t a, std::int32_t& v) const {
    if (x_ == 0) {
      v = 0;
      return a != 0;
    }
    const std::uint32_t size = SizeOf(a);
    if (size == 0 || size > size_) return false;
    return Apply<Op::Div>(x_, a, v);
  }

  std::int32_t x_;
  std::uint32_t size_;
  std::int64_t safe_;  // below 0 when x is -2^31
  std::uint64_t inverse_;
};

// The values of a set of the numbers, each with its trees (W above).
struct Values {
  std::vector<std::int32_t> value;
  std::vector<std::int64_t> trees;
};

struct TooManyValues {};

// The values of one set while they are made: open addressing, a slot without trees is free.
class ValueMap {
 public:
  explicit ValueMap(std::size_t most) : most_(most) {}

  // Empty, with the room of the last set: sets come in growing sizes.
  void Clear() {
    if (trees_.empty()) {
      keys_.assign(std::size_t{1} << bits_, 0);
      trees_.assign(std::size_t{1} << bits_, 0);
    } else {
      std::fill(trees_.begin(), trees_.end(), 0);
    }
    size_ = 0;
  }

  void Add(std::int32_t v, std::int64_t trees) {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t k = Home(v);; k = (k + 1) & mask) {
      if (trees_[k] == 0) {
        keys_[k] = v;
        trees_[k] = trees;
        if (++size_ * 2 > keys_.size()) Grow();
        return;
      }
      if (keys_[k] == v) {
        trees_[k] += trees;
        return;
      }
    }
  }

  // Puts the values into `out`; returns the sum of their trees.
  std::int64_t Take(Values& out) const {
    out.value.reserve(size_);
    out.trees.reserve(size_);
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (trees_[k] == 0) continue;
      out.value.push_back(keys_[k]);
      out.trees.push_back(trees_[k]);
      sum += trees_[k];
    }
    return sum;
  }

 private:
  std::size_t Home(std::int32_t v) const {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) * 0x9e3779b97f4a7c15ULL) >>
        (64 - bits_));
  }

  void Grow() {
    if (size_ > most_) throw TooManyValues();
    std::vector<std::int32_t> keys = std::move(keys_);
    std::vector<std::int64_t> trees = std::move(trees_);
    ++bits_;
    keys_.assign(std::size_t{1} << bits_, 0);
    trees_.assign(std::size_t{1} << bits_, 0);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (trees[j] == 0) continue;
      std::size_t k = Home(keys[j]);
      while (trees_[k] != 0) k = (k + 1) & mask;
      keys_[k] = keys[j];
      trees_[k] = trees[j];
    }
  }

  std::size_t most_;
  int bits_ = 10;
  std::vector<std::int32_t> keys_;
  std::vector<std::int64_t> trees_;
  std::size_t size_ = 0;
};

class SubsetCounter {
 public:
  // With `tables`, the sets from tables->From numbers on keep their values there; `tablesOnly`
  // makes nothing else.
  SubsetCounter(const Problem& problem, std::atomic<bool>& stopped, int workers,
                RunMonitor* monitor, double share, std::size_t maxValues,
                SubsetTables* tables = nullptr, bool tablesOnly = false)
      : tables_(tables),
        tablesOnly_(tablesOnly),
        n_(problem.NumberCount),
        full_((1u << n_) - 1),
        tabled_(std::max(1, n_ - 3)),
        stopped_(stopped),
        workers_(workers),
        monitor_(monitor),
        share_(share),
        maxValues_(maxValues),
        values_(full_ + 1),
        trees_(full_ + 1, 0) {
    for (int i = 0; i < n_; ++i) {
      numbers_[i] = problem.Numbers[static_cast<std::size_t>(i)];
      values_[1u << i].value = {numbers_[i]};
      values_[1u << i].trees = {1};
      trees_[1u << i] = 1;
    }
    for (unsigned m = 1; m < full_; ++m) {
      const int size = std::popcount(m);
      if (size >= 2 && size <= tabled_) sets_[size].push_back(m);
    }
    // The splits gone through once the tables are made: every split of a set of n - 2 numbers,
    // whose values are met beside the numbers left out, and the splits of a set of n - 1
    // numbers into two tabled sets.
    for (unsigned m = 1; m < full_; ++m) {
      const int size = std::popcount(m);
      if (size < n_ - 2 || (size == n_ - 2 && size <= tabled_)) continue;
      const unsigned low = m & -m;
      for (unsigned l = (m - 1) & m; l != 0; l = (l - 1) & m) {
        if ((l & low) == 0) continue;
        const bool bothTabled = std::popcount(l) <= tabled_ && std::popcount(m ^ l) <= tabled_;
        if (size == n_ - 2 || bothTabled) splits_.push_back({m, l, 0});
      }
    }
    total_ = tablesOnly_ ? 0 : splits_.size();
    for (const auto& sets : sets_) total_ += sets.size();
    if (tables_ != nullptr) {
      tables_->To = tabled_;
      tables_->BySet.assign(full_ + 1, SubsetValues());
    }
  }

  bool TooMany() const { return tooMany_.load(); }
  bool OutOfMemory() const { return outOfMemory_.load(); }

  template <unsigned kOps>
  void Run() {
    for (int size = 2; size <= tabled_; ++size) {
      const std::vector<unsigned>& sets = sets_[size];
      std::atomic<std::size_t> next{0};
      RunWorkers(workers_, stopped_, outOfMemory_, [&](int) {
        ValueMap map(maxValues_);
        try {
          for (std::size_t k; !Halted() && (k = next.fetch_add(1)) < sets.size();) {
            Tabulate<kOps>(sets[k], map);
            Advance();
          }
        } catch (const TooManyValues&) {
          tooMany_.store(true);
        }
      });
      if (Halted()) return;
    }
    if (tablesOnly_) return;
    // The largest splits first, so that no worker is left alone with one at the end.
    for (Split& s : splits_) {
      s.pairs = values_[s.left].value.size() * values_[s.set ^ s.left].value.size();
    }
    std::sort(splits_.begin(), splits_.end(),
              [](const Split& x, const Split& y) { return x.pairs > y.pairs; });
    std::vector<std::vector<std::int64_t>> sums(static_cast<std::size_t>(workers_));
    std::atomic<std::size_t> next{0};
    RunWorkers(workers_, stopped_, outOfMemory_, [&](int index) {
      std::vector<std::int64_t>& own = sums[static_cast<std::size_t>(index)];
      own.assign(full_ + 1, 0);
      for (std::size_t k; !Halted() && (k = next.fetch_add(1)) < splits_.size();) {
        const Split& s = splits_[k];
        if (std::popcount(s.set) == n_ - 2) {
          Beside<kOps>(s, own);
        } else {
          Pairs<kOps>(s, own);
        }
        Advance();
      }
    });
    if (Halted()) return;
    for (const std::vector<std::int64_t>& own : sums) {
      for (unsigned m = 0; m < own.size(); ++m) trees_[m] += own[m];
    }
  }

  const std::vector<std::int64_t>& Trees() const { return trees_; }

  // The nodes of the search times the searchers on each.
  std::int64_t Calls(unsigned ops) const {
    // forests[u * n + j]: the forests over the numbers of u after j steps, with the orders of
    // their steps. The tree holding u's lowest number is over some s, and its steps interleave
    // with the others'.
    std::vector<std::int64_t> forests(static_cast<std::size_t>(full_ + 1) * n_, 0);
    forests[0] = 1;
    for (unsigned u = 1; u <= full_; ++u) {
      const unsigned low = u & -u;
      for (unsigned s = u; s != 0; s = (s - 1) & u) {
        if ((s & low) == 0 || s == full_) continue;
        const int steps = std::popcount(s) - 1;
        const std::int64_t* rest = &forests[static_cast<std::size_t>(u ^ s) * n_];
        std::int64_t* out = &forests[static_cast<std::size_t>(u) * n_];
        for (int j = steps; j <= n_ - 2; ++j) {
          if (rest[j - steps] != 0) out[j] += Binomial(j, steps) * trees_[s] * rest[j - steps];
        }
      }
    }
    std::int64_t nodes = 0;
    for (int j = 0; j <= n_ - 2; ++j) nodes += forests[static_cast<std::size_t>(full_) * n_ + j];
    return nodes * std::popcount(ops);
  }

 private:
  struct Split {
    unsigned set;
    unsigned left;  // holds the set's lowest number
    std::size_t pairs;
  };

  bool Halted() const {
    return stopped_.load(std::memory_order_relaxed) || tooMany_.load(std::memory_order_relaxed);
  }

  void Advance() {
    const std::size_t done = done_.fetch_add(1) + 1;
    if (monitor_ != nullptr) {
      walk::RaiseFraction(*monitor_,
                          share_ * static_cast<double>(done) / static_cast<double>(total_));
    }
  }

  // Calls each(partner, trees, other) for every value of the smaller of two tables as the
  // partner, with its trees, and the other table.
  template <unsigned kOps, class Each>
  void ForEachPartner(unsigned left, unsigned right, Each&& each) const {
    const Values* outer = &values_[left];
    const Values* inner = &values_[right];
    if (outer->value.size() > inner->value.size()) std::swap(outer, inner);
    for (std::size_t k = 0; k < outer->value.size() && !Halted(); ++k) {
      each(Partner<kOps>(outer->value[k]), outer->trees[k], *inner);
    }
  }

  // The table of the set m, from those of its subsets.
  template <unsigned kOps>
  void Tabulate(unsigned m, ValueMap& map) {
    map.Clear();
    const int numbers = std::popcount(m);
    const unsigned low = m & -m;
    for (unsigned l = (m - 1) & m; l != 0; l = (l - 1) & m) {
      if ((l & low) == 0) continue;
      const std::int64_t ways = Binomial(numbers - 2, std::popcount(l) - 1);
      ForEachPartner<kOps>(l, m ^ l, [&](const Partner<kOps>& p, std::int64_t x, const Values& in) {
        const std::int64_t w = ways * x;
        for (std::size_t k = 0; k < in.value.size(); ++k) {
          const std::int64_t trees = w * in.trees[k];
          p.Each(in.value[k], [&](std::int32_t v) { map.Add(v, trees); });
        }
      });
    }
    if (Halted()) return;
    trees_[m] = map.Take(values_[m]);
    const std::size_t size = values_[m].value.size();
    if (tabledValues_.fetch_add(size) + size > maxValues_) tooMany_.store(true);
    if (tables_ != nullptr && numbers >= tables_->From) {
      tables_->BySet[m] = SubsetValues(values_[m].value, values_[m].trees);
    }
  }

  // A split of a set of n - 2 numbers: its trees, and those of the sets of n - 1 numbers it
  // makes with each number left out (the steps of the set come first in every order).
  template <unsigned kOps>
  void Beside(const Split& s, std::vector<std::int64_t>& sums) const {
    const unsigned out = full_ ^ s.set;
    const unsigned first = out & -out;
    const unsigned second = out ^ first;
    const Partner<kOps> one(numbers_[std::countr_zero(first)]);
    const Partner<kOps> two(numbers_[std::countr_zero(second)]);
    std::int64_t own = 0;
    std::int64_t withOne = 0;
    std::int64_t withTwo = 0;
    ForEachPartner<kOps>(s.left, s.set ^ s.left,
                         [&](const Partner<kOps>& p, std::int64_t x, const Values& in) {
                           std::int64_t taken = 0;
                           std::int64_t besideOne = 0;
                           std::int64_t besideTwo = 0;
                           for (std::size_t k = 0; k < in.value.size(); ++k) {
                             int t = 0;
                             int b1 = 0;
                             int b2 = 0;
                             p.Each(in.value[k], [&](std::int32_t v) {
                               ++t;
                               b1 += one.Count(v);
                               b2 += two.Count(v);
                             });
                             taken += in.trees[k] * t;
                             besideOne += in.trees[k] * b1;
                             besideTwo += in.trees[k] * b2;
                           }
                           own += x * taken;
                           withOne += x * besideOne;
                           withTwo += x * besideTwo;
                         });
    const std::int64_t ways = Binomial(n_ - 4, std::popcount(s.left) - 1);
    sums[s.set] += ways * own;
    sums[s.set | first] += ways * withOne;
    sums[s.set | second] += ways * withTwo;
  }

  // A split of a set of n - 1 numbers into two tabled sets: the trees it adds to the set.
  template <unsigned kOps>
  void Pairs(const Split& s, std::vector<std::int64_t>& sums) const {
    std::int64_t total = 0;
    ForEachPartner<kOps>(s.left, s.set ^ s.left,
                         [&](const Partner<kOps>& p, std::int64_t x, const Values& in) {
                           std::int64_t taken = 0;
                           for (std::size_t k = 0; k < in.value.size(); ++k)
                             taken += in.trees[k] * p.Count(in.value[k]);
                           total += x * taken;
                         });
    sums[s.set] += Binomial(n_ - 3, std::popcount(s.left) - 1) * total;
  }

  SubsetTables* const tables_;
  const bool tablesOnly_;
  const int n_;
  const unsigned full_;
  const int tabled_;
  std::atomic<bool>& stopped_;
  const int workers_;
  RunMonitor* const monitor_;
  const double share_;
  const std::size_t maxValues_;
  std::int32_t numbers_[kMaxNumbers] = {};
  std::vector<Values> values_;                   // by set, up to `tabled_` numbers
  std::vector<std::int64_t> trees_;              // W by set
  std::vector<unsigned> sets_[kMaxNumbers + 1];  // the tabled sets by size
  std::vector<Split> splits_;
  std::size_t total_ = 0;  // tabled sets and splits, for the progress bar
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> tabledValues_{0};
  std::atomic<bool> tooMany_{false};
  std::atomic<bool> outOfMemory_{false};
};

}  // namespace

SubsetValues::SubsetValues(std::vector<std::int32_t> values, std::vector<std::int64_t> trees)
    : values_(std::move(values)), trees_(std::move(trees)) {
  int bits = 1;
  while ((std::size_t{1} << bits) < 2 * values_.size()) ++bits;
  shift_ = 64 - bits;
  slots_.assign(std::size_t{1} << bits, Slot{0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t j = 0; j < values_.size(); ++j) {
    std::size_t k = Home(values_[j]);
    while (slots_[k].at != 0) k = (k + 1) & mask;
    slots_[k] = {values_[j], static_cast<std::uint32_t>(j + 1)};
  }
}

namespace {

template <unsigned kOps>
struct CountBySubsets {
  static void Run(SubsetCounter& counter) { counter.Run<kOps>(); }
};

}  // namespace

std::optional<std::int64_t> CountCallsBySubsets(const Problem& problem, std::atomic<bool>& stopped,
                                                int workers, RunMonitor* monitor, double share,
                                                std::size_t maxValues, bool& outOfMemory,
                                                std::vector<std::int64_t>* trees,
                                                SubsetTables* tables) {
  const unsigned ops = MaskOf(problem.Operations);
  if (ops == 0) return 0;
  SubsetCounter counter(problem, stopped, workers, monitor, share, maxValues, tables);
  Dispatch<CountBySubsets>(ops, counter);
  outOfMemory = counter.OutOfMemory();
  if (counter.TooMany() || stopped.load()) {
    if (tables != nullptr) tables->BySet.clear();
    return std::nullopt;
  }
  if (trees != nullptr) *trees = counter.Trees();
  return counter.Calls(ops);
}

bool TabulateSubsets(const Problem& problem, std::atomic<bool>& stopped, int workers,
                     std::size_t maxValues, bool& outOfMemory, SubsetTables& tables,
                     RunMonitor* monitor, double share) {
  const unsigned ops = MaskOf(problem.Operations);
  if (ops == 0) return false;
  SubsetCounter counter(problem, stopped, workers, monitor, share, maxValues, &tables, true);
  Dispatch<CountBySubsets>(ops, counter);
  outOfMemory = counter.OutOfMemory();
  if (counter.TooMany() || stopped.load()) {
    tables.BySet.clear();
    return false;
  }
  return true;
}

std::vector<std::int64_t> TreesWithoutSkips(unsigned ops, int numberCount) {
  // Sums and products once for each split into two sets, differences and quotients both ways.
  const std::int64_t steps = FullSteps(ops, 2);
  std::int64_t bySize[kMaxNumbers + 1] = {0, 1};
  for (int k = 2; k <= numberCount; ++k) {
    for (int l = 1; l < k; ++l) {
      bySize[k] += Binomial(k - 1, l - 1) * Binomial(k - 2, l - 1) * bySize[l] * bySize[k - l];
    }
    bySize[k] *= steps;
  }
  std::vector<std::int64_t> trees(std::size_t{1} << numberCount, 0);
  for (unsigned m = 1; m + 1 < trees.size(); ++m) trees[m] = bySize[std::popcount(m)];
  return trees;
}

FinishedCalls::FinishedCalls(int numberCount, const std::vector<std::int64_t>& trees, int searchers)
    : full_((1u << numberCount) - 1), of_(full_ + 1), finished_(full_ + 1, false) {
  // Every partition of the numbers into at least two sets, each number put into one of the sets
  // made so far or a new one. The first number is always in the first set.
  std::vector<unsigned> sets;
  auto partition = [&](auto&& self, int i) -> void {
    if (i == numberCount) {
      if (sets.size() < 2) return;
      // The nodes after j steps: j! / prod (|S| - 1)! prod W(S), the steps of the sets
      // interleaved.
      std::int64_t nodes = searchers;
      int steps = 0;
      for (const unsigned s : sets) {
        if (trees[s] == 0) return;
        const int own = std::popcount(s) - 1;
        steps += own;
        nodes *= Binomial(steps, own) * trees[s];
      }
      const int index = static_cast<int>(nodes_.size());
      nodes_.push_back(nodes);
      // The splits into two groups of sets, the first set's group holding the first number.
      const unsigned groups = 1u << (sets.size() - 1);
      for (unsigned g = 0; g + 1 < groups; ++g) {
        unsigned first = sets[0];
        for (std::size_t k = 1; k < sets.size(); ++k) {
          if ((g >> (k - 1) & 1u) != 0) first |= sets[k];
        }
        of_[first].push_back(index);
      }
      open_.push_back(static_cast<int>(groups) - 1);
      return;
    }
    for (std::size_t k = 0; k < sets.size(); ++k) {  // the calls below may grow `sets`
      sets[k] |= 1u << i;
      self(self, i + 1);
      sets[k] &= ~(1u << i);
    }
    sets.push_back(1u << i);
    self(self, i + 1);
    sets.pop_back();
  };
  partition(partition, 0);
}

std::int64_t FinishedCalls::Finish(unsigned set) {
  const unsigned first = (set & 1u) != 0 ? set : full_ ^ set;
  if (first == full_ || finished_[first]) return calls_;
  finished_[first] = true;
  for (const int index : of_[first]) {
    if (--open_[static_cast<std::size_t>(index)] == 0)
      calls_ += nodes_[static_cast<std::size_t>(index)];
  }
  return calls_;
}

std::size_t SubsetValueBound() {
  // A value with its trees takes 12 bytes in a table and at most 24 while its set is made.
  std::uint64_t bytes = std::uint64_t{1} << 30;
  if (const std::uint64_t budget = MemoryBudget(); budget > 0) bytes = std::min(bytes, budget / 4);
  return static_cast<std::size_t>(bytes / 16);
}

}  // namespace quintavel

// The parts of a line and the builder that writes them: each multiset of the numbers with the
// values it makes, and the expressions of the parts of few numbers, remembered per worker. Only
// the expression trees include it; it is a header so that the builder's loops stay inline.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lines/line_grammar.h"
#include "lines/line_keys.h"
#include "rows.h"
#include "rules.h"
#include "trees/call_count.h"
#include "trees/order_check.h"

namespace quintavel::trees {

using Tokens = unsigned __int128;

// The count of numbers in a mask of them, from a table: without a processor flag for it the
// compiler would call a library function in the builder's innermost loops.
inline constexpr auto kNumbersIn = [] {
  std::array<std::uint8_t, std::size_t{1} << kSlots> in{};
  for (std::size_t m = 1; m < in.size(); ++m)
    in[m] = static_cast<std::uint8_t>(in[m >> 1] + (m & 1));
  return in;
}();
inline int NumbersIn(int m) {
  return kNumbersIn[static_cast<std::size_t>(m)];
}

// A bit for a value, so that two sets of values are seen at once to have none in common: the
// small values, which most steps have, each have their own, the others share 16 by a hash.
inline std::uint64_t ValueMark(std::int32_t v) {
  const std::uint32_t shifted = static_cast<std::uint32_t>(v) + 8u;
  if (shifted < 48) return std::uint64_t{1} << shifted;
  return std::uint64_t{1} << (48 + ((static_cast<std::uint32_t>(v) * 0x9E3779B9u) >> 28));
}

// Part of a line: its tokens as in a LineKey, the first in the top four bits, and its tree in
// prefix order (a bit for each node, set for a step, and the values of the steps; a tree of k
// steps has 2k + 1 nodes).
struct Frag {
  Tokens tokens = 0;
  std::uint32_t shape = 0;
  std::int32_t steps[kSlots - 1] = {};
  std::uint64_t values = 0;      // ValueMark of each of its numbers and steps
  std::uint64_t stepValues = 0;  // ValueMark of each of its steps
  std::uint8_t length = 0;
  std::uint8_t stepCount = 0;
  char top = 0;  // the operator of its last step; 0 for a starting number
  // A product's right part is a product or quotient, as in a * (b * c): some chain of it is not
  // grouped from the left. Only then may another tree written the same way come before it
  // (OrderCheck::FirstOfItsText); without it, the tree is the first of its text.
  bool nested = false;
};

inline Tokens TokenAt(std::uint8_t code, int at) {
  return Tokens{code} << (124 - 4 * at);
}
// Calls fn with the code of each token of f, first to last: a half of the tokens at a time, so
// that each step shifts 64 bits rather than 128.
template <class F>
__attribute__((always_inline)) inline void EachCode(const Frag& f, F&& fn) {
  auto half = static_cast<std::uint64_t>(f.tokens >> 64);
  for (int t = 0; t < f.length; ++t) {
    if (t == 16) half = static_cast<std::uint64_t>(f.tokens);
    fn(static_cast<unsigned>(half >> 60));
    half <<= 4;
  }
}

inline Tokens InParentheses(const Frag& f, std::uint8_t& length) {
  length = static_cast<std::uint8_t>(f.length + 2);
  return TokenAt(LineKeyCodec::kOpen, 0) | (f.tokens >> 4) |
         TokenAt(LineKeyCodec::kClose, f.length + 1);
}

// "l op r" of value v, in the grammar of lines/line_grammar.h, from the parts' tokens: each part
// is written once and joined with many, inline in the builder's loop.
__attribute__((always_inline)) inline Frag Join(const Frag& l, char op, const Frag& r,
                                                std::int32_t v) {
  Frag out;
  std::uint8_t ll = l.length;
  std::uint8_t rl = r.length;
  const Tokens a = OperandEnclosed(op, l.top, false) ? InParentheses(l, ll) : l.tokens;
  const Tokens b = OperandEnclosed(op, r.top, true) ? InParentheses(r, rl) : r.tokens;
  out.tokens = a | TokenAt(LineKeyCodec::OperatorCode(op), ll) | (b >> (4 * (ll + 1)));
  out.length = static_cast<std::uint8_t>(ll + 1 + rl);
  out.top = op;
  out.nested = l.nested || r.nested || (op == '*' && Chained(r.top));
  const std::uint64_t mark = ValueMark(v);
  out.values = l.values | r.values | mark;
  out.stepValues = l.stepValues | r.stepValues | mark;
  out.shape = 1u | (l.shape << 1) | (r.shape << (2 + 2 * l.stepCount));
  out.steps[0] = v;
  std::copy(l.steps, l.steps + l.stepCount, out.steps + 1);
  std::copy(r.steps, r.steps + r.stepCount, out.steps + 1 + l.stepCount);
  out.stepCount = static_cast<std::uint8_t>(1 + l.stepCount + r.stepCount);
  return out;
}

// The starting numbers of f in the order of its text, from its tokens; returns their count.
inline int LeavesOf(const Frag& f, const std::int32_t* valueOfCode, std::int32_t* leaves) {
  int n = 0;
  EachCode(f, [&](unsigned code) {
    if (code > LineKeyCodec::kOpen) leaves[n++] = valueOfCode[code];
  });
  return n;
}

// A callback for parts, without a copy of the callable.
struct Sink {
  void* context;
  void (*call)(void*, const Frag&);
  void operator()(const Frag& f) const { call(context, f); }
};
template <class F>
Sink SinkOf(F& f) {
  return {&f, [](void* c, const Frag& x) { (*static_cast<F*>(c))(x); }};
}

struct ValueCount {
  std::int32_t value;
  std::int64_t count;  // hits: trees with an order of their steps
};

// The starting numbers in ascending order and the multisets of them, each as the mask of the
// first places of each value it takes.
class Numbers {
 public:
  struct Split {
    std::uint16_t left;
    std::uint16_t right;
    std::int64_t ways;  // to share out equal numbers and to interleave the two parts' steps
  };

  Numbers(const Problem& problem) : n_(problem.NumberCount) {
    std::copy(problem.Numbers.begin(), problem.Numbers.begin() + n_, values_);
    SortNumbers(values_, n_);
    for (int i = 0; i < n_; ++i) {
      if (i == 0 || values_[i] != values_[i - 1]) {
        start_[groups_] = i;
        ++groups_;
      }
    }
    for (int g = 0; g < groups_; ++g) {
      size_[g] = (g + 1 < groups_ ? start_[g + 1] : n_) - start_[g];
    }
    const int all = 1 << n_;
    splits_.resize(static_cast<std::size_t>(all));
    for (int m = 1; m < all; ++m) {
      if (Canonical(m) != m) continue;
      // Every multiset below m, once: counts from 0 to m's in each group.
      for (int l = (m - 1) & m; l > 0; l = (l - 1) & m) {
        if (Canonical(l) != l) continue;
        const int r = Rest(m, l);
        std::int64_t ways =
            Binomial(std::popcount(unsigned(m)) - 2, std::popcount(unsigned(l)) - 1);
        for (int g = 0; g < groups_; ++g) ways *= Binomial(Count(m, g), Count(l, g));
        splits_[static_cast<std::size_t>(m)].push_back(
            {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(r), ways});
      }
    }
  }

  int Size() const { return n_; }
  int All() const { return (1 << n_) - 1; }
  std::int32_t Value(int i) const { return values_[i]; }
  const std::vector<Split>& Splits(int m) const { return splits_[static_cast<std::size_t>(m)]; }

 private:
  int Count(int m, int g) const {
    return std::popcount(unsigned(m) & (((1u << size_[g]) - 1) << start_[g]));
  }
  int Canonical(int m) const {
    int c = 0;
    for (int g = 0; g < groups_; ++g) c |= ((1 << Count(m, g)) - 1) << start_[g];
    return c;
  }
  int Rest(int m, int l) const {
    int c = 0;
    for (int g = 0; g < groups_; ++g) c |= ((1 << (Count(m, g) - Count(l, g))) - 1) << start_[g];
    return c;
  }

  int n_;
  std::int32_t values_[kSlots] = {};
  int start_[kSlots] = {};
  int size_[kSlots] = {};
  int groups_ = 0;
  std::vector<std::vector<Split>> splits_;
};

enum class Need { None, One, Any, AnyButZero };

// The right operand b with a op b = v, given a.
inline Need RightFor(char op, std::int32_t v, std::int32_t a, std::int32_t& b) {
  std::int64_t w;
  switch (op) {
    case '+':
      w = std::int64_t{v} - a;
      break;
    case '-':
      w = std::int64_t{a} - v;
      break;
    case '*':
      if (a == 0) return v == 0 ? Need::Any : Need::None;
      if (std::int64_t{v} % a != 0) return Need::None;
      w = std::int64_t{v} / a;
      break;
    default:
      if (v == 0) return a == 0 ? Need::AnyButZero : Need::None;
      if (std::int64_t{a} % v != 0) return Need::None;
      w = std::int64_t{a} / v;
      break;
  }
  if (!Fits32(w)) return Need::None;
  b = static_cast<std::int32_t>(w);
  std::int32_t r;
  return ApplyOperator(op, a, b, r) && r == v ? Need::One : Need::None;
}

// The left operand a with a op b = v, given b.
inline Need LeftFor(char op, std::int32_t v, std::int32_t b, std::int32_t& a) {
  std::int64_t w;
  switch (op) {
    case '+':
      w = std::int64_t{v} - b;
      break;
    case '-':
      w = std::int64_t{v} + b;
      break;
    case '*':
      if (b == 0) return v == 0 ? Need::Any : Need::None;
      if (std::int64_t{v} % b != 0) return Need::None;
      w = std::int64_t{v} / b;
      break;
    default:
      if (b == 0) return Need::None;
      w = std::int64_t{v} * b;
      break;
  }
  if (!Fits32(w)) return Need::None;
  a = static_cast<std::int32_t>(w);
  std::int32_t r;
  return ApplyOperator(op, a, b, r) && r == v ? Need::One : Need::None;
}

// Every value of each multiset with its hits, made when first asked for.
class ValueTable {
 public:
  ValueTable(const Numbers& numbers, unsigned ops)
      : numbers_(numbers),
        ops_(ops),
        values_(static_cast<std::size_t>(numbers.All() + 1)),
        once_(new std::once_flag[static_cast<std::size_t>(numbers.All() + 1)]),
        made_(new std::atomic<bool>[static_cast<std::size_t>(numbers.All() + 1)]()) {}

  const std::vector<ValueCount>& Of(int m) const {
    if (!made_[m].load(std::memory_order_acquire)) {
      std::call_once(once_[m], [&] {
        Make(m);
        made_[m].store(true, std::memory_order_release);
      });
    }
    return values_[static_cast<std::size_t>(m)];
  }

  static std::int64_t CountOf(const std::vector<ValueCount>& values, std::int32_t v) {
    auto it = std::lower_bound(values.begin(), values.end(), v,
                               [](const ValueCount& x, std::int32_t y) { return x.value < y; });
    return it != values.end() && it->value == v ? it->count : 0;
  }

 private:
  void Make(int m) const {
    std::vector<ValueCount>& out = values_[static_cast<std::size_t>(m)];
    if (NumbersIn(m) == 1) {
      out.push_back({numbers_.Value(std::countr_zero(unsigned(m))), 1});
      return;
    }
    // Twice the hits: a sum or product is met once for both orders of its operands.
    std::unordered_map<std::int32_t, std::int64_t> twice;
    for (const Numbers::Split& s : numbers_.Splits(m)) {
      const auto& left = Of(s.left);
      const auto& right = Of(s.right);
      for (const auto& step : kBelowOrder) {
        if ((ops_ & step.first) == 0) continue;
        const char op = step.second;
        const std::int64_t factor = (Commutes(op) ? 1 : 2) * s.ways;
        for (const ValueCount& a : left) {
          for (const ValueCount& b : right) {
            std::int32_t r;
            if (ApplyOperator(op, a.value, b.value, r)) twice[r] += factor * a.count * b.count;
          }
        }
      }
    }
    out.reserve(twice.size());
    for (const auto& [v, c] : twice) out.push_back({v, c / 2});
    std::sort(out.begin(), out.end(),
              [](const ValueCount& x, const ValueCount& y) { return x.value < y.value; });
  }

  const Numbers& numbers_;
  unsigned ops_;
  mutable std::vector<std::vector<ValueCount>> values_;
  std::unique_ptr<std::once_flag[]> once_;
  std::unique_ptr<std::atomic<bool>[]> made_;  // set once made: most calls find it so
};

// How a multiset makes one value: a split, an operator and the two parts' values.
struct NoLines {};  // no line to build: the run was stopped, or nothing meets the target

struct Decomposition {
  std::uint16_t left;
  std::uint16_t right;
  char op;
  std::int32_t a;
  std::int32_t b;
};

// One worker's view: the hits of a multiset for one value, the ways it makes it, and the parts
// of few numbers written out, each remembered.
class Builder {
 public:
  static constexpr int kWritten = 4;  // multisets of at most this many numbers are written out

  Builder(const Numbers& numbers, const ValueTable& table, unsigned ops,
          const std::atomic<bool>& stopped)
      : numbers_(numbers), table_(table), ops_(ops), stopped_(stopped) {}

  // The hits of m for v.
  std::int64_t Hits(int m, std::int32_t v) {
    const int size = NumbersIn(m);
    if (const SubsetValues* values = Tabled(m, size)) return values->TreesOf(v);
    if (size <= kWritten) return ValueTable::CountOf(table_.Of(m), v);
    return Entry(m, v).hits;
  }

  const std::vector<Decomposition>& Ways(int m, std::int32_t v) { return Entry(m, v).ways; }

  // Every tree over m with the value v whose sums and products stand smaller first and which,
  // written alone as a line, can be written back (OrderCheck::Met). A tree that cannot be has
  // no place in a line: in any tree that holds it, its steps are written back after its last
  // one, each where it finds the same numbers and steps of the part left of it and maybe more.
  // So a part that fails is dropped at once, with every tree that would have been built on it.
  // A part of up to kWritten numbers comes from its written list.
  // So is a part of one more number while the builder has room to keep it (KeepParts): such a
  // part is asked for again and again by the larger ones (fifteen times on average in a
  // nine-number run), each time with all its trees.
  void Build(int m, std::int32_t v, Sink sink) {
    const int size = NumbersIn(m);
    if (size <= kWritten || (size == kWritten + 1 && keepRoom_ > 0)) {
      for (const Frag& f : Written(m, v)) sink(f);
      return;
    }
    BuildFresh(m, v, sink);
  }

  // Lets the builder keep the trees of parts of kWritten + 1 numbers, up to `frags` of them.
  void KeepParts(std::size_t frags) { keepRoom_ = frags; }

  // The same, built now from the part's ways.
  void BuildFresh(int m, std::int32_t v, Sink sink) {
    if (NumbersIn(m) == 1) {
      const std::int32_t value = numbers_.Value(std::countr_zero(unsigned(m)));
      if (value == v) {
        Frag f;
        f.tokens = TokenAt(codes_[std::countr_zero(unsigned(m))], 0);
        f.length = 1;
        f.values = ValueMark(value);
        sink(f);
      }
      return;
    }
    if (stopped_.load(std::memory_order_relaxed)) return;
    for (const Decomposition& d : Ways(m, v)) BuildWay(d, v, sink);
  }

  // The trees that take the way d to v. The side of fewer numbers is written out once, and the
  // other one built around it. Both sides can be written back alone; so can the tree then,
  // unless a step of its right side has the value of its left side (TiedTo): the last step
  // shows both sides, the right side's steps can then all be written back in their own order,
  // none finding a number of its value left of it, and the left side's after them.
  // `sink` takes each tree (a Frag); the last steps' sink is called for every line, so it may
  // be any callable, to be had inline here.
  template <class S>
  void BuildWay(const Decomposition& d, std::int32_t v, const S& sink) {
    const std::uint64_t mark = ValueMark(d.a);
    if (NumbersIn(d.left) <= NumbersIn(d.right)) {
      const std::vector<Frag>& lefts = Written(d.left, d.a);
      if (lefts.empty()) return;
      auto each = [&](const Frag& r) {
        const bool tied = TiedTo(r, d.a, mark);
        for (const Frag& l : lefts) Pass(Join(l, d.op, r, v), tied, sink);
      };
      Build(d.right, d.b, SinkOf(each));
    } else {
      const std::vector<Frag>& rights = Written(d.right, d.b);
      if (rights.empty()) return;
      auto each = [&](const Frag& l) {
        for (const Frag& r : rights) Pass(Join(l, d.op, r, v), TiedTo(r, d.a, mark), sink);
      };
      Build(d.left, d.a, SinkOf(each));
    }
  }

  void SetCodes(const std::uint8_t* codes) {
    std::copy(codes, codes + kSlots, codes_);
    for (int i = 0; i < numbers_.Size(); ++i) valueOfCode_[codes_[i]] = numbers_.Value(i);
  }

  // Takes the hits of the multisets that `tables` holds from there: the multiset m is the set
  // of places placesOf[m] there. The tables give a multiset's hits for every value at once
  // (each of its trees with every order of its steps is one of the set's trees), where the
  // ways to each value would ask for the hits of its parts one value at a time.
  void UseTables(const SubsetTables* tables, const std::vector<std::uint16_t>* placesOf) {
    tables_ = tables != nullptr && !tables->BySet.empty() ? tables : nullptr;
    placesOf_ = placesOf;
  }

  // The multisets beyond the tables whose hits the ways of m to v ask for one value at a time,
  // each as (multiset, value) in the key of Made (KeyOf); a pair may come more than once. Only
  // with tables: without them every large part would be listed.
  void Asked(int m, std::int32_t v, std::vector<std::uint64_t>& out) {
    EachPartner(m, v,
                [&](const Numbers::Split&, char, std::int64_t, bool, const ValueCount&, Need need,
                    std::int32_t y, int large) {
                  const int size = NumbersIn(large);
                  if (need == Need::One && size > kWritten && Tabled(large, size) == nullptr) {
                    out.push_back(KeyOf(large, y));
                  }
                });
  }

  // Makes the ways and hits of the multiset and value in `key` (KeyOf).
  void Make(std::uint64_t key) {
    Entry(static_cast<int>(key >> 32), static_cast<std::int32_t>(static_cast<std::uint32_t>(key)));
  }

  // Takes over what `other` made.
  void Adopt(Builder& other) { made_.merge(other.made_); }

  bool Tabled() const { return tables_ != nullptr; }
  int TabledUpTo() const { return tables_ != nullptr ? tables_->To : 0; }

  // Takes the ways and hits that `other` has made instead of making them again; `other` must
  // make no more while this builder lives.
  void Share(const Builder& other) { shared_ = &other; }

 private:
  struct Made {
    std::int64_t hits = 0;
    std::vector<Decomposition> ways;
  };

  // Whether a step of r has the value a; `mark` is ValueMark(a).
  static bool TiedTo(const Frag& r, std::int32_t a, std::uint64_t mark) {
    if ((r.stepValues & mark) == 0) return false;
    return std::find(r.steps, r.steps + r.stepCount, a) != r.steps + r.stepCount;
  }

  // Hands f on where it can be written back alone: where it is not `tied`, because both its
  // operands can (BuildWay).
  template <class S>
  __attribute__((always_inline)) void Pass(const Frag& f, bool tied, const S& sink) {
    if (tied) {
      std::int32_t leaves[kSlots];
      LeavesOf(f, valueOfCode_, leaves);
      if (!check_.Met(f.shape, f.steps, leaves)) return;
    }
    sink(f);
  }

  // The parts over m with value v, remembered when m is small.
  const std::vector<Frag>& Written(int m, std::int32_t v) {
    bool fresh = false;
    std::vector<Frag>& list = written_.Find(KeyOf(m, v), fresh);
    if (fresh) {
      auto add = [&](const Frag& f) { list.push_back(f); };
      BuildFresh(m, v, SinkOf(add));
      if (NumbersIn(m) > kWritten) {
        list.shrink_to_fit();  // kept long, and many: no room left over in each
        keepRoom_ -= std::min(keepRoom_, list.size());
      }
    }
    return list;
  }

  // The written lists by KeyOf, in a table of open addresses: they are looked up for every
  // part built, and a key is never 0. A list stays where it is while more are added.
  class WrittenLists {
   public:
    std::vector<Frag>& Find(std::uint64_t key, bool& fresh) {
      std::size_t at = Slot(key);
      for (; keys_[at] != 0; at = (at + 1) & (keys_.size() - 1)) {
        if (keys_[at] == key) return lists_[index_[at]];
      }
      fresh = true;
      if (2 * (lists_.size() + 1) > keys_.size()) {
        Grow();
        at = Slot(key);
        while (keys_[at] != 0) at = (at + 1) & (keys_.size() - 1);
      }
      keys_[at] = key;
      index_[at] = static_cast<std::uint32_t>(lists_.size());
      return lists_.emplace_back();
    }

   private:
    std::size_t Slot(std::uint64_t key) const {
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (keys_.size() - 1);
    }
    void Grow() {
      std::vector<std::uint64_t> keys(2 * keys_.size(), 0);
      std::vector<std::uint32_t> index(keys.size());
      keys.swap(keys_);
      index.swap(index_);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == 0) continue;
        std::size_t at = Slot(keys[k]);
        while (keys_[at] != 0) at = (at + 1) & (keys_.size() - 1);
        keys_[at] = keys[k];
        index_[at] = index[k];
      }
    }

    std::vector<std::uint64_t> keys_ = std::vector<std::uint64_t>(1024, 0);
    std::vector<std::uint32_t> index_ = std::vector<std::uint32_t>(1024);
    std::deque<std::vector<Frag>> lists_;
  };

  const SubsetValues* Tabled(int m, int size) const {
    if (tables_ == nullptr || size < tables_->From || size > tables_->To) return nullptr;
    return &tables_->BySet[(*placesOf_)[static_cast<std::size_t>(m)]];
  }

  static std::uint64_t KeyOf(int m, std::int32_t v) {
    return (std::uint64_t(m) << 32) | static_cast<std::uint32_t>(v);
  }

  // Calls f(split, op, factor, leftSmall, x, need, y, large) for every value x of the smaller
  // side of every split of m and every operation, where the larger side could complete the step
  // to v (with the value y where one value does).
  template <class F>
  void EachPartner(int m, std::int32_t v, F&& f) {
    for (const Numbers::Split& s : numbers_.Splits(m)) {
      const bool leftSmall = NumbersIn(s.left) <= NumbersIn(s.right);
      const int small = leftSmall ? s.left : s.right;
      const int large = leftSmall ? s.right : s.left;
      for (const auto& step : kBelowOrder) {
        if ((ops_ & step.first) == 0) continue;
        const char op = step.second;
        const std::int64_t factor = (Commutes(op) ? 1 : 2) * s.ways;
        for (const ValueCount& x : table_.Of(small)) {
          std::int32_t y = 0;
          const Need need = leftSmall ? RightFor(op, v, x.value, y) : LeftFor(op, v, x.value, y);
          if (need != Need::None) f(s, op, factor, leftSmall, x, need, y, large);
        }
      }
    }
  }

  const Made& Entry(int m, std::int32_t v) {
    const std::uint64_t key = KeyOf(m, v);
    // Its own first: the parts it builds most often are those of few numbers, which only it
    // makes.
    if (auto found = made_.find(key); found != made_.end()) return found->second;
    if (shared_ != nullptr) {
      auto found = shared_->made_.find(key);
      if (found != shared_->made_.end()) return found->second;
    }
    Made made;
    std::int64_t twice = 0;
    EachPartner(m, v,
                [&](const Numbers::Split& s, char op, std::int64_t factor, bool leftSmall,
                    const ValueCount& x, Need need, std::int32_t y, int large) {
                  auto take = [&](std::int32_t other, std::int64_t hits) {
                    if (hits == 0) return;
                    twice += factor * x.count * hits;
                    const std::int32_t a = leftSmall ? x.value : other;
                    const std::int32_t b = leftSmall ? other : x.value;
                    if (Commutes(op) && b < a) return;  // (1): not written this way
                    made.ways.push_back({s.left, s.right, op, a, b});
                  };
                  if (need == Need::One) {
                    take(y, Hits(large, y));
                  } else if (const SubsetValues* values = Tabled(large, NumbersIn(large))) {
                    for (std::size_t k = 0; k < values->Size(); ++k) {
                      if (need == Need::AnyButZero && values->Value(k) == 0) continue;
                      take(values->Value(k), values->Trees(k));
                    }
                  } else {
                    for (const ValueCount& z : table_.Of(large)) {
                      if (need == Need::AnyButZero && z.value == 0) continue;
                      take(z.value, z.count);
                    }
                  }
                });
    made.hits = twice / 2;
    return made_.emplace(key, std::move(made)).first->second;
  }

  const Numbers& numbers_;
  const ValueTable& table_;
  unsigned ops_;
  const std::atomic<bool>& stopped_;
  std::uint8_t codes_[kSlots] = {};
  std::int32_t valueOfCode_[16] = {};
  OrderCheck check_;
  std::unordered_map<std::uint64_t, Made> made_;
  const Builder* shared_ = nullptr;
  const SubsetTables* tables_ = nullptr;
  const std::vector<std::uint16_t>* placesOf_ = nullptr;
  WrittenLists written_;
  std::size_t keepRoom_ = 0;  // of trees of parts of kWritten + 1 numbers still to keep
};

}  // namespace quintavel::trees

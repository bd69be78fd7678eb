// Solving by building each line from the expressions of its two parts.
//
// Which lines a run lists. A line is written from the search's last step up: the last step is
// the whole expression to begin with, and each earlier step, from the latest to the first, goes
// in place of the leftmost number of its value in the text so far. So a line is an expression
// tree over the starting numbers (each step with its two operands), and the lines of a run are
// exactly the texts of the trees whose value is the target and in which
//   (1) the operands of every sum and product stand smaller first (equal ones either way), and
//   (2) the steps can be written back in some order, each after the step it stands in (the last
//       step first), so that each goes in place of the leftmost number of its value in the text
//       so far, which is where the tree has it.
// (2) asks nothing of a step whose value no number or step left of it has. Where one does, the
// order matters: from 2 5 1 1 with + -, the tree (2 + 5) - (1 + 1) is met, since 1 + 1 is written
// back into [7] - [2] before 2 + 5 shows the starting number 2 to its left.
//
// Every line has both. (1) is how steps are written. For (2), take the order in which the
// search's record writes the steps back: each step goes where the text shows the leftmost
// number of its value, and that is where the finished line has it.
//
// Every such tree is met. Let a tree have (1) and (2) with a written-back order w, and let the
// search take its steps in the reverse of w. Each step comes after the steps of its operands, so
// both operands are numbers in play when it is taken, and its value is exact and fits in 32 bits
// (it is a value of the tree), so the search takes it: it tries every pair of numbers in play
// with every enabled operation. Writing that path's line back goes through w: the numbers shown
// after each step of w are the numbers in play before it was taken, each step goes in place of
// the leftmost number of its value, which by (2) is where the tree has it, and by (1) its
// operands are written as the tree has them. So the line is the tree's text.
//
// (2) is a property of the whole tree, not of its parts: whether a step may go first depends on
// what stands left of it in the whole line. So the parts are built with (1) alone, from the
// target down: a part of few numbers is written out with all its values, and a part of many is
// only asked for one value at a time, with what its own parts can make; each whole tree is then
// checked for (2) (OrderCheck::Met, trees/order_check.h). No line is met once for every order of
// its steps, as the search meets it.
//
// Products and quotients are not enclosed, so a * (b * c) and (a * b) * c, or a * (b / c) and
// (a * b) / c, are written alike; these are the only trees that share a text, as everything else
// in a line shows where its parentheses go. Of the trees met that share a line, only the first
// in a fixed order is listed (OrderCheck::FirstOfItsText), so each line is listed once and no
// line needs to be looked up among those found.
//
// The counts. A path of the search is a tree over the numbers (equal numbers told apart by
// their places) with an order of its steps, so the hits are counted part by part: both parts'
// hits, the ways to interleave their steps, and the ways to share out equal numbers. The test
// count follows from the numbers alone; without division every step is taken and it has a closed
// form, with division the search counts it.
#include "trees/expression_trees.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lines/line_grammar.h"
#include "lines/line_keys.h"
#include "rows.h"
#include "rules.h"
#include "store/key_runs.h"
#include "trees/call_count.h"
#include "trees/order_check.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel {
namespace {

using Tokens = unsigned __int128;

// Part of a line: its tokens as in a LineKey, the first in the top four bits, and its tree in
// prefix order (a bit for each node, set for a step, and the values of the steps).
struct Frag {
  Tokens tokens = 0;
  std::uint32_t shape = 0;
  std::int32_t steps[kSlots - 1] = {};
  std::uint8_t length = 0;
  std::uint8_t nodes = 1;
  std::uint8_t stepCount = 0;
  char top = 0;  // the operator of its last step; 0 for a starting number
  // It holds a Regroupable step (order_check.h), as in a * b * c or a * b / c: another tree
  // may be written the same way.
  bool alike = false;
};

inline Tokens TokenAt(std::uint8_t code, int at) {
  return Tokens{code} << (124 - 4 * at);
}
inline unsigned CodeAt(Tokens tokens, int at) {
  return static_cast<unsigned>(tokens >> (124 - 4 * at)) & 15;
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
  out.alike = l.alike || r.alike || Regroupable(op, l.top, r.top);
  out.shape = 1u | (l.shape << 1) | (r.shape << (1 + l.nodes));
  out.nodes = static_cast<std::uint8_t>(1 + l.nodes + r.nodes);
  out.steps[0] = v;
  std::copy(l.steps, l.steps + l.stepCount, out.steps + 1);
  std::copy(r.steps, r.steps + r.stepCount, out.steps + 1 + l.stepCount);
  out.stepCount = static_cast<std::uint8_t>(1 + l.stepCount + r.stepCount);
  return out;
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
        once_(new std::once_flag[static_cast<std::size_t>(numbers.All() + 1)]) {}

  const std::vector<ValueCount>& Of(int m) const {
    std::call_once(once_[m], [&] { Make(m); });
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
    if (std::popcount(unsigned(m)) == 1) {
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
    if (std::popcount(unsigned(m)) <= kWritten) return ValueTable::CountOf(table_.Of(m), v);
    return Entry(m, v).hits;
  }

  const std::vector<Decomposition>& Ways(int m, std::int32_t v) { return Entry(m, v).ways; }

  // Every tree over m with the value v whose sums and products stand smaller first.
  void Build(int m, std::int32_t v, Sink sink) {
    if (std::popcount(unsigned(m)) == 1) {
      const std::int32_t value = numbers_.Value(std::countr_zero(unsigned(m)));
      if (value == v) {
        Frag f;
        f.tokens = TokenAt(codes_[std::countr_zero(unsigned(m))], 0);
        f.length = 1;
        sink(f);
      }
      return;
    }
    if (stopped_.load(std::memory_order_relaxed)) return;
    for (const Decomposition& d : Ways(m, v)) BuildWay(d, v, sink);
  }

  // The trees that take the way d to v. The side of fewer numbers is written out once, and the
  // other one built around it.
  void BuildWay(const Decomposition& d, std::int32_t v, Sink sink) {
    if (std::popcount(unsigned(d.left)) <= std::popcount(unsigned(d.right))) {
      const std::vector<Frag>& lefts = Written(d.left, d.a);
      if (lefts.empty()) return;
      auto each = [&](const Frag& r) {
        for (const Frag& l : lefts) sink(Join(l, d.op, r, v));
      };
      Build(d.right, d.b, SinkOf(each));
    } else {
      const std::vector<Frag>& rights = Written(d.right, d.b);
      if (rights.empty()) return;
      auto each = [&](const Frag& l) {
        for (const Frag& r : rights) sink(Join(l, d.op, r, v));
      };
      Build(d.left, d.a, SinkOf(each));
    }
  }

  void SetCodes(const std::uint8_t* codes) { std::copy(codes, codes + kSlots, codes_); }

 private:
  struct Made {
    std::int64_t hits = 0;
    std::vector<Decomposition> ways;
  };

  // The parts over m with value v, remembered when m is small.
  const std::vector<Frag>& Written(int m, std::int32_t v) {
    const std::uint64_t key = (std::uint64_t(m) << 32) | static_cast<std::uint32_t>(v);
    auto [it, fresh] = written_.try_emplace(key);
    std::vector<Frag>& list = it->second;  // stays where it is while more are added
    if (fresh) {
      auto add = [&](const Frag& f) { list.push_back(f); };
      Build(m, v, SinkOf(add));
    }
    return list;
  }

  Made& Entry(int m, std::int32_t v) {
    const std::uint64_t key = (std::uint64_t(m) << 32) | static_cast<std::uint32_t>(v);
    auto found = made_.find(key);
    if (found != made_.end()) return found->second;
    Made made;
    std::int64_t twice = 0;
    for (const Numbers::Split& s : numbers_.Splits(m)) {
      const bool leftSmall = std::popcount(unsigned(s.left)) <= std::popcount(unsigned(s.right));
      const int small = leftSmall ? s.left : s.right;
      const int large = leftSmall ? s.right : s.left;
      for (const auto& step : kBelowOrder) {
        if ((ops_ & step.first) == 0) continue;
        const char op = step.second;  // a variable of its own, for the lambdas below
        const std::int64_t factor = (Commutes(op) ? 1 : 2) * s.ways;
        for (const ValueCount& x : table_.Of(small)) {
          std::int32_t y = 0;
          const Need need = leftSmall ? RightFor(op, v, x.value, y) : LeftFor(op, v, x.value, y);
          if (need == Need::None) continue;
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
          } else {
            for (const ValueCount& z : table_.Of(large)) {
              if (need == Need::AnyButZero && z.value == 0) continue;
              take(z.value, z.count);
            }
          }
        }
      }
    }
    made.hits = twice / 2;
    return made_.emplace(key, std::move(made)).first->second;
  }

  const Numbers& numbers_;
  const ValueTable& table_;
  unsigned ops_;
  const std::atomic<bool>& stopped_;
  std::uint8_t codes_[kSlots] = {};
  std::unordered_map<std::uint64_t, Made> made_;
  std::unordered_map<std::uint64_t, std::vector<Frag>> written_;
};

}  // namespace

bool SuitsExpressionTrees(const Problem& problem) {
  return problem.NumberCount >= 3 && problem.NumberCount <= kSlots && problem.Operations.Any();
}

SolveResult SolveExpressionTrees(const Problem& problem, std::int32_t target, ResultWindow& window,
                                 std::atomic<bool>& stopped, const RunOptions& options) {
  const unsigned ops = MaskOf(problem.Operations);
  SolveResult result;
  if (stopped.load()) return result;
  RunMonitor* monitor = options.Monitor;
  const Numbers numbers(problem);
  const ValueTable table(numbers, ops);
  const LineKeyCodec codec(problem, target);
  std::uint8_t codes[kSlots] = {};
  std::int32_t valueOfCode[16] = {};
  for (int i = 0; i < numbers.Size(); ++i) {
    codes[i] = codec.NumberCode(numbers.Value(i));
    valueOfCode[codes[i]] = numbers.Value(i);
  }
  // Without division nothing is skipped while no value can pass 32 bits (each is at most the
  // product of the numbers' sizes, each taken as at least 2), and the calls have a closed form.
  const bool closedCount =
      (ops & kDiv) == 0 && NoStepOverflows(problem.Numbers.data(), problem.NumberCount);

  // The count comes first: the live count then grows while it is taken, and stands while the
  // lines are built. Otherwise it comes from the values of the numbers' subsets (call_count.h),
  // or, where their tables would take too much memory, from a walk of the search that only
  // counts.
  bool oom = false;
  const double countShare = closedCount ? 0.0 : 0.05;  // of the progress bar, roughly its time
  if (closedCount) {
    result.TestCount = FullCalls(ops, problem.NumberCount);
  } else if (const std::optional<std::int64_t> calls =
                 CountCallsBySubsets(problem, stopped, WorkerCount(options, problem.NumberCount),
                                     monitor, countShare, SubsetValueBound(), oom)) {
    result.TestCount = *calls;
  } else if (!stopped.load()) {
    result.TestCount = walk::CountSolvingCalls(problem, stopped, options, countShare, oom);
  }
  if (monitor != nullptr) monitor->Count.store(result.TestCount);

  const int workers = WorkerCount(options, problem.NumberCount);
  std::atomic<bool> outOfMemory{false};
  std::shared_ptr<const LineStore> lines;
  try {
    if (stopped.load()) throw NoLines();
    // A target beyond the product of the numbers' sizes (each taken as at least 2) is met by
    // nothing: no line, no hit.
    if (OutOfReach(problem.Numbers.data(), problem.NumberCount, std::abs(std::int64_t{target}))) {
      throw NoLines();
    }
    // The values of the parts of few numbers, made before the workers share them.
    for (int m = 1; m <= numbers.All(); ++m) {
      if (std::popcount(unsigned(m)) <= Builder::kWritten) table.Of(m);
    }
    Builder first(numbers, table, ops, stopped);
    first.SetCodes(codes);
    std::vector<Decomposition> top = first.Ways(numbers.All(), target);
    result.HitCount = first.Hits(numbers.All(), target);
    // The last steps, those of the most hits first, so that no worker is left alone with a
    // large one at the end; the hits also weigh them for the progress bar.
    std::vector<double> weight(top.size());
    std::vector<std::size_t> order(top.size());
    double total = 0;
    for (std::size_t k = 0; k < top.size(); ++k) {
      weight[k] = static_cast<double>(first.Hits(top[k].left, top[k].a)) *
                  static_cast<double>(first.Hits(top[k].right, top[k].b));
      total += weight[k];
      order[k] = k;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return weight[x] > weight[y]; });
    LineKeyRuns keys(workers);
    std::atomic<std::size_t> next{0};
    std::mutex progressMutex;
    double done = 0;
    RunWorkers(workers, stopped, outOfMemory, [&](int index) {
      Builder own(numbers, table, ops, stopped);
      own.SetCodes(codes);
      LineKeyRuns::Writer& out = keys.For(index);
      OrderCheck check;
      std::int32_t leaves[kSlots];
      char operators[kSlots];
      auto add = [&](const Frag& f) {
        // The starting numbers in text order, from the tokens.
        int n = 0;
        for (int t = 0; t < f.length; ++t) {
          const unsigned code = CodeAt(f.tokens, t);
          if (code > LineKeyCodec::kOpen) leaves[n++] = valueOfCode[code];
        }
        if (!check.Met(f.shape, f.steps, leaves)) return;
        if (f.alike) {
          // The operators in text order, from the tokens.
          int k = 0;
          for (int t = 0; t < f.length; ++t) {
            const char op = LineKeyCodec::OperatorOf(CodeAt(f.tokens, t));
            if (op != 0) operators[k++] = op;
          }
          if (!check.FirstOfItsText(leaves, operators)) return;
        }
        out.Add({static_cast<std::uint64_t>(f.tokens >> 64), static_cast<std::uint64_t>(f.tokens)});
      };
      for (std::size_t k;
           !stopped.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < top.size();) {
        own.BuildWay(top[order[k]], target, SinkOf(add));
        if (monitor != nullptr && total > 0 && !stopped.load(std::memory_order_relaxed)) {
          std::lock_guard lock(progressMutex);
          done += weight[order[k]];
          monitor->Fraction.store(countShare + (1 - countShare) * done / total,
                                  std::memory_order_relaxed);
        }
      }
    });
    oom = oom || outOfMemory.load();
    // Every line was added once. A run stopped before or while its lines are sorted hands them
    // over at once, each part of the list sorted when it is first read, so that a window lists
    // them without waiting.
    lines = keys.Take(codec, workers, &stopped);
  } catch (const NoLines&) {
  } catch (const std::bad_alloc&) {
    oom = true;
  }
  result.OutOfMemory = oom;
  if (lines != nullptr) {
    result.LineCount = static_cast<std::int64_t>(lines->Size());
    try {
      if (result.LineCount > 0) window.TakeLines(std::move(lines));
    } catch (const std::bad_alloc&) {
      result.OutOfMemory = true;  // the window could not take them all
    }
  }
  if (monitor != nullptr && !stopped.load()) monitor->Fraction.store(1.0);
  stopped.store(true);
  return result;
}

}  // namespace quintavel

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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// The progress bar of a run. It never goes back and is full only once the run is over. Where
// the work tells how far it is, it shows that; in a phase that cannot tell (the tables before the
// lines, the sort after them), the clock moves it toward the phase's end at the pace expected,
// nine tenths of the way in the time expected and then ever more slowly, never to the end.
class Bar {
 public:
  explicit Bar(RunMonitor* monitor) : monitor_(monitor) {
    if (monitor_ != nullptr) clock_ = std::thread([this] { Tick(); });
  }
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  ~Bar() {
    if (!clock_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      over_ = true;
    }
    wake_.notify_all();
    clock_.join();
  }

  double Shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
  }
  // The work is at `share`; the clock stops moving the bar.
  void Show(double share) {
    const std::lock_guard lock(mutex_);
    seconds_ = 0;
    Set(share);
  }
  // A phase begins that should take `seconds` and end at `end`.
  void Drift(double end, double seconds) {
    const std::lock_guard lock(mutex_);
    from_ = shown_;
    end_ = end;
    seconds_ = seconds;
    since_ = std::chrono::steady_clock::now();
  }
  // The run is over.
  void Full() {
    const std::lock_guard lock(mutex_);
    full_ = true;
    if (monitor_ != nullptr) monitor_->Fraction.store(1.0);
  }

 private:
  void Set(double share) {
    if (monitor_ == nullptr || full_) return;
    shown_ = std::min(std::max(share, shown_), 0.999);
    monitor_->Fraction.store(shown_, std::memory_order_relaxed);
  }

  void Tick() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return over_; })) {
      if (seconds_ <= 0) continue;
      const double t =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count() /
          seconds_;
      const double way = t < 1 ? 0.9 * t : 1 - 0.1 * std::exp(1 - t);
      Set(from_ + (end_ - from_) * way);
    }
  }

  RunMonitor* monitor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  bool full_ = false;
  double shown_ = 0;
  double from_ = 0;
  double end_ = 0;
  double seconds_ = 0;  // of the phase the clock moves the bar through; 0: none
  std::chrono::steady_clock::time_point since_;
  std::thread clock_;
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
  Bar bar(monitor);

  // Step 1. The numbers in order, their codes in the keys, and the values of their parts.
  const Numbers numbers(problem);
  const ValueTable table(numbers, ops);
  const LineKeyCodec codec(problem, target);
  std::uint8_t codes[kSlots] = {};
  std::int32_t valueOfCode[16] = {};
  for (int i = 0; i < numbers.Size(); ++i) {
    codes[i] = codec.NumberCode(numbers.Value(i));
    valueOfCode[codes[i]] = numbers.Value(i);
  }

  // Step 2. The calls of the whole search. Without division nothing is skipped while no value
  // can pass 32 bits (each is at most the product of the numbers' sizes, each taken as at least
  // 2), and the calls have a closed form. Otherwise they come from the values of the numbers'
  // subsets (call_count.h), or, where their tables would take too much memory, from a walk of
  // the search that only counts. The trees of the subsets also give the calls of each part of
  // the work, which a stopped run counts (step 6).
  const bool closedCount =
      (ops & kDiv) == 0 && NoStepOverflows(problem.Numbers.data(), problem.NumberCount);
  bool oom = false;
  // The bar's shares, roughly the phases' time on nine numbers: the count by the subsets' values,
  // the tables and last steps before the lines (which cannot tell how far they are), and the
  // sort after them, which takes about a sixth of the time the lines took.
  const double countShare = closedCount ? 0.0 : 0.05;
  constexpr double kTablesShare = 0.08;
  constexpr double kTablesSeconds = 8;
  constexpr double kSortShare = 0.12;
  constexpr double kSortPerBuild = 0.16;
  std::int64_t fullCount = 0;
  std::vector<std::int64_t> trees;
  if (closedCount) {
    fullCount = FullCalls(ops, problem.NumberCount);
    trees = TreesWithoutSkips(ops, problem.NumberCount);
  } else if (const std::optional<std::int64_t> calls =
                 CountCallsBySubsets(problem, stopped, WorkerCount(options, problem.NumberCount),
                                     monitor, countShare, SubsetValueBound(), oom, &trees)) {
    fullCount = *calls;
  } else if (!stopped.load()) {
    fullCount = walk::CountSolvingCalls(problem, stopped, options, countShare, oom);
    trees.clear();
  }

  const int workers = WorkerCount(options, problem.NumberCount);
  std::atomic<bool> outOfMemory{false};
  std::shared_ptr<const LineStore> lines;
  bool built = false;  // lines were added
  bool listed = true;  // every line added was handed over
  // The calls of the work finished so far.
  std::optional<FinishedCalls> finished;
  try {
    if (stopped.load()) throw NoLines();
    bar.Show(countShare);
    bar.Drift(countShare + kTablesShare, kTablesSeconds);
    if (!trees.empty()) finished.emplace(problem.NumberCount, trees, std::popcount(ops));

    // Step 3. The parts of the work: the splits of the numbers into two multisets, each with the
    // last steps that join its two sides into the target. A split of the numbers' places belongs
    // to the part of its two multisets.
    const auto allPlaces = static_cast<unsigned>(numbers.All());
    auto multisetOf = [&](unsigned places) {
      unsigned mask = 0;
      for (int p = 0; p < problem.NumberCount; ++p) {
        if ((places >> p & 1u) == 0) continue;
        int at = 0;
        while (numbers.Value(at) != problem.Numbers[static_cast<std::size_t>(p)]) ++at;
        while ((mask >> at & 1u) != 0) ++at;
        mask |= 1u << at;
      }
      return mask;
    };
    auto partOf = [](unsigned left, unsigned right) { return std::min(left, right); };
    std::vector<std::vector<unsigned>> placesOf(allPlaces + 1);
    for (unsigned places = 1; places < allPlaces; places += 2) {  // those holding place 0
      placesOf[partOf(multisetOf(places), multisetOf(allPlaces ^ places))].push_back(places);
    }
    std::vector<int> open(allPlaces + 1, 0);  // by part: its last steps not built yet
    // Under the progress lock once the workers run: the window hears of the count there.
    auto finish = [&](unsigned part) {
      if (!finished) return;
      const std::int64_t before = finished->Calls();
      for (const unsigned places : placesOf[part]) finished->Finish(places);
      if (finished->Calls() == before) return;
      if (monitor != nullptr) monitor->Count.store(finished->Calls(), std::memory_order_relaxed);
      window.ShowProgress(finished->Calls());
    };

    // A target beyond the product of the numbers' sizes (each taken as at least 2) is met by
    // nothing: no line, no hit.
    std::vector<Decomposition> top;
    Builder first(numbers, table, ops, stopped);
    first.SetCodes(codes);
    if (!OutOfReach(problem.Numbers.data(), problem.NumberCount, std::abs(std::int64_t{target}))) {
      // The values of the parts of few numbers, made before the workers share them.
      for (int m = 1; m <= numbers.All(); ++m) {
        if (std::popcount(unsigned(m)) <= Builder::kWritten) table.Of(m);
      }
      top = first.Ways(numbers.All(), target);
      result.HitCount = first.Hits(numbers.All(), target);
    }
    for (const Decomposition& d : top) ++open[partOf(d.left, d.right)];
    // A part without a last step that meets the target has nothing to build.
    for (unsigned part = 0; part <= allPlaces; ++part) {
      if (open[part] == 0 && !placesOf[part].empty()) finish(part);
    }
    if (top.empty()) throw NoLines();

    // Step 4. The order of the work: part by part, so that a stop finds as many parts finished
    // as it can; the parts of least work first, so that the count grows from the start, and in
    // each part the last steps of most work first, so that no worker is left alone with a large
    // one at the end. A last step's work is
    // the trees of its two sides: their hits, each tree met once for every order of its steps,
    // over the orders a tree of that many numbers has on average (all steps taken).
    double orders[kSlots + 1] = {0, 1};
    {
      double ordered[kSlots + 1] = {0, 1};
      double plain[kSlots + 1] = {0, 1};
      for (int k = 2; k <= kSlots; ++k) {
        for (int l = 1; l < k; ++l) {
          const auto ways = static_cast<double>(Binomial(k - 1, l - 1));
          ordered[k] +=
              ways * static_cast<double>(Binomial(k - 2, l - 1)) * ordered[l] * ordered[k - l];
          plain[k] += ways * plain[l] * plain[k - l];
        }
        orders[k] = ordered[k] / plain[k];
      }
    }
    auto work = [&](int part, std::int32_t value) {
      return static_cast<double>(first.Hits(part, value)) / orders[std::popcount(unsigned(part))];
    };
    std::vector<double> weight(top.size());
    std::vector<double> partWeight(allPlaces + 1, 0);
    std::vector<std::size_t> order(top.size());
    double total = 0;
    for (std::size_t k = 0; k < top.size(); ++k) {
      weight[k] = work(top[k].left, top[k].a) * work(top[k].right, top[k].b);
      total += weight[k];
      partWeight[partOf(top[k].left, top[k].right)] += weight[k];
      order[k] = k;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      const unsigned px = partOf(top[x].left, top[x].right);
      const unsigned py = partOf(top[y].left, top[y].right);
      if (px == py) return weight[x] > weight[y];
      return partWeight[px] != partWeight[py] ? partWeight[px] < partWeight[py] : px < py;
    });

    // Step 5. The lines, on every worker: each tree that meets the target and passes the order
    // check (and, where another grouping reads alike, is the first of its text) is added as its
    // key.
    LineKeyRuns keys(workers);
    std::atomic<std::size_t> next{0};
    std::mutex progressMutex;
    double done = 0;
    double building = 0;  // the weight of the last steps being built
    const double buildFrom = bar.Shown();
    const double buildShare = 1 - kSortShare - buildFrom;
    bar.Show(buildFrom);
    const auto buildStart = std::chrono::steady_clock::now();
    auto buildSeconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    };
    // Under the progress lock: the clock moves the bar toward the middle of the last steps
    // being built, at the pace of those built so far (a large one can take seconds). Not to
    // their end: they began before, and the others' work goes on meanwhile.
    auto drift = [&] {
      const double half = building / 2;
      const double seconds = done > 0 ? buildSeconds() / done * half : kTablesSeconds;
      bar.Drift(buildFrom + buildShare * (done + half) / total, seconds);
    };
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
        const Decomposition& d = top[order[k]];
        {
          const std::lock_guard lock(progressMutex);
          building += weight[order[k]];
          drift();
        }
        own.BuildWay(d, target, SinkOf(add));
        // A stop may have cut the build short: its part stays unfinished.
        if (stopped.load(std::memory_order_relaxed)) break;
        const std::lock_guard lock(progressMutex);
        if (const unsigned part = partOf(d.left, d.right); --open[part] == 0) finish(part);
        building -= weight[order[k]];
        done += weight[order[k]];
        bar.Show(buildFrom + buildShare * done / total);
        drift();
      }
    });
    built = true;
    oom = oom || outOfMemory.load();
    // Step 6. The list. Every line was added once. A run stopped before or while its lines are
    // sorted hands them over at once, each part of the list sorted when it is first read, so
    // that a window lists them without waiting.
    bar.Drift(1, kSortPerBuild * buildSeconds());
    lines = keys.Take(codec, workers, &stopped);
  } catch (const NoLines&) {
  } catch (const std::bad_alloc&) {
    oom = true;
    listed = !built;
  }
  result.OutOfMemory = oom;
  if (lines != nullptr) {
    result.LineCount = static_cast<std::int64_t>(lines->Size());
    try {
      if (result.LineCount > 0) window.TakeLines(std::move(lines));
    } catch (const std::bad_alloc&) {
      result.OutOfMemory = true;  // the window could not take them all
      listed = false;
    }
  }

  // Step 7. The test count. A complete run counts every call of the search. A stopped one
  // counts the calls of the nodes whose last steps all lie in finished parts, whose lines are
  // all listed (FinishedCalls); so does a run that ran out of memory, unless its lines could
  // not all be handed over. Where the count came from the counting walk, a stopped run counts
  // none.
  const bool complete = !stopped.load() && !result.OutOfMemory;
  if (complete) {
    result.TestCount = fullCount;
  } else if (finished && listed) {
    result.TestCount = finished->Calls();
  }
  if (monitor != nullptr) monitor->Count.store(result.TestCount);
  if (complete) bar.Full();
  stopped.store(true);
  return result;
}

}  // namespace quintavel

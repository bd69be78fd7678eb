// The order check and the choice among trees written alike (order_check.h).
#include "trees/order_check.h"

#include <algorithm>

#include "rules.h"

namespace quintavel {

namespace {

// The groupings of a chain's atoms that keep to the search's rules, span by span: for atoms
// i..j, whether some grouping of them does (`made`) and its value (every such grouping gives
// the same one: the atoms' product with the divisors divided out). `op[s]` stands between
// atoms s and s + 1.
struct Spans {
  std::int32_t value[kSlots][kSlots];
  bool made[kSlots][kSlots];

  // Whether atoms i..j can be one step split after atom s: both parts made, a divisor a single
  // atom, the step's value exact and within 32 bits, a product smaller first.
  bool Splits(const char* op, int i, int j, int s, std::int32_t& v) const {
    if (!made[i][s] || !made[s + 1][j]) return false;
    if (op[s] == '/' && s + 1 != j) return false;
    const std::int32_t a = value[i][s];
    const std::int32_t b = value[s + 1][j];
    if (op[s] == '*' && b < a) return false;
    return ApplyOperator(op[s], a, b, v);
  }

  // Fills the table for `count` atoms of the values `atom`.
  void Fill(const std::int32_t* atom, const char* op, int count) {
    for (int i = 0; i < count; ++i) {
      value[i][i] = atom[i];
      made[i][i] = true;
    }
    for (int span = 1; span < count; ++span) {
      for (int i = 0; i + span < count; ++i) {
        const int j = i + span;
        made[i][j] = false;
        for (int s = i; s < j && !made[i][j]; ++s) made[i][j] = Splits(op, i, j, s, value[i][j]);
      }
    }
  }
};

}  // namespace

// The other trees written like one. A chain is a product or quotient with the products and
// quotients below it that stand without parentheses; its parts, the atoms, and its operators
// are fixed by the text, and only the way its steps group the atoms can differ. A grouping is
// the sequence of its steps' splits (the last atom of each step's left part), steps in prefix
// order; groupings compare by that sequence, a later split first, so (a * b) * c comes before
// a * (b * c). Trees written alike compare by their chains' groupings, chains in prefix order.
class OrderCheck::Alike {
 public:
  bool First(const Node* tree, int count, const std::int32_t* leaves, OrderCheck& check) {
    std::copy(tree, tree + count, tree_);
    leaves_ = leaves;
    check_ = &check;
    chains_ = 0;
    std::fill(chainOf_, chainOf_ + count, -1);
    for (int x = 0; x < count; ++x) {
      const Node& n = tree_[x];
      if (!n.step || !Chained(n.op)) continue;
      const bool top = n.parent < 0 || !Chained(tree_[n.parent].op) ||
                       (tree_[n.parent].op == '/' && tree_[n.parent].right == x);
      if (!top) continue;
      Chain& c = chain_[chains_];
      c.atoms = 0;
      c.splits = 0;
      Collect(x, c);
      chainOf_[x] = chains_++;
      Values(c);
    }
    return !Earlier(0, false);
  }

 private:
  struct Chain {
    int atoms;
    int atom[kSlots];
    char op[kSlots];
    int splits;
    int split[kSlots];    // this tree's order of steps
    int current[kSlots];  // the one tried
    Spans spans;
  };

  bool InChain(int y) const { return tree_[y].step && Chained(tree_[y].op); }

  void Collect(int x, Chain& c) {
    const Node& n = tree_[x];
    const int at = c.splits++;
    if (InChain(n.left)) {
      Collect(n.left, c);
    } else {
      c.atom[c.atoms++] = n.left;
    }
    c.split[at] = c.atoms - 1;
    c.op[c.atoms - 1] = n.op;
    if (n.op == '*' && InChain(n.right)) {
      Collect(n.right, c);
    } else {
      c.atom[c.atoms++] = n.right;
    }
  }

  void Values(Chain& c) const {
    std::int32_t atom[kSlots] = {};
    for (int i = 0; i < c.atoms; ++i) atom[i] = tree_[c.atom[i]].value;
    c.spans.Fill(atom, c.op, c.atoms);
  }

  // Whether some tree met by the search and written alike comes before this one, the chains
  // before `ch` taken as in this tree (and, when `before`, some earlier chain already earlier).
  bool Earlier(int ch, bool before) {
    if (ch == chains_) return before && Met();
    Chain& c = chain_[ch];
    int pending[2 * kSlots];
    pending[0] = 0;
    pending[1] = c.atoms - 1;
    // 1: stop, an earlier tree is met; 2: stop, the orders left come after this tree's.
    return Orders(ch, c, 0, pending, 2, before) == 1;
  }

  // The chain's orders of steps in their order, from step `at` on, the parts still to split
  // given as pairs of atoms (the next one last).
  int Orders(int ch, Chain& c, int at, int* pending, int count, bool before) {
    while (count > 0 && pending[count - 2] == pending[count - 1]) count -= 2;
    if (count == 0) {
      // Other than this tree's order, it comes before it: those after it were not tried.
      if (!before && std::equal(c.current, c.current + c.splits, c.split)) {
        return Earlier(ch + 1, false) ? 1 : 2;
      }
      return Earlier(ch + 1, true) ? 1 : 0;
    }
    const int i = pending[count - 2];
    const int j = pending[count - 1];
    for (int s = j - 1; s >= i; --s) {
      std::int32_t v;
      if (!c.spans.Splits(c.op, i, j, s, v)) continue;
      // Past this tree's order at this step: everything from here on comes after it.
      if (!before && std::equal(c.current, c.current + at, c.split) && s < c.split[at]) return 2;
      c.current[at] = s;
      int next[2 * kSlots];
      std::copy(pending, pending + count - 2, next);
      next[count - 2] = s + 1;
      next[count - 1] = j;
      next[count] = i;
      next[count + 1] = s;
      const int r = Orders(ch, c, at + 1, next, count + 2, before);
      if (r != 0) return r;
    }
    return 0;
  }

  // Whether the search meets the tree with the orders tried: its shape and step values are
  // all that the order check reads.
  bool Met() {
    Written f;
    int node = 0;
    int step = 0;
    Write(0, f, node, step);
    return check_->Met(f.shape, f.steps, leaves_);
  }

  struct Written {
    std::uint32_t shape = 0;
    std::int32_t steps[kSlots - 1] = {};
  };

  void Write(int x, Written& f, int& node, int& step) const {
    const Node& n = tree_[x];
    if (chainOf_[x] >= 0) {
      const Chain& c = chain_[chainOf_[x]];
      int at = 0;
      WriteChain(c, 0, c.atoms - 1, at, f, node, step);
      return;
    }
    if (!n.step) {
      ++node;
      return;
    }
    f.shape |= 1u << node++;
    f.steps[step++] = n.value;
    Write(n.left, f, node, step);
    Write(n.right, f, node, step);
  }

  void WriteChain(const Chain& c, int i, int j, int& at, Written& f, int& node, int& step) const {
    if (i == j) {
      Write(c.atom[i], f, node, step);
      return;
    }
    const int s = c.current[at++];
    f.shape |= 1u << node++;
    f.steps[step++] = c.spans.value[i][j];
    WriteChain(c, i, s, at, f, node, step);
    WriteChain(c, s + 1, j, at, f, node, step);
  }

  Node tree_[2 * kSlots] = {};
  int chainOf_[2 * kSlots] = {};
  Chain chain_[kSlots] = {};
  int chains_ = 0;
  const std::int32_t* leaves_ = nullptr;
  OrderCheck* check_ = nullptr;
};

OrderCheck::OrderCheck() : alike_(std::make_unique<Alike>()) {}
OrderCheck::~OrderCheck() = default;

// The trees written alike that come before a tree differ from it first at a step whose split
// they move later: a product a * (b op c) whose right operand is a product or quotient, the
// only steps whose right part spans more than one atom of their chain. Before the whole choice
// (Alike), two quick answers settle most trees: where regrouping one such step as
// (a * b) op c gives a tree of the search's rules that the search meets, an earlier tree is
// met; where no such step has a later split that the rules allow, no earlier tree exists.
bool OrderCheck::FirstOfItsText(std::uint32_t shape, const std::int32_t* steps,
                                const std::int32_t* leaves, const char* ops) {
  Read(shape, steps, leaves);
  int next = 0;
  SetOperators(0, ops, next);
  bool later = false;
  for (int y = 0; y < count_; ++y) {
    if (!Nested(y)) continue;
    std::int32_t product = 0;
    if (Regroups(y, product)) {
      Regroup(y, product);
      if (MetAsRead(node_[0].last + 1)) return false;
      // The whole choice reads this tree again.
      Read(shape, steps, leaves);
      next = 0;
      SetOperators(0, ops, next);
      later = true;
      break;
    }
    later = later || SplitsLater(y);
  }
  return !later || alike_->First(node_, count_, leaves, *this);
}

// Whether the product y = a * (b op c) regrouped as (a * b) op c keeps to the rules: each
// product smaller first and every value exact within 32 bits (a quotient's divisor is one atom
// either way). `product` is a * b.
bool OrderCheck::Regroups(int y, std::int32_t& product) const {
  const Node& n = node_[y];
  const Node& r = node_[n.right];
  const std::int32_t a = node_[n.left].value;
  const std::int32_t b = node_[r.left].value;
  const std::int32_t c = node_[r.right].value;
  if (b < a || !Apply<Op::Mul>(a, b, product)) return false;
  std::int32_t v;
  if (r.op == '*') return product <= c && Apply<Op::Mul>(product, c, v);
  return Apply<Op::Div>(product, c, v);
}

// The values of the atoms of the chain below x (x a product or quotient), in text order, and
// the operators between them.
void OrderCheck::ChainAtoms(int x, std::int32_t* value, char* op, int& count) const {
  const Node& n = node_[x];
  if (InChain(n.left)) {
    ChainAtoms(n.left, value, op, count);
  } else {
    value[count++] = node_[n.left].value;
  }
  op[count - 1] = n.op;
  if (n.op == '*' && InChain(n.right)) {
    ChainAtoms(n.right, value, op, count);
  } else {
    value[count++] = node_[n.right].value;
  }
}

// Whether the atoms of the product y = a * (b op c) can be grouped, by the rules, with a split
// after some atom of its right operand.
bool OrderCheck::SplitsLater(int y) const {
  const Node& n = node_[y];
  const Node& r = node_[n.right];
  // Three atoms, a * (b op c): the one later split is the regrouping (Regroups).
  if (!InChain(n.left) && !InChain(r.left) && (r.op == '/' || !InChain(r.right))) {
    std::int32_t product;
    return Regroups(y, product);
  }
  std::int32_t atom[kSlots];
  char op[kSlots];
  int count = 0;
  if (InChain(n.left)) {
    ChainAtoms(n.left, atom, op, count);
  } else {
    atom[count++] = node_[n.left].value;
  }
  const int split = count - 1;
  op[split] = '*';
  ChainAtoms(n.right, atom, op, count);
  Spans spans;
  spans.Fill(atom, op, count);
  std::int32_t v;
  for (int s = split + 1; s + 1 < count; ++s) {
    if (spans.Splits(op, 0, count - 1, s, v)) return true;
  }
  return false;
}

// Regroups the product y = a * (b op c) as (a * b) op c in place, the node of b op c becoming
// a * b; `product` is a * b.
void OrderCheck::Regroup(int y, std::int32_t product) {
  Node& n = node_[y];
  const int inner = n.right;
  Node& m = node_[inner];
  const int a = n.left;
  const int b = m.left;
  n.left = inner;
  n.right = m.right;
  m.left = a;
  m.right = b;
  m.op = '*';
  m.value = product;
  m.first = node_[a].first;
  m.last = node_[b].last;
}

void OrderCheck::SetOperators(int x, const char* ops, int& next) {
  Node& n = node_[x];
  if (!n.step) return;
  SetOperators(n.left, ops, next);
  n.op = ops[next++];
  SetOperators(n.right, ops, next);
}

}  // namespace quintavel

// The order check and the choice among trees written alike, held against a plain simulation of
// writing a tree's steps back in every order, on random trees with repeated values.
#include "trees/order_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quintavel {
namespace {

// A tree over the starting numbers: node 0 is the root, a step has two operands.
struct Node {
  char op = 0;  // 0 for a starting number
  std::int64_t value = 0;
  int left = -1;
  int right = -1;
};
using Tree = std::vector<Node>;

// The value of a step, or false where the search skips it: a zero divisor, an inexact
// quotient, a value beyond 32 bits.
bool StepValue(char op, std::int64_t a, std::int64_t b, std::int64_t& v) {
  switch (op) {
    case '+':
      v = a + b;
      break;
    case '-':
      v = a - b;
      break;
    case '*':
      // Operands beyond 32 bits come through here too: their product may not fit 64.
      if (__builtin_mul_overflow(a, b, &v)) return false;
      break;
    default:
      if (b == 0 || a % b != 0) return false;
      v = a / b;
      break;
  }
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Every step has its value and the operands of every sum and product stand smaller first: a
// tree as the line writer could leave it.
bool Writable(const Tree& t, int x = 0) {
  const Node& n = t[static_cast<std::size_t>(x)];
  if (n.op == 0) return true;
  if (!Writable(t, n.left) || !Writable(t, n.right)) return false;
  const std::int64_t a = t[static_cast<std::size_t>(n.left)].value;
  const std::int64_t b = t[static_cast<std::size_t>(n.right)].value;
  std::int64_t v = 0;
  if ((n.op == '+' || n.op == '*') && b < a) return false;
  return StepValue(n.op, a, b, v) && v == n.value;
}

// The text: sums and differences inside another step stand in parentheses, and so does every
// step that is the right operand of a quotient.
void Text(const Tree& t, int x, bool enclose, std::string& out) {
  const Node& n = t[static_cast<std::size_t>(x)];
  if (n.op == 0) {
    out += std::to_string(n.value);
    return;
  }
  if (enclose) out += '(';
  const char l = t[static_cast<std::size_t>(n.left)].op;
  const char r = t[static_cast<std::size_t>(n.right)].op;
  Text(t, n.left, l == '+' || l == '-', out);
  out += ' ';
  out += n.op;
  out += ' ';
  Text(t, n.right, r != 0 && (r == '+' || r == '-' || n.op == '/'), out);
  if (enclose) out += ')';
}
std::string Text(const Tree& t) {
  std::string s;
  Text(t, 0, false, s);
  return s;
}

// The writer at work: the text so far is a list of the tree's nodes shown as numbers, in text
// order; writing a step back puts it in place of the leftmost number of its value. Whether some
// order of writing back (each step after the one it stands in) puts every step where the tree
// has it. Every order is tried.
bool WrittenBackInSomeOrder(const Tree& t, std::vector<int>& shown) {
  bool any = false;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Node& n = t[static_cast<std::size_t>(shown[k])];
    if (n.op == 0) continue;
    any = true;
    std::size_t leftmost = 0;
    while (t[static_cast<std::size_t>(shown[leftmost])].value != n.value) ++leftmost;
    if (leftmost != k) continue;  // the writer would put it elsewhere: another tree
    std::vector<int> next(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(k));
    next.push_back(n.left);
    next.push_back(n.right);
    next.insert(next.end(), shown.begin() + static_cast<std::ptrdiff_t>(k) + 1, shown.end());
    if (WrittenBackInSomeOrder(t, next)) return true;
  }
  return !any;  // every step written back
}
bool MetBySimulation(const Tree& t) {
  std::vector<int> shown = {t[0].left, t[0].right};
  return WrittenBackInSomeOrder(t, shown);
}

// The tree as OrderCheck reads it.
struct Encoded {
  std::uint32_t shape = 0;
  std::int32_t steps[kSlots] = {};
  std::int32_t leaves[kSlots] = {};
  char ops[kSlots] = {};
  int node = 0;
  int step = 0;
  int leaf = 0;
  int op = 0;
};
void Encode(const Tree& t, int x, Encoded& e) {
  const Node& n = t[static_cast<std::size_t>(x)];
  if (n.op == 0) {
    ++e.node;
    e.leaves[e.leaf++] = static_cast<std::int32_t>(n.value);
    return;
  }
  e.shape |= 1u << e.node++;
  e.steps[e.step++] = static_cast<std::int32_t>(n.value);
  Encode(t, n.left, e);
  e.ops[e.op++] = n.op;  // in text order: after the left part's

  Encode(t, n.right, e);
}
Encoded Encode(const Tree& t) {
  Encoded e;
  Encode(t, 0, e);
  return e;
}

// The chains of products and quotients that another grouping may write alike: the nodes at
// their heads (see Regroupable), each counted once.
int RegroupableChains(const Tree& t) {
  std::vector<int> parent(t.size(), -1);
  for (std::size_t x = 0; x < t.size(); ++x) {
    if (t[x].op != 0) {
      parent[static_cast<std::size_t>(t[x].left)] = static_cast<int>(x);
      parent[static_cast<std::size_t>(t[x].right)] = static_cast<int>(x);
    }
  }
  std::vector<bool> counted(t.size(), false);
  int chains = 0;
  for (std::size_t x = 0; x < t.size(); ++x) {
    const Node& n = t[x];
    if (n.op == 0 || !Regroupable(n.op, t[static_cast<std::size_t>(n.left)].op,
                                  t[static_cast<std::size_t>(n.right)].op)) {
      continue;
    }
    // Up to the head: a product or quotient whose parent is none, or is the quotient it divides.
    int head = static_cast<int>(x);
    for (int p = parent[x]; p >= 0 && t[static_cast<std::size_t>(p)].op != '+' &&
                            t[static_cast<std::size_t>(p)].op != '-' &&
                            !(t[static_cast<std::size_t>(p)].op == '/' &&
                              t[static_cast<std::size_t>(p)].right == head);
         p = parent[static_cast<std::size_t>(p)]) {
      head = p;
    }
    if (!counted[static_cast<std::size_t>(head)]) ++chains;
    counted[static_cast<std::size_t>(head)] = true;
  }
  return chains;
}

// Every tree over the numbers leaves[i..j] with the operators ops[i..j-1] between them.
int AddTrees(const std::vector<std::int64_t>& leaves, const std::string& ops, int i, int j,
             std::vector<Tree>& out) {
  out.clear();
  if (i == j) {
    out.push_back({Node{0, leaves[static_cast<std::size_t>(i)], -1, -1}});
    return 1;
  }
  for (int s = i; s < j; ++s) {
    std::vector<Tree> lefts, rights;
    AddTrees(leaves, ops, i, s, lefts);
    AddTrees(leaves, ops, s + 1, j, rights);
    for (const Tree& l : lefts) {
      for (const Tree& r : rights) {
        Tree t(1);
        t[0].op = ops[static_cast<std::size_t>(s)];
        t[0].left = 1;
        t[0].right = 1 + static_cast<int>(l.size());
        for (Node n : l) {
          if (n.op != 0) n.left += 1, n.right += 1;
          t.push_back(n);
        }
        for (Node n : r) {
          if (n.op != 0) n.left += t[0].right, n.right += t[0].right;
          t.push_back(n);
        }
        const std::int64_t a = l[0].value;
        const std::int64_t b = r[0].value;
        std::int64_t v = 0;
        // A value that cannot be is marked by an odd one out: such a tree is not writable.
        t[0].value = StepValue(t[0].op, a, b, v) ? v : std::int64_t{1} << 40;
        out.push_back(std::move(t));
      }
    }
  }
  return static_cast<int>(out.size());
}

// The leaves and the operators of a tree, in text order.
void Sequence(const Tree& t, int x, std::vector<std::int64_t>& leaves, std::string& ops) {
  const Node& n = t[static_cast<std::size_t>(x)];
  if (n.op == 0) {
    leaves.push_back(n.value);
    return;
  }
  Sequence(t, n.left, leaves, ops);
  ops += n.op;
  Sequence(t, n.right, leaves, ops);
}

// A random tree of `count` numbers: small numbers that repeat, now and then a zero, a negative
// number or one whose products pass 32 bits; operators taken from `allowed`. With a `chain`
// size, parts of that many numbers are taken whole and their steps from `chainOps`, so that
// chains of products stand side by side.
Tree RandomTree(std::mt19937& rng, int count, const std::string& allowed, int chain = 0,
                const std::string& chainOps = "") {
  static constexpr std::int64_t kNumbers[] = {1, 2, 2, 3, 3, 4, 6, 1, 2, 0, -2, 65536};
  Tree t(1);
  // Grows node x over `numbers` numbers; where no operator gives a step, the tree is left
  // unwritable.
  auto grow = [&](auto& self, int x, int numbers) -> void {
    if (numbers == 1) {
      const std::size_t pick = rng() % (rng() % 8 == 0 ? std::size(kNumbers) : 7);
      t[static_cast<std::size_t>(x)] = Node{0, kNumbers[pick], -1, -1};
      return;
    }
    int leftCount = 1 + static_cast<int>(rng() % static_cast<unsigned>(numbers - 1));
    if (chain > 0 && numbers > chain) {
      leftCount =
          chain * (1 + static_cast<int>(rng() % static_cast<unsigned>(numbers / chain - 1)));
    }
    const std::string& ops = chain > 0 && numbers <= chain ? chainOps : allowed;
    const int l = static_cast<int>(t.size());
    t.emplace_back();
    self(self, l, leftCount);
    const int r = static_cast<int>(t.size());
    t.emplace_back();
    self(self, r, numbers - leftCount);
    const std::int64_t a = t[static_cast<std::size_t>(l)].value;
    const std::int64_t b = t[static_cast<std::size_t>(r)].value;
    const std::size_t first = rng() % ops.size();
    Node& n = t[static_cast<std::size_t>(x)];
    n = Node{0, std::int64_t{1} << 40, l, r};  // unwritable unless some operator fits
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const char op = ops[(first + k) % ops.size()];
      std::int64_t v = 0;
      if (StepValue(op, a, b, v)) {
        n.op = op;
        n.value = v;
        break;
      }
    }
    if (n.op == 0) n.op = '+';
    if ((n.op == '+' || n.op == '*') && b < a) std::swap(n.left, n.right);
  };
  grow(grow, 0, count);
  return t;
}

TEST(OrderCheck, AStepMayGoBackBeforeANumberLeftOfItIsShown) {
  // (2 + 5) - (1 + 1): 1 + 1 has the value of the 2 left of it, but is written back into
  // [7] - [2] before 2 + 5 shows that 2. (1 + 1) - (2 + 5) is fine in any order, while
  // 2 * (1 + 1) is not met: the 2 is shown first, and 1 + 1 would take its place.
  const Tree met = {{'-', 5, 1, 4}, {'+', 7, 2, 3}, {0, 2}, {0, 5}, {'+', 2, 5, 6}, {0, 1}, {0, 1}};
  const Tree notMet = {{'*', 4, 1, 2}, {0, 2}, {'+', 2, 3, 4}, {0, 1}, {0, 1}};
  OrderCheck check;
  for (const auto& [tree, expected] : {std::pair{met, true}, std::pair{notMet, false}}) {
    SCOPED_TRACE(Text(tree));
    ASSERT_TRUE(Writable(tree));
    EXPECT_EQ(MetBySimulation(tree), expected);
    const Encoded e = Encode(tree);
    EXPECT_EQ(check.Met(e.shape, e.steps, e.leaves), expected);
  }
}

// Whether no product of the tree has a product or quotient as its right operand.
bool GroupedFromTheLeft(const Tree& t) {
  return std::none_of(t.begin(), t.end(), [&](const Node& n) {
    if (n.op != '*') return false;
    const char right = t[static_cast<std::size_t>(n.right)].op;
    return right == '*' || right == '/';
  });
}

// For each random tree, every tree with the same numbers and operators that is written the same
// way: the check must agree with the simulation on each, and exactly one of those the search
// meets must be listed. Nine numbers allow three chains that regroup, each with a choice.
TEST(OrderCheck, ListsEachTextOfTheTreesMetOnce) {
  const std::string operatorSets[] = {"*/", "*/", "+*", "*-/", "+*-/", "+-"};
  std::mt19937 rng(2024);
  OrderCheck check;
  int shared = 0;       // texts written by more than one tree the search meets
  int threeChains = 0;  // of those, with three chains that regroup
  int unmet = 0;
  int fromTheLeft = 0;  // trees met with a chain that regroups, each grouped from the left
  for (int round = 0; round < 3000; ++round) {
    const std::string& allowed = operatorSets[static_cast<std::size_t>(round) % 6];
    // Every third tree: three chains of three numbers, joined.
    const bool chains = round % 3 == 0;
    const int count = chains ? 9 : 3 + static_cast<int>(rng() % 7);
    const Tree tree =
        chains ? RandomTree(rng, count, "+-/", 3, "*/") : RandomTree(rng, count, allowed);
    if (!Writable(tree)) continue;
    const std::string text = Text(tree);
    SCOPED_TRACE(text);
    std::vector<std::int64_t> leaves;
    std::string ops;
    Sequence(tree, 0, leaves, ops);
    std::vector<Tree> all;
    AddTrees(leaves, ops, 0, count - 1, all);
    int alike = 0;
    int met = 0;
    int listed = 0;
    for (const Tree& other : all) {
      if (Text(other) != text) continue;
      ++alike;
      if (!Writable(other)) continue;
      const bool simulated = MetBySimulation(other);
      const Encoded e = Encode(other);
      ASSERT_EQ(check.Met(e.shape, e.steps, e.leaves), simulated) << Text(other);
      if (!simulated) continue;
      ++met;
      const bool first = check.FirstOfItsText(e.shape, e.steps, e.leaves, e.ops);
      if (first) ++listed;
      // Chains all grouped from the left come first: the builder skips the check for them.
      if (GroupedFromTheLeft(other)) {
        EXPECT_TRUE(first) << Text(other);
        fromTheLeft += RegroupableChains(other) > 0 ? 1 : 0;
      }
    }
    ASSERT_GE(alike, 1);
    if (alike > 1) {
      EXPECT_GT(RegroupableChains(tree), 0) << "shares its text, yet would not be checked";
    }
    EXPECT_EQ(listed, met > 0 ? 1 : 0) << met << " trees met";
    shared += met > 1 ? 1 : 0;
    unmet += met == 0 ? 1 : 0;
    threeChains += met > 1 && RegroupableChains(tree) >= 3 ? 1 : 0;
  }
  // The random trees reach the cases that matter.
  EXPECT_GT(shared, 300);
  EXPECT_GT(threeChains, 20);
  EXPECT_GT(unmet, 50);
  EXPECT_GT(fromTheLeft, 300);
}

// The subtree at node x, as a tree of its own.
Tree Part(const Tree& t, int x) {
  Tree out(1);
  auto copy = [&](auto& self, int from, int to) -> void {
    Node n = t[static_cast<std::size_t>(from)];
    if (n.op != 0) {
      const int l = static_cast<int>(out.size());
      out.emplace_back();
      self(self, n.left, l);
      const int r = static_cast<int>(out.size());
      out.emplace_back();
      self(self, n.right, r);
      n.left = l;
      n.right = r;
    }
    out[static_cast<std::size_t>(to)] = n;
  };
  copy(copy, x, 0);
  return out;
}

// The values of a tree's nodes, or of its steps alone.
std::vector<std::int64_t> Values(const Tree& t, bool stepsOnly) {
  std::vector<std::int64_t> out;
  for (const Node& n : t) {
    if (!stepsOnly || n.op != 0) out.push_back(n.value);
  }
  return out;
}

// What the builder of lines relies on to drop parts early and to skip the check: a tree is met
// only where each of its parts is met written alone, and where no step of its right operand has
// the value of its left operand, it is met exactly where both operands are.
TEST(OrderCheck, ATreeIsMetThroughItsParts) {
  const std::string operatorSets[] = {"+-", "+-/", "+*-/", "*-"};
  std::mt19937 rng(77);
  int partsUnmet = 0;    // trees with a part that is not met alone
  int tiedUnmet = 0;     // trees whose operands are met alone, yet which are not met
  int untied = 0;        // trees checked through their operands alone
  int sharedInside = 0;  // of those, with a step on the right valued as a part of the left
  for (int round = 0; round < 4000; ++round) {
    const std::string& allowed = operatorSets[static_cast<std::size_t>(round) % 4];
    const Tree tree = RandomTree(rng, 3 + static_cast<int>(rng() % 6), allowed);
    if (!Writable(tree)) continue;
    SCOPED_TRACE(Text(tree));
    const bool met = MetBySimulation(tree);
    bool partUnmet = false;
    for (std::size_t x = 1; x < tree.size(); ++x) {
      if (tree[x].op != 0 && !MetBySimulation(Part(tree, static_cast<int>(x)))) partUnmet = true;
    }
    if (partUnmet) {
      EXPECT_FALSE(met) << "met, though a part of it is not";
      ++partsUnmet;
      continue;
    }
    const std::int64_t left = tree[static_cast<std::size_t>(tree[0].left)].value;
    const std::vector<std::int64_t> right = Values(Part(tree, tree[0].right), true);
    const bool tied = std::find(right.begin(), right.end(), left) != right.end();
    if (!tied) {
      EXPECT_TRUE(met) << "not met, though both operands are and no step on the right has the "
                          "left one's value";
      ++untied;
      // A value of the left operand's numbers or steps on the right does not matter.
      const std::vector<std::int64_t> inside = Values(Part(tree, tree[0].left), false);
      for (const std::int64_t v : right) {
        if (std::find(inside.begin(), inside.end(), v) != inside.end()) {
          ++sharedInside;
          break;
        }
      }
    } else if (!met) {
      ++tiedUnmet;
    }
  }
  EXPECT_GT(partsUnmet, 100);
  EXPECT_GT(tiedUnmet, 20);
  EXPECT_GT(untied, 500);
  EXPECT_GT(sharedInside, 50);
}

}  // namespace
}  // namespace quintavel

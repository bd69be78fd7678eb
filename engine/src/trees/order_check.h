// Which expression trees the search writes as lines, and which one of the trees written alike is
// listed.
//
// A line is written from the search's last step up: the last step is the whole expression to
// begin with, and each earlier step goes in place of the leftmost number of its value in the
// text so far. A tree over the starting numbers whose sums and products stand smaller first is
// met by the search exactly when its steps can be written back in some order (each after the
// step it stands in, the last step first) so that each goes in place of the leftmost number of
// its value (trees/expression_trees.cpp proves it). `OrderCheck::Met` decides this.
//
// Products and quotients stand without parentheses, so a * (b * c) and (a * b) * c, or
// a * (b / c) and (a * b) / c, are written alike: one line may come from several trees.
// `OrderCheck::FirstOfItsText` picks one of those the search meets, the same one whichever of
// them it is asked about, so each line is listed once.
//
// A tree is given in prefix order: `shape` has bit k set when node k is a step, `steps` holds
// the steps' values in prefix order, `leaves` the starting numbers in the order of the text and
// `ops` the steps' operators in the order of the text (+ - * /).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>

#include "rows.h"

namespace quintavel {

// Products and quotients, which chain without parentheses.
inline constexpr bool Chained(char op) {
  return op == '*' || op == '/';
}

// Whether the step `left op right` (0 for an operand that is a starting number, else the
// operator of its step) makes a product or quotient chain that another grouping of the same
// atoms writes alike: the left part of a product or quotient stands without parentheses, and so
// does the right part of a product. A tree holds such a chain where this is true of one of its
// steps; only then can another tree share its text.
inline constexpr bool Regroupable(char op, char left, char right) {
  return Chained(op) && (left == '*' || (op == '*' && Chained(right)));
}

class OrderCheck {
 public:
  OrderCheck();
  ~OrderCheck();
  OrderCheck(const OrderCheck&) = delete;
  OrderCheck& operator=(const OrderCheck&) = delete;

  // Whether the search meets the tree: whether its steps can be written back, from the last
  // one, each in place of the leftmost number of its value. The tree's sums and products must
  // stand smaller first and its step values be those of its steps.
  bool Met(std::uint32_t shape, const std::int32_t* steps, const std::int32_t* leaves);

  // For a tree that the search meets, given as to Met and by its operators: whether no other
  // tree that is written the same way and met by the search comes before it. The other
  // groupings of its product chains are tried for exact division, 32 bits, smaller first and
  // Met. Of the trees met that share a line exactly one passes. Trees without a Regroupable step
  // share their line with none and always pass; callers may skip them. So do trees in which no
  // product has a product or quotient as its right operand: each chain is grouped from the
  // left, (a * b) * c, which is the first grouping tried, so none comes before it.
  bool FirstOfItsText(std::uint32_t shape, const std::int32_t* steps, const std::int32_t* leaves,
                      const char* ops);

 private:
  class Alike;

  struct Node {
    std::int32_t value;
    int parent;
    int first;  // the leaves it spans, in text order
    int last;
    int bit;  // its bit among the steps; -1 for a starting number
    bool step;
    char op;
    int left;
    int right;
  };

  // Bits of a hash of a value: the values that end at or before a leaf, as such bits, rule out
  // most steps at once.
  static std::uint64_t ValueBit(std::int32_t v) {
    return std::uint64_t{1} << ((static_cast<std::uint32_t>(v) * 0x9E3779B9u) >> 26);
  }
  // Reads the tree into node_; returns its count of starting numbers.
  int Read(std::uint32_t shape, const std::int32_t* steps, const std::int32_t* leaves);
  int Parse(std::uint32_t shape, const std::int32_t* steps, const std::int32_t* leaves, int parent,
            int& leaf, int& step);
  void SetOperators(int x, const char* ops, int& next);
  bool Expand(unsigned done, std::uint32_t shown);
  bool InChain(int x) const { return node_[x].step && Chained(node_[x].op); }
  bool Nested(int x) const {
    return node_[x].step && node_[x].op == '*' && InChain(node_[x].right);
  }
  bool MetAsRead(int leaf);
  bool Regroups(int y, std::int32_t& product) const;
  void Regroup(int y, std::int32_t product);
  bool SplitsLater(int y) const;
  void ChainAtoms(int x, std::int32_t* value, char* op, int& count) const;

  Node node_[2 * kSlots] = {};
  int bit_[kSlots] = {};
  int count_ = 0;
  int steps_ = 0;
  // By step bit: the nodes left of the step with its value, as bits of their indices; while
  // one of them is shown, the step cannot be written back.
  std::uint32_t blockers_[kSlots] = {};
  std::bitset<std::size_t{1} << (kSlots - 1)> failed_;
  std::unique_ptr<Alike> alike_;
};

// Met, the parsing it starts and its search over orders are called for every tree built: they
// stay in the header, so that the builder's loop can have them inline and the compiler may
// specialise them there; the choice among trees written alike is in order_check.cpp.
inline int OrderCheck::Read(std::uint32_t shape, const std::int32_t* steps,
                            const std::int32_t* leaves) {
  count_ = 0;
  steps_ = 0;
  int leaf = 0;
  int step = 0;
  Parse(shape, steps, leaves, -1, leaf, step);
  return leaf;
}

inline bool OrderCheck::Met(std::uint32_t shape, const std::int32_t* steps,
                            const std::int32_t* leaves) {
  return MetAsRead(Read(shape, steps, leaves));
}

// The nodes need not stand in prefix order: only their values, spans and operands count.
inline bool OrderCheck::MetAsRead(int leaf) {
  // Nothing to check unless a step has the value of something left of it: then every order of
  // writing back puts each step where the tree has it. The values that end at or before each
  // leaf, as bits of a hash, rule out most steps at once. The nodes left of a step with its
  // value are its blockers.
  std::uint64_t upTo[kSlots] = {};
  for (int x = 0; x < count_; ++x) upTo[node_[x].last] |= ValueBit(node_[x].value);
  for (int p = 1; p < leaf; ++p) upTo[p] |= upTo[p - 1];
  bool tied = false;
  for (int b = 1; b < steps_; ++b) {
    const Node& n = node_[bit_[b]];
    std::uint32_t blockers = 0;
    if (n.first > 0 && (upTo[n.first - 1] & ValueBit(n.value)) != 0) {
      for (int x = 0; x < count_; ++x) {
        if (node_[x].last < n.first && node_[x].value == n.value) blockers |= 1u << x;
      }
    }
    blockers_[b] = blockers;
    tied = tied || blockers != 0;
  }
  if (!tied) return true;
  failed_.reset();
  // The last step is written first: its operands are shown.
  return Expand(1u, (1u << node_[0].left) | (1u << node_[0].right));
}

inline int OrderCheck::Parse(std::uint32_t shape, const std::int32_t* steps,
                             const std::int32_t* leaves, int parent, int& leaf, int& step) {
  const int self = count_++;  // prefix order: the node's index is its place in shape
  Node& n = node_[self];
  n.parent = parent;
  n.step = ((shape >> self) & 1) != 0;
  if (!n.step) {
    n.value = leaves[leaf];
    n.first = n.last = leaf++;
    n.bit = -1;
    n.left = n.right = -1;
    return self;
  }
  n.value = steps[step++];
  n.bit = steps_++;
  bit_[n.bit] = self;
  const int l = Parse(shape, steps, leaves, self, leaf, step);
  const int r = Parse(shape, steps, leaves, self, leaf, step);
  node_[self].left = l;
  node_[self].right = r;
  node_[self].first = node_[l].first;
  node_[self].last = node_[r].last;
  return self;
}

// Whether the steps not in `done` can still be written back, each in place of the leftmost
// number of its value; `shown` holds the nodes that stand as numbers in the text so far (those
// whose step above is written back and which are not). The sets that cannot are remembered.
inline bool OrderCheck::Expand(unsigned done, std::uint32_t shown) {
  if (done == (1u << steps_) - 1) return true;
  if (failed_[done]) return false;
  for (int b = steps_ - 1; b >= 1; --b) {
    const int u = bit_[b];
    // Shown (so not written back yet, and its step above is) with nothing of its value shown
    // left of it.
    if ((shown >> u & 1u) == 0 || (shown & blockers_[b]) != 0) continue;
    const std::uint32_t next =
        (shown & ~(1u << u)) | (1u << node_[u].left) | (1u << node_[u].right);
    if (Expand(done | (1u << b), next)) return true;
  }
  failed_[done] = true;
  return false;
}

}  // namespace quintavel

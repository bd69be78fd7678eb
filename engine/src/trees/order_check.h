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

#include <cstdint>
#include <memory>
#include <vector>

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

  // For the tree of the last Met that returned true, given again by its leaves and operators:
  // whether no other tree that is written the same way and met by the search comes before it.
  // The other groupings of its product chains are tried for exact division, 32 bits, smaller
  // first and Met. Of the trees met that share a line exactly one passes. Trees without a
  // Regroupable step share their line with none and always pass; callers may skip them.
  bool FirstOfItsText(const std::int32_t* leaves, const char* ops);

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

  int Parse(std::uint32_t shape, const std::int32_t* steps, const std::int32_t* leaves, int parent,
            int& leaf, int& step);
  void SetOperators(int x, const char* ops, int& next);
  bool Written(int x, unsigned done) const;
  bool Shown(int x, unsigned done) const;
  bool Expand(unsigned done);

  Node node_[2 * kSlots] = {};
  int bit_[kSlots] = {};
  int count_ = 0;
  int steps_ = 0;
  std::vector<bool> failed_;
  std::unique_ptr<Alike> alike_;
};

}  // namespace quintavel

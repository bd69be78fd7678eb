// The steps above a subtree of the solving search, seen as what they put in place of each
// number of the subtree's row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lines/line_grammar.h"
#include "lines/line_keys.h"
#include "rows.h"
#include "rules.h"

namespace quintavel {

// For every number of the row (in ascending order) the expression it stands for, in the solving
// search's form (operands of sums and products smaller first). When every step replaces the only
// number of its value, a line depends on the steps above only through these expressions: two
// subtrees with the same multiset and equal keys give the same lines, and a line of the subtree
// is its partial expression with each number written as its expression.
class Substitution {
 public:
  // Returns false when some step had a choice between equal numbers that lines of the subtree
  // could make differently.
  bool Build(const std::int32_t* row, const StepRecord& steps, int level, int numberCount) {
    level_ = level;
    int leaves[kSlots + 1];
    int count = level;
    int leafCount = level;
    std::copy(row + 1, row + 1 + level, sorted_);
    SortNumbers(sorted_, level);
    int rootOf[kNodes];
    for (int k = 0; k < level; ++k) {
      nodes_[k] = {sorted_[k]};
      leaves[k] = k;
      rootOf[k] = k;
    }
    for (int k = level + 1; k <= numberCount; ++k) {
      const char op = steps.Operator[k];
      std::int32_t l = steps.Left[k];
      std::int32_t r = steps.Right[k];
      if (Commutes(op) && r < l) std::swap(l, r);
      std::int32_t value = 0;
      ApplyOperator(op, l, r, value);
      // The choice between equal numbers is the same for every line when they all lie in one
      // number's expression (the leftmost there), or when they are all still untouched numbers
      // of the row: equal numbers of the row are interchangeable, and steps take them from the
      // left, so the key keeps them in the order they are taken.
      int found = -1;
      bool untouched = true;
      int root = -1;
      bool oneRoot = true;
      for (int q = 0; q < leafCount; ++q) {
        if (nodes_[leaves[q]].value != value) continue;
        if (found < 0) found = q;
        untouched = untouched && leaves[q] < level;
        const int rq = rootOf[leaves[q]];
        if (root >= 0 && rq != root) oneRoot = false;
        root = rq;
      }
      // Every step above makes one of the numbers in play, so some leaf has its value.
      if (found < 0 || (!untouched && !oneRoot)) return false;
      const int at = leaves[found];
      nodes_[at].op = op;
      nodes_[at].left = count;
      rootOf[count] = rootOf[at];
      nodes_[count++] = {l};
      nodes_[at].right = count;
      rootOf[count] = rootOf[at];
      nodes_[count++] = {r};
      // Keep the numbers in text order: the operands take the place of the number replaced.
      std::copy_backward(leaves + found + 1, leaves + leafCount, leaves + leafCount + 1);
      leaves[found] = nodes_[at].left;
      leaves[found + 1] = nodes_[at].right;
      ++leafCount;
    }
    codes_ = 0;
    return true;
  }

  // The key of the multiset with its expressions; Build must have returned true.
  void Key(std::string& key) const {
    key.clear();
    for (int k = 0; k < level_; ++k) WriteKey(key, k);
    key.push_back(static_cast<char>(level_));
  }

  // The key of the line "<target> = <expression>" of a partial expression of the subtree (in
  // TreeLine's serialized form, over the row's numbers): what TreeLine::FinishKey makes of it
  // under the steps above. Build must have returned true.
  LineKey LineKeyOf(const std::uint8_t* partial, const LineKeyCodec& codec) {
    if (codes_ == 0) WriteCodes(codec);
    std::fill(taken_, taken_ + level_, 0);
    KeyWriter key;
    WritePartialKey(partial, 0, false, key);
    return key.Key();
  }

 private:
  static constexpr int kNodes = 2 * kSlots + 1;

  struct Node {
    std::int32_t value;
    int left = -1;
    int right = -1;
    char op = 0;
  };

  void WriteKey(std::string& key, int at) const {
    const Node& n = nodes_[at];
    if (n.left < 0) {
      key.push_back(0);
      key.append(reinterpret_cast<const char*>(&n.value), 4);
      return;
    }
    key.push_back(n.op);
    WriteKey(key, n.left);
    WriteKey(key, n.right);
  }

  // The tokens of each number's expression, without parentheses around the whole: those depend
  // on where the number stands in a line.
  void WriteCodes(const LineKeyCodec& codec) {
    codes_ = 0;
    CodeOut out{codec, code_, codes_};
    for (int k = 0; k < level_; ++k) {
      codeStart_[k] = codes_;
      WriteExpression(NodeTree<Node>{nodes_}, k, out);
      codeEnd_[k] = codes_;
    }
  }

  // Writes the tokens of one node of a partial expression, the operand of the step `parent`
  // (0 for the whole expression; `right`: its right operand); returns the bytes it took. The
  // grammar of line_grammar.h, with each number's expression put in its place.
  int WritePartialKey(const std::uint8_t* p, char parent, bool right, KeyWriter& out) {
    const char op = static_cast<char>(*p);  // 0: a number
    if (op == 0) {
      std::int32_t value;
      std::memcpy(&value, p + 1, 4);
      int k = 0;
      while (sorted_[k] != value) ++k;
      k += taken_[k]++;
      const bool enclosed = OperandEnclosed(parent, nodes_[k].op, right);  // 0: a starting number
      if (enclosed) out.Put(LineKeyCodec::kOpen);
      for (int c = codeStart_[k]; c < codeEnd_[k]; ++c) out.Put(code_[c]);
      if (enclosed) out.Put(LineKeyCodec::kClose);
      return kNumberBytes;
    }
    const bool enclosed = OperandEnclosed(parent, op, right);
    if (enclosed) out.Put(LineKeyCodec::kOpen);
    int used = 1 + WritePartialKey(p + 1, op, false, out);
    out.Put(LineKeyCodec::OperatorCode(op));
    used += WritePartialKey(p + used, op, true, out);
    if (enclosed) out.Put(LineKeyCodec::kClose);
    return used;
  }

  Node nodes_[kNodes];
  std::int32_t sorted_[kSlots];
  int level_ = 0;
  std::uint8_t taken_[kSlots];
  // WriteCodes's tokens: at most 31 for a line, fewer for the numbers' expressions together.
  std::uint8_t code_[32];
  int codes_ = 0;
  int codeStart_[kSlots];
  int codeEnd_[kSlots];
};

}  // namespace quintavel

// Building a result line without text searches, for the fast engine.
//
// LineText builds the expression by replacing bracketed markers in a string. This builder keeps
// the same expression as a small tree whose leaves are listed in text order: the leftmost marker
// of a value is the first leaf with that value. The tree is written by WriteExpression
// (line_grammar.h) as text or as a key, byte for byte as LineText writes it.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lines/line_grammar.h"
#include "lines/line_keys.h"
#include "lines/line_text.h"
#include "rows.h"
#include "rules.h"

namespace quintavel {

class TreeLine {
 public:
  // The longest partial expression in canonical form.
  static constexpr int kMaxPartial = PrefixBytes(kSlots);

  // "<target> = <expression>", operands of sums and products smaller first.
  std::string_view Solution(const StepRecord& steps, int numberCount, std::int32_t target) {
    Start<true>(steps);
    ExpandLevels<true>(steps, 3, numberCount);
    return Print(target, false);
  }
  // "%8d = <expression>", operands as stored.
  std::string_view Sweep(const StepRecord& steps, int numberCount, std::int32_t value) {
    Start<false>(steps);
    ExpandLevels<false>(steps, 3, numberCount);
    return Print(value, true);
  }

  // The solving search's expression after the steps of levels 2..`level` only, in a canonical
  // form: equal forms continue into equal lines whatever steps come above. Returns its length.
  int Partial(const StepRecord& steps, int level, std::uint8_t* out) {
    Start<true>(steps);
    ExpandLevels<true>(steps, 3, level);
    return Serialize(out);
  }
  // A partial expression of level `from`, continued with the steps of levels from+1..`to`.
  int Continue(const std::uint8_t* partial, const StepRecord& steps, int from, int to,
               std::uint8_t* out) {
    Load(partial);
    ExpandLevels<true>(steps, from + 1, to);
    return Serialize(out);
  }
  // The key (with the run's codec) of the line that Solution writes.
  LineKey SolutionKey(const StepRecord& steps, int numberCount, const LineKeyCodec& codec) {
    Start<true>(steps);
    ExpandLevels<true>(steps, 3, numberCount);
    return Key(codec);
  }
  // The key of the solving search's line of a partial expression of level `from` and the steps
  // above it.
  LineKey FinishKey(const std::uint8_t* partial, const StepRecord& steps, int from, int numberCount,
                    const LineKeyCodec& codec) {
    Load(partial);
    ExpandLevels<true>(steps, from + 1, numberCount);
    return Key(codec);
  }

 private:
  struct Node {
    std::int32_t value;
    std::int8_t left;  // -1 for a number
    std::int8_t right;
    char op;
  };

  int AddLeaf(std::int32_t value) {
    nodes_[count_] = {value, -1, -1, 0};
    return count_++;
  }

  // Turns node `at` (a number) into the step `op` of `left` and `right`.
  void Expand(int at, char op, std::int32_t left, std::int32_t right) {
    Node& n = nodes_[at];
    n.op = op;
    n.left = static_cast<std::int8_t>(AddLeaf(left));
    n.right = static_cast<std::int8_t>(AddLeaf(right));
  }

  template <bool kOrder>
  static void Operands(const StepRecord& steps, int k, std::int32_t& l, std::int32_t& r) {
    l = steps.Left[k];
    r = steps.Right[k];
    if (kOrder && Commutes(steps.Operator[k]) && r < l) {
      std::swap(l, r);
    }
  }

  // The last step, level 2, is the whole expression to begin with.
  template <bool kOrder>
  void Start(const StepRecord& steps) {
    count_ = 0;
    std::int32_t l, r;
    Operands<kOrder>(steps, 2, l, r);
    AddLeaf(0);
    Expand(0, steps.Operator[2], l, r);
    leaves_[0] = 1;
    leaves_[1] = 2;
    leafCount_ = 2;
  }

  // Going back from a later step to an earlier one, each step replaces the leftmost number
  // equal to its value.
  template <bool kOrder>
  void ExpandLevels(const StepRecord& steps, int from, int to) {
    for (int k = from; k <= to; ++k) {
      const char op = steps.Operator[k];
      std::int32_t l, r;
      Operands<kOrder>(steps, k, l, r);
      std::int32_t value = 0;
      ApplyOperator(op, l, r, value);
      int idx = 0;
      while (nodes_[leaves_[idx]].value != value) ++idx;
      const int at = leaves_[idx];
      Expand(at, op, l, r);
      std::memmove(leaves_ + idx + 2, leaves_ + idx + 1,
                   static_cast<std::size_t>(leafCount_ - idx - 1));
      leaves_[idx] = nodes_[at].left;
      leaves_[idx + 1] = nodes_[at].right;
      ++leafCount_;
    }
  }

  // Pre-order: an operator character for a step, 0 and four bytes for a number.
  int Serialize(std::uint8_t* out) const {
    int length = 0;
    SerializeNode(0, out, length);
    return length;
  }

  void SerializeNode(int at, std::uint8_t* out, int& length) const {
    const Node& n = nodes_[at];
    if (n.left < 0) {
      out[length++] = 0;
      std::memcpy(out + length, &n.value, 4);
      length += 4;
      return;
    }
    out[length++] = static_cast<std::uint8_t>(n.op);
    SerializeNode(n.left, out, length);
    SerializeNode(n.right, out, length);
  }

  void Load(const std::uint8_t* in) {
    count_ = 0;
    leafCount_ = 0;
    LoadNode(in);
    // Prefix order lists the numbers in text order.
    for (int at = 1; at < count_; ++at) {
      if (nodes_[at].left < 0) leaves_[leafCount_++] = static_cast<std::int8_t>(at);
    }
  }

  int LoadNode(const std::uint8_t*& in) {
    const int at = count_++;
    Node& n = nodes_[at];
    if (*in == 0) {
      std::memcpy(&n.value, in + 1, 4);
      in += kNumberBytes;
      n.left = n.right = -1;
      n.op = 0;
      return at;
    }
    n.op = static_cast<char>(*in++);
    n.value = 0;
    const int left = LoadNode(in);
    const int right = LoadNode(in);
    nodes_[at].left = static_cast<std::int8_t>(left);
    nodes_[at].right = static_cast<std::int8_t>(right);
    return at;
  }

  LineKey Key(const LineKeyCodec& codec) const {
    KeyWriter key;
    KeyOut out{codec, key};
    WriteExpression(NodeTree<Node>{nodes_}, 0, out);
    return key.Key();
  }

  std::string_view Print(std::int32_t target, bool padded) {
    length_ = WriteTargetPart(line_, target, padded);
    TextOut out{line_, length_};
    WriteExpression(NodeTree<Node>{nodes_}, 0, out);
    return {line_, static_cast<std::size_t>(length_)};
  }

  Node nodes_[2 * kSlots + 1];
  std::int8_t leaves_[kSlots + 1];
  int count_ = 0;
  int leafCount_ = 0;
  char line_[kLineCapacity];
  int length_ = 0;
};

}  // namespace quintavel

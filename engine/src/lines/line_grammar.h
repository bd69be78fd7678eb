// How an expression is written, once for every writer of lines.
//
// The grammar. An expression is a number, or a step "left op right" with op one of + - * /. A
// step that is an operand of another step stands in parentheses when it is a sum or a
// difference, or when it is the right operand of a quotient (OperandEnclosed); the whole
// expression never does. A number is written in decimal; an operator with a blank on either
// side. Sums and products of the solving search are written smaller first, which the writers
// settle before they write. A line's key (lines/line_keys.h) has the same tokens as its text.
//
// WriteExpression writes a tree through an output with Number, Operator, Open and Close:
// TextOut for text, KeyOut for a line's key, CodeOut for a run of key codes. It serves
// TreeLine (the fast engine's lines, their keys and their partial expressions) and Substitution
// (the expressions that the steps above a subtree put in place of its numbers).
//
// Three writers keep a form of their own, each for one reason:
// - LineText::BuildExpression (line_text.cpp) puts each step in place of the leftmost marker of
//   its value in a string and reads "/ " before the marker from the text (Enclosed, rules.h). It
//   is the definition written out, used by the plain searchers; the fast writers are held
//   against it, so it shares nothing with them but the rules.
// - Join (trees/part_builder.h) joins the keys of two parts in 128-bit words, with
//   OperandEnclosed: the expression trees write each part once and join it with many others in
//   their innermost loop, where walking a tree for every line would cost more than the search.
// - Substitution::WritePartialKey (substitution.h) reads a partial expression in prefix bytes
//   and puts in place of each number the codes of its expression, written once by
//   WriteExpression, with OperandEnclosed: the remembered subtrees' lines are replayed without
//   building a tree.
#pragma once

#include <charconv>
#include <cstdint>

#include "lines/line_keys.h"
#include "lines/line_text.h"
#include "rules.h"

namespace quintavel {

// Whether `operand` (the operator of a step, 0 for a number), an operand of the step `parent`,
// stands in parentheses; `right`: it is the right operand. A `parent` of 0 stands for none: the
// whole expression is never enclosed.
inline constexpr bool OperandEnclosed(char parent, char operand, bool right) {
  return parent != 0 && operand != 0 && Enclosed(operand, right && parent == '/');
}

// An array of nodes as WriteExpression reads it: each with its value, its operator and its
// operands' places, left < 0 for a number.
template <class Node>
struct NodeTree {
  const Node* nodes;
  bool IsNumber(int at) const { return nodes[at].left < 0; }
  std::int32_t Value(int at) const { return nodes[at].value; }
  char Op(int at) const { return nodes[at].op; }
  int Left(int at) const { return nodes[at].left; }
  int Right(int at) const { return nodes[at].right; }
};

// Writes the expression of node `at` of `tree`, which tells IsNumber(at), Value(at), Op(at),
// Left(at) and Right(at).
template <class Tree, class Out>
void WriteExpression(const Tree& tree, int at, Out& out) {
  if (tree.IsNumber(at)) {
    out.Number(tree.Value(at));
    return;
  }
  const char op = tree.Op(at);
  const int left = tree.Left(at);
  const int right = tree.Right(at);
  const bool encloseLeft = OperandEnclosed(op, tree.IsNumber(left) ? 0 : tree.Op(left), false);
  const bool encloseRight = OperandEnclosed(op, tree.IsNumber(right) ? 0 : tree.Op(right), true);
  if (encloseLeft) out.Open();
  WriteExpression(tree, left, out);
  if (encloseLeft) out.Close();
  out.Operator(op);
  if (encloseRight) out.Open();
  WriteExpression(tree, right, out);
  if (encloseRight) out.Close();
}

// Text into a buffer of kLineCapacity bytes, from `length` on.
struct TextOut {
  char* line;
  int& length;
  void Number(std::int32_t value) {
    length = static_cast<int>(std::to_chars(line + length, line + kLineCapacity, value).ptr - line);
  }
  void Operator(char op) {
    line[length++] = ' ';
    line[length++] = op;
    line[length++] = ' ';
  }
  void Open() { line[length++] = '('; }
  void Close() { line[length++] = ')'; }
};

// Key codes into a KeyWriter.
struct KeyOut {
  const LineKeyCodec& codec;
  KeyWriter& key;
  void Number(std::int32_t value) { key.Put(codec.NumberCode(value)); }
  void Operator(char op) { key.Put(LineKeyCodec::OperatorCode(op)); }
  void Open() { key.Put(LineKeyCodec::kOpen); }
  void Close() { key.Put(LineKeyCodec::kClose); }
};

// Key codes into an array, from `count` on.
struct CodeOut {
  const LineKeyCodec& codec;
  std::uint8_t* code;
  int& count;
  void Number(std::int32_t value) { code[count++] = codec.NumberCode(value); }
  void Operator(char op) { code[count++] = LineKeyCodec::OperatorCode(op); }
  void Open() { code[count++] = LineKeyCodec::kOpen; }
  void Close() { code[count++] = LineKeyCodec::kClose; }
};

}  // namespace quintavel

// The text of a result line, built from the step record of a hit into fixed buffers.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "rows.h"

namespace quintavel {

// Writes the target part of a line, "<target> = " or, padded, "%8d = "; returns its length.
inline int WriteTargetPart(char* out, std::int32_t target, bool padded) {
  char number[16];
  const int digits = static_cast<int>(std::to_chars(number, number + 16, target).ptr - number);
  int length = 0;
  for (int pad = padded ? 8 - digits : 0; pad > 0; --pad) out[length++] = ' ';
  // A line is a run of bytes with its length, never a C string.
  // NOLINTBEGIN(bugprone-not-null-terminated-result)
  std::memcpy(out + length, number, static_cast<std::size_t>(digits));
  length += digits;
  std::memcpy(out + length, " = ", 3);
  // NOLINTEND(bugprone-not-null-terminated-result)
  return length + 3;
}

// Room for any line a writer makes. Bracketed text: 9 numbers of up to 13 characters, 8
// operators with blanks, 7 parenthesis pairs is at most 155 characters; the finished line is
// shorter.
inline constexpr int kLineCapacity = 192;

// A partial expression in prefix form, as the fast searchers keep them: a step is its operator
// character followed by its two operands, a number is a zero byte and the four bytes of its
// value.
inline constexpr int kNumberBytes = 5;
// The longest partial expression of `numbers` numbers.
inline constexpr int PrefixBytes(int numbers) {
  return numbers * kNumberBytes + numbers - 1;
}

class LineText {
 public:
  // The solving search's line: "<target> = <expression>", the operands of every sum and
  // product written smaller first. `steps` is left as it is.
  void BuildSolution(const StepRecord& steps, int numberCount, std::int32_t target);
  // The sweep's line: "%8d = <expression>", operands as the search stored them.
  void BuildSweep(const StepRecord& steps, int numberCount, std::int32_t value);
  // The sweep's line of a target without expression: "%8d = -".
  void BuildDash(std::int32_t value);

  std::string_view View() const { return {line_, static_cast<std::size_t>(length_)}; }

 private:
  void BuildExpression(const StepRecord& steps, int numberCount);
  void Finish(std::int32_t target, bool padded);

  char work_[kLineCapacity];  // expression with every number between '[' and ']'
  int workLength_ = 0;
  char line_[kLineCapacity];
  int length_ = 0;
};

}  // namespace quintavel

// The text of a result line, built from the step record of a hit into fixed buffers.
#pragma once

#include <cstdint>
#include <string_view>

#include "rows.h"

namespace quintavel {

class LineText {
 public:
  // Bracketed text: 9 numbers of up to 13 characters, 8 operators with blanks, 7 parenthesis
  // pairs is at most 155 characters; the finished line is shorter.
  static constexpr int kCapacity = 192;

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

  char work_[kCapacity];  // expression with every number between '[' and ']'
  int workLength_ = 0;
  char line_[kCapacity];
  int length_ = 0;
};

}  // namespace quintavel

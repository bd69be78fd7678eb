#include "lines/line_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "rules.h"

namespace quintavel {
namespace {

// Writes "[value]" and returns its length.
int WriteMarker(char* out, std::int32_t value) {
  out[0] = '[';
  char* end = std::to_chars(out + 1, out + 16, value).ptr;
  *end++ = ']';
  return static_cast<int>(end - out);
}

// Writes "[left] op [right]" and returns its length.
int WriteStep(char* out, char op, std::int32_t left, std::int32_t right) {
  int n = WriteMarker(out, left);
  out[n++] = ' ';
  out[n++] = op;
  out[n++] = ' ';
  return n + WriteMarker(out + n, right);
}

void OrderOperands(int level, StepRecord& working) {
  if (working.Right[level] < working.Left[level]) {
    std::swap(working.Left[level], working.Right[level]);
  }
}

}  // namespace

void LineText::BuildExpression(const StepRecord& steps, int numberCount) {
  // Step 1. The last step, level 2, is the whole expression to begin with.
  workLength_ = WriteStep(work_, steps.Operator[2], steps.Left[2], steps.Right[2]);

  // Step 2. Going back from the step taken last but one to the first step, replace the
  // leftmost marker of each step's value by the step itself. Before level k is handled the
  // markers are exactly the numbers in play at level k-1, so the value's marker is present.
  for (int k = 3; k <= numberCount; ++k) {
    const char op = steps.Operator[k];
    std::int32_t value = 0;
    ApplyOperator(op, steps.Left[k], steps.Right[k], value);

    char marker[16];
    const int markerLength = WriteMarker(marker, value);
    const std::string_view text(work_, static_cast<std::size_t>(workLength_));
    const auto at = static_cast<int>(text.find(std::string_view(marker, markerLength)));

    const bool divisor = at >= 2 && work_[at - 2] == '/' && work_[at - 1] == ' ';
    const bool enclose = Enclosed(op, divisor);

    char step[48];
    int stepLength = 0;
    if (enclose) step[stepLength++] = '(';
    stepLength += WriteStep(step + stepLength, op, steps.Left[k], steps.Right[k]);
    if (enclose) step[stepLength++] = ')';

    const int tail = workLength_ - at - markerLength;
    std::memmove(work_ + at + stepLength, work_ + at + markerLength,
                 static_cast<std::size_t>(tail));
    std::memcpy(work_ + at, step, static_cast<std::size_t>(stepLength));
    workLength_ += stepLength - markerLength;
  }
}

void LineText::Finish(std::int32_t target, bool padded) {
  length_ = WriteTargetPart(line_, target, padded);
  for (int k = 0; k < workLength_; ++k) {
    const char c = work_[k];
    if (c != '[' && c != ']') line_[length_++] = c;
  }
}

void LineText::BuildSolution(const StepRecord& steps, int numberCount, std::int32_t target) {
  StepRecord working = steps;  // the ordering below must not disturb the search's record
  for (int k = 2; k <= numberCount; ++k) {
    if (Commutes(working.Operator[k])) OrderOperands(k, working);
  }
  BuildExpression(working, numberCount);
  Finish(target, false);
}

void LineText::BuildSweep(const StepRecord& steps, int numberCount, std::int32_t value) {
  BuildExpression(steps, numberCount);
  Finish(value, true);
}

void LineText::BuildDash(std::int32_t value) {
  work_[0] = '-';
  workLength_ = 1;
  Finish(value, true);
}

}  // namespace quintavel

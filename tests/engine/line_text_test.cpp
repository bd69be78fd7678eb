/*
 * Checks how the steps recorded by a search become the text of an equation. Small hand-written
 * records are turned into lines by LineText and compared with literal strings. Random reductions
 * of a row of numbers are then recorded the same way, and LineText's text for them becomes the
 * expected value for TreeLine, both directly and through keys that are decoded again. In both
 * halves level 2 holds the last operation, whose result is the target, and higher levels hold the
 * operations done before it.
 */
#include "lines/line_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lines/tree_line.h"
#include "recorder.h"
#include "rules.h"

namespace quintavel {
namespace {

// The operands are values, not positions, so a step says nothing about which of several equal
// numbers it used.
struct Step {
  char op;
  std::int32_t left, right;
};

// Steps from level N down to level 2, as the search writes them.
StepRecord Record(const std::vector<Step>& steps) {
  StepRecord record;
  // N numbers are joined by N - 1 steps: four steps fill levels 5, 4, 3 and 2, in that order.
  int level = static_cast<int>(steps.size()) + 1;
  for (const Step& s : steps) record.Write(level--, s.op, s.left, s.right);
  return record;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool sweep;
  std::int32_t target;
  std::string line;
};

TEST(LineText, BuildsTheLineOfAHit) {
  // In the first case level 2 gives 1 * 14. Level 3 turns the 14 into 5 + 9, smaller operand
  // first, and level 4 turns the 9 into 4 + 5. Two 5s now stand in the text, and 2 + 3 from level
  // 5 must replace the left one, though that 5 was a plain operand of level 3.
  const Case cases[] = {
      {"leftmost marker is the starting number",
       {{'+', 2, 3}, {'+', 5, 4}, {'+', 9, 5}, {'*', 1, 14}},
       false,
       14,
       "14 = 1 * ((2 + 3) + (4 + 5))"},
      {"sums ordered in the solving search",
       {{'-', 4, 2}, {'+', 5, 3}, {'-', 8, 1}, {'*', 2, 7}},
       false,
       14,
       "14 = (4 - 2) * ((3 + 5) - 1)"},
      {"sums as stored in the sweep",
       {{'-', 4, 2}, {'+', 5, 3}, {'-', 8, 1}, {'*', 2, 7}},
       true,
       14,
       "      14 = (4 - 2) * ((5 + 3) - 1)"},
      {"product then difference",
       {{'+', 2, 3}, {'*', 7, 5}, {'-', 35, 5}},
       false,
       30,
       "30 = (2 + 3) * 7 - 5"},
      {"sum times seven",
       {{'+', 2, 3}, {'*', 5, 7}, {'-', 35, 5}},
       false,
       30,
       "30 = (2 + 3) * 7 - 5"},
      {"marker [2] is not found inside [12]",
       {{'-', 5, 3}, {'-', 12, 2}},
       false,
       10,
       "10 = 12 - (5 - 3)"},
      {"negative intermediate marker",
       {{'-', 1, 2}, {'-', 10, -1}},
       true,
       11,
       "      11 = 10 - (1 - 2)"},
      {"negative starting number", {{'-', 5, -2}, {'*', 7, 1}}, false, 7, "7 = 1 * (5 - -2)"},
      {"product not enclosed", {{'*', 2, 3}, {'+', 1, 6}}, true, 7, "       7 = 1 + 2 * 3"},
      {"product as divisor is enclosed", {{'*', 2, 3}, {'/', 12, 6}}, false, 2, "2 = 12 / (2 * 3)"},
      {"quotient as divisor is enclosed",
       {{'/', 6, 2}, {'/', 12, 3}},
       false,
       4,
       "4 = 12 / (6 / 2)"},
      {"product as dividend stays bare", {{'*', 2, 6}, {'/', 12, 3}}, false, 4, "4 = 2 * 6 / 3"},
      {"long target in the sweep takes its whole width",
       {{'*', 1000, 1000}, {'*', 1000, 1000000}},
       true,
       1000000000,
       "1000000000 = 1000 * 1000 * 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepRecord steps = Record(c.steps);
    const int n = static_cast<int>(c.steps.size()) + 1;
    LineText text;
    if (c.sweep) {
      text.BuildSweep(steps, n, c.target);
    } else {
      text.BuildSolution(steps, n, c.target);
    }
    EXPECT_EQ(std::string(text.View()), c.line);
  }
}

// Solving prints the smaller operand of a sum first, so 9 + 5 is shown as 5 + 9 before the 9 is
// expanded. That swap must stay in the text, because a sweep line built from the same record shows
// the stored order.
TEST(LineText, LeavesTheStepRecordAsItWas) {
  StepRecord steps = Record({{'+', 4, 5}, {'+', 9, 5}});
  LineText text;
  text.BuildSolution(steps, 3, 14);
  EXPECT_EQ(std::string(text.View()), "14 = 5 + (4 + 5)");
  EXPECT_EQ(steps.Left[2], 9);
  EXPECT_EQ(steps.Right[2], 5);
}

TEST(LineText, ReadsOnlyTheLevelsInPlay) {
  StepRecord steps = Record({{'+', 1, 2}, {'*', 3, 3}});
  steps.Write(4, '/', 7, 0);  // rubbish above N = 3 must not be read
  steps.Write(9, '-', 1, 2);
  LineText text;
  text.BuildSolution(steps, 3, 9);
  EXPECT_EQ(std::string(text.View()), "9 = (1 + 2) * 3");
}

// The field is eight characters wide and right-aligned: 10 gets six spaces, while the nine digits
// of 123456789 overrun it uncut.
TEST(LineText, DashLinesShareTheTargetField) {
  LineText text;
  text.BuildDash(10);
  EXPECT_EQ(std::string(text.View()), "      10 = -");
  text.BuildDash(123456789);
  EXPECT_EQ(std::string(text.View()), "123456789 = -");
}

// The fast engine's writer, through the grammar of line_grammar.h, against the definition: the
// same text for solving and sweep, the same line from its key, and the same line from a partial
// expression continued with the steps above. Random paths of the search over small numbers that
// repeat, so that steps have the values of numbers left of them, and every operation.
TEST(TreeLine, WritesWhatLineTextWrites) {
  // A fixed seed makes the rounds repeatable, so the round number in a failure's trace identifies
  // the same path on the next run.
  std::mt19937 rng(5);
  LineText text;
  TreeLine tree;
  for (int round = 0; round < 3000; ++round) {
    const int n = 3 + static_cast<int>(rng() % 7);
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) numbers.push_back(1 + static_cast<std::int32_t>(rng() % 6));
    // Slots count from 1, hence the copy to row + 1 and the picks of i and j from 1 to a.
    std::int32_t row[kSlots + 1] = {};
    std::copy(numbers.begin(), numbers.end(), row + 1);
    StepRecord steps;
    std::int32_t target = 0;
    bool taken = true;
    for (int a = n; a >= 2 && taken; --a) {
      taken = false;
      // A draw fails when both picks are the same slot or the operator gives no result. After
      // twenty failures the round is dropped, since its record would lack the lower levels.
      for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        const int i = 1 + static_cast<int>(rng() % static_cast<unsigned>(a));
        const int j = 1 + static_cast<int>(rng() % static_cast<unsigned>(a));
        const char op = "+*-/"[rng() % 4];
        std::int32_t r = 0;
        if (i == j || !ApplyOperator(op, row[i], row[j], r)) continue;
        steps.Write(a, op, row[i], row[j]);
        std::int32_t next[kSlots + 1];
        RowTransition(row, next, a, i, j, r);
        // The pair has become one number, so a row of five goes on as four, in slots 1 to 4.
        std::copy(next, next + a, row);
        // The value left after the step at level 2 is the one the whole line equals.
        target = r;
        taken = true;
      }
    }
    if (!taken) continue;
    SCOPED_TRACE(round);
    text.BuildSolution(steps, n, target);
    // Copied because text is rebuilt for the sweep below, while the decoded keys are still
    // compared with the solving line.
    const std::string solution(text.View());
    EXPECT_EQ(tree.Solution(steps, n, target), solution);
    text.BuildSweep(steps, n, target);
    EXPECT_EQ(tree.Sweep(steps, n, target), text.View());

    const LineKeyCodec codec(testing::MakeProblem(numbers, testing::Ops("+*-/")), target);
    std::string decoded;
    codec.Decode(tree.SolutionKey(steps, n, codec), decoded);
    EXPECT_EQ(decoded, solution);
    // Ranges from 2 to n, so the split between partial expression and continuation is tried at
    // both ends as well as in between.
    const int from = 2 + static_cast<int>(rng() % static_cast<unsigned>(n - 1));
    std::uint8_t partial[TreeLine::kMaxPartial];
    tree.Partial(steps, from, partial);
    codec.Decode(tree.FinishKey(partial, steps, from, n, codec), decoded);
    EXPECT_EQ(decoded, solution);
  }
}

}  // namespace
}  // namespace quintavel

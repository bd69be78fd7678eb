// Many random small problems: every line the engine lists is a true equation over exactly the
// starting numbers, no line comes twice, and the counts agree with the lines.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "arithmetic.h"
#include "recorder.h"

namespace quintavel {
namespace {

using testing::CheckLine;
using testing::MakeProblem;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

OperationSet OpsFromMask(int mask) {
  return {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
}

std::int32_t RandomNumber(std::mt19937& rng) {
  static constexpr std::int32_t kSpecial[] = {0, 1, -1, 2, kMax, kMin, kMax - 1, kMin + 1,
                                              46341, -46341, 65536, 1 << 30};
  switch (rng() % 6) {
    case 0: return kSpecial[rng() % std::size(kSpecial)];
    case 1: return static_cast<std::int32_t>(rng() % 21) - 10;
    default: return static_cast<std::int32_t>(rng() % 20) + 1;
  }
}

// The value of one random complete expression, so that a target has at least one solution.
std::optional<std::int32_t> RandomValue(const Problem& p, std::mt19937& rng) {
  std::vector<std::int32_t> row(p.Numbers.begin(), p.Numbers.begin() + p.NumberCount);
  std::vector<char> ops;
  if (p.Operations.Addition) ops.push_back('+');
  if (p.Operations.Multiplication) ops.push_back('*');
  if (p.Operations.Subtraction) ops.push_back('-');
  if (p.Operations.Division) ops.push_back('/');
  while (row.size() > 1) {
    bool done = false;
    for (int attempt = 0; attempt < 20 && !done; ++attempt) {
      const std::size_t i = rng() % row.size();
      std::size_t j = rng() % (row.size() - 1);
      if (j >= i) ++j;
      std::int32_t r;
      if (ApplyOperator(ops[rng() % ops.size()], row[i], row[j], r)) {
        row[i] = r;
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(j));
        done = true;
      }
    }
    if (!done) return std::nullopt;
  }
  return row[0];
}

TEST(Property, EverySolutionLineIsATrueEquation) {
  std::mt19937 rng(20261215);
  int withLines = 0;
  for (int round = 0; round < 300; ++round) {
    const int mask = 1 + round % 15;
    const int n = 3 + static_cast<int>(rng() % (mask & 8 ? 2 : 3));  // 3..5, 3..4 with division
    std::vector<std::int32_t> numbers;
    for (int k = 0; k < n; ++k) numbers.push_back(RandomNumber(rng));
    const Problem problem = MakeProblem(numbers, OpsFromMask(mask));
    const std::int32_t target = RandomValue(problem, rng).value_or(RandomNumber(rng));
    SCOPED_TRACE(::testing::Message() << "round " << round << " target " << target);

    auto out = testing::RunSolve(problem, target);
    EXPECT_EQ(out.result.LineCount, static_cast<std::int64_t>(out.window.lines.size()));
    EXPECT_LE(out.result.LineCount, out.result.HitCount);
    const std::set<std::string> distinct(out.window.lines.begin(), out.window.lines.end());
    EXPECT_EQ(distinct.size(), out.window.lines.size());
    for (const std::string& line : out.window.lines) {
      EXPECT_EQ(CheckLine(line, numbers), std::nullopt) << line;
      EXPECT_TRUE(line.starts_with(std::to_string(target) + " = ")) << line;
    }
    withLines += out.window.lines.empty() ? 0 : 1;
  }
  EXPECT_GT(withLines, 150);  // the targets were chosen to be reachable
}

TEST(Property, EverySweepLineIsATrueEquationOrADash) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 150; ++round) {
    const int mask = 1 + round % 15;
    const int n = 3 + static_cast<int>(rng() % 2);
    std::vector<std::int32_t> numbers;
    for (int k = 0; k < n; ++k) numbers.push_back(RandomNumber(rng));
    const Problem problem = MakeProblem(numbers, OpsFromMask(mask));
    const std::int32_t low = round % 5 == 0 ? kMax - 300 : static_cast<std::int32_t>(rng() % 50);
    const std::int32_t high = low + static_cast<std::int32_t>(rng() % 300);
    SCOPED_TRACE(::testing::Message() << "round " << round << " range " << low << ".." << high);

    auto out = testing::RunSweep(problem, low, high);
    ASSERT_EQ(out.window.lines.size(), static_cast<std::size_t>(high - low + 1));
    std::int64_t dashes = 0;
    std::set<std::int32_t> targets;
    for (const std::string& line : out.window.lines) {
      const std::int32_t target = std::stoi(line);
      EXPECT_TRUE(targets.insert(target).second) << "twice: " << line;
      EXPECT_GE(target, low);
      EXPECT_LE(target, high);
      if (line.ends_with(" = -")) {
        ++dashes;
      } else {
        EXPECT_EQ(CheckLine(line, numbers), std::nullopt) << line;
      }
    }
    EXPECT_EQ(dashes, out.result.Remaining);
  }
}

TEST(Property, CheckerRejectsFalseEquations) {
  struct Case {
    const char* line;
    std::vector<std::int32_t> numbers;
    bool ok;
  };
  const Case cases[] = {
      {"2 = 12 / (2 * 3)", {12, 2, 3}, true},
      {"2 = 12 / 2 * 3", {12, 2, 3}, false},
      {"7 = 1 * (5 - -2)", {5, -2, 1}, true},
      {"7 = 1 * (5 - -2)", {5, 2, 1}, false},
      {"      10 = 12 - (5 - 3)", {12, 5, 3}, true},
      {"6 = (1 + 2) + 3", {1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!CheckLine(c.line, c.numbers).has_value(), c.ok) << c.line;
  }
}

}  // namespace
}  // namespace quintavel

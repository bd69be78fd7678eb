// Many random small problems: every line the engine lists is a true equation over exactly the
// starting numbers, no line comes twice, and the counts agree with the lines.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "recorder.h"

namespace quintavel {
namespace {

using testing::CheckLine;
using testing::MakeProblem;

using testing::OpsFromMask;
using testing::RandomNumber;
using testing::RandomValue;

// High end of the 32-bit range; the sweep test places some of its ranges just below it.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(Property, EverySolutionLineIsATrueEquation) {
  std::mt19937 rng(20261215);
  int withLines = 0;
  for (int round = 0; round < 300; ++round) {
    // Rounds run through the masks 1 to 15, so each non-empty set of operations gets 20 of the 300
    // rounds.
    const int mask = 1 + round % 15;
    const int n = 3 + static_cast<int>(rng() % (mask & 8 ? 2 : 3));  // 3..5, 3..4 with division
    std::vector<std::int32_t> numbers;
    numbers.reserve(n);
    for (int k = 0; k < n; ++k) numbers.push_back(RandomNumber(rng));
    const Problem problem = MakeProblem(numbers, OpsFromMask(mask));
    // RandomValue can come back empty, and then a plain random number serves as the target. The
    // argument of value_or is evaluated either way, so the generator advances by that draw even
    // when it goes unused.
    const std::int32_t target = RandomValue(problem, rng).value_or(RandomNumber(rng));
    SCOPED_TRACE(::testing::Message() << "round " << round << " target " << target);

    auto out = testing::RunSolve(problem, target);
    EXPECT_EQ(out.result.LineCount, static_cast<std::int64_t>(out.window.lines.size()));
    EXPECT_LE(out.result.LineCount, out.result.HitCount);
    const std::set<std::string> distinct(out.window.lines.begin(), out.window.lines.end());
    EXPECT_EQ(distinct.size(), out.window.lines.size());
    for (const std::string& line : out.window.lines) {
      EXPECT_EQ(CheckLine(line, numbers), std::nullopt) << line;
      // CheckLine takes the target from the line itself, so this ties the line to the target asked
      // for and rules out padding in front of it.
      EXPECT_TRUE(line.starts_with(std::to_string(target) + " = ")) << line;
    }
    withLines += out.window.lines.empty() ? 0 : 1;
  }
  // Without this bound, rounds that list nothing would pass with no equation checked.
  EXPECT_GT(withLines, 150);  // the targets were chosen to be reachable
}

TEST(Property, EverySweepLineIsATrueEquationOrADash) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 150; ++round) {
    const int mask = 1 + round % 15;
    const int n = 3 + static_cast<int>(rng() % 2);
    std::vector<std::int32_t> numbers;
    numbers.reserve(n);
    for (int k = 0; k < n; ++k) numbers.push_back(RandomNumber(rng));
    const Problem problem = MakeProblem(numbers, OpsFromMask(mask));
    // Every fifth round sweeps near the top of the 32-bit range. At most 299 is added to low, so
    // high reaches kMax - 1 at the latest and cannot overflow.
    const std::int32_t low = round % 5 == 0 ? kMax - 300 : static_cast<std::int32_t>(rng() % 50);
    const std::int32_t high = low + static_cast<std::int32_t>(rng() % 300);
    SCOPED_TRACE(::testing::Message() << "round " << round << " range " << low << ".." << high);

    auto out = testing::RunSweep(problem, low, high);
    // Both ends belong to the range: 10..12 needs 3 lines. With this count, distinct targets
    // within the range mean that each target has its line.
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
  // Each false case breaks one rule: 12 / 2 * 3 runs left to right and gives 18; the others reach
  // the target, but with -2 in place of 2 or with 4 left over.
  const Case cases[] = {
      {"2 = 12 / (2 * 3)", {12, 2, 3}, true},        {"2 = 12 / 2 * 3", {12, 2, 3}, false},
      {"7 = 1 * (5 - -2)", {5, -2, 1}, true},        {"7 = 1 * (5 - -2)", {5, 2, 1}, false},
      {"      10 = 12 - (5 - 3)", {12, 5, 3}, true}, {"6 = (1 + 2) + 3", {1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!CheckLine(c.line, c.numbers).has_value(), c.ok) << c.line;
  }
}

}  // namespace
}  // namespace quintavel

/*
 * Runs whole solving searches on small problems and compares their test, hit and line counts, and
 * the lines themselves, with figures small enough to work out by hand. A table of cases goes
 * through RunSolve once for each engine setting. The tests after it look at what the window
 * receives during a run: progress counts, message pumps and lines. The stop tests call Solve
 * directly, because they supply their own stop flag and window.
 */
#include <gtest/gtest.h>

#include <limits>

#include "recorder.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;
using testing::Recorder;
using testing::RunSolve;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A negative tests, hits or lineCount leaves that figure unchecked.
struct SolveCase {
  const char* name;
  std::vector<std::int32_t> numbers;
  const char* ops;
  std::int32_t target;
  // Each call counts one test per operation switched on. With "+*-", two numbers cost 3; three
  // cost 3 + 3 pairs * 4 results * 3 = 39, subtraction going both ways; four cost 3 + 6 * 4 * 39 =
  // 939. A skipped step, such as an inexact quotient, adds no call below it.
  std::int64_t tests;
  // Hits include repeats that give the same line: {8, 4, 2} reaches 2, 2 and 4, 4, and each pair
  // divides to 1 both ways, so 4 hits make 2 lines.
  std::int64_t hits;
  std::vector<std::string> lines;  // empty: only the count below is checked
  // At -1, any lines given are a sample that must appear, not the complete list.
  std::int64_t lineCount;
};

class SolveCases : public ::testing::TestWithParam<RunOptions> {};

TEST_P(SolveCases, CountsTestsHitsAndLines) {
  // The range cases are picked so that wrapped arithmetic would show: 65536 * 65536 wraps to 0 in
  // 32 bits, and 0 + 1 would then hit the target 1.
  const SolveCase cases[] = {
      {"addition only, three ways to 6",
       {1, 2, 3},
       "+",
       6,
       4,
       3,
       {"6 = (1 + 2) + 3", "6 = 1 + (2 + 3)", "6 = 2 + (1 + 3)"},
       3},
      {"a part of the numbers is no solution", {1, 2, 3}, "+", 3, 4, 0, {}, 0},
      {"exact quotients only", {8, 4, 2}, "/", 1, 4, 4, {"1 = 8 / 2 / 4", "1 = 8 / 4 / 2"}, 2},
      {"no exact quotient at all", {7, 2, 3}, "/", 1, 1, 0, {}, 0},
      {"both fives as minuend",
       {5, 5, 3},
       "-",
       -3,
       7,
       4,
       {"-3 = (5 - 3) - 5", "-3 = (5 - 5) - 3"},
       2},
      {"subtraction and division to zero", {2, 2, 4}, "-/", 0, 22, 10, {}, -1},
      {"default problem", {1, 2, 3, 4, 5}, "+*-", 14, 37563, 729, {}, 363},
      {"default problem with division", {1, 2, 3, 4, 5}, "+*-/", 14, -1, -1, {}, 511},
      {"addition only, N = 4", {1, 2, 3, 4}, "+", 10, 25, 18, {"10 = (1 + 2) + (3 + 4)"}, -1},
      {"addition only, N = 5", {1, 2, 3, 4, 5}, "+", 99, 251, 0, {}, 0},
      {"three operations, N = 3", {1, 2, 3}, "+*-", 1000, 39, 0, {}, 0},
      {"three operations, N = 4", {1, 2, 3, 4}, "+*-", 1000, 939, 0, {}, 0},
      {"a sum past the 32-bit range is skipped", {kMax, 1, 0}, "+", kMin, 3, 0, {}, 0},
      {"the smallest value divided by -1 is skipped", {kMin, -1, 1}, "/", kMin, 4, 0, {}, 0},
      {"a product past the range never comes back", {65536, 65536, 1}, "*+", 1, 12, 0, {}, 0},
      {"no operation at all", {1, 2, 3}, "", 6, 0, 0, {}, 0},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunSolve(MakeProblem(c.numbers, Ops(c.ops)), c.target, GetParam());
    if (c.tests >= 0) {
      EXPECT_EQ(out.result.TestCount, c.tests);
    }
    if (c.hits >= 0) {
      EXPECT_EQ(out.result.HitCount, c.hits);
    }
    EXPECT_EQ(out.result.LineCount, static_cast<std::int64_t>(out.window.lines.size()));
    if (c.lineCount >= 0) {
      EXPECT_EQ(out.result.LineCount, c.lineCount);
    }
    // Sorting takes the order of arrival out of the comparison, so the expected lines above must
    // be written in sorted order.
    const auto sorted = out.window.Sorted();
    if (!c.lines.empty() && c.lineCount >= 0) {
      EXPECT_EQ(sorted, c.lines);
    }
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(sorted.begin(), sorted.end(), line), sorted.end()) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SolveCases, testing::kAllEngines, testing::EngineName);

// The first slot reaches 4 only at (4, 5), the last of the ten pairs, so the one report comes at 1
// + 9 * 939 = 8452 tests.
TEST(SolveProgress, DefaultProblemShowsProgressOnceBeforeTheOtherOperations) {
  auto out = RunSolve(MakeProblem({1, 2, 3, 4, 5}, kDefaultOperations), 14);
  // The top-level call itself plus the complete level-4 descents of the nine pairs before (4, 5).
  ASSERT_EQ(out.window.progress, (std::vector<std::int64_t>{1 + 9 * 939}));
  EXPECT_EQ(out.window.pumps, 1);
}

TEST(SolveProgress, NoProgressWithoutAddition) {
  auto out = RunSolve(MakeProblem({1, 2, 3, 4, 5, 6}, Ops("*-")), 14);
  EXPECT_TRUE(out.window.progress.empty());
  EXPECT_EQ(out.window.pumps, 0);
}

// Sets the run's stop flag at the n-th pump, as a stop click would.
class StopAt : public Recorder {
 public:
  StopAt(std::atomic<bool>& stopped, int at) : stopped_(stopped), at_(at) {}
  void ProcessMessages() override {
    // Equality, not >=, so that later pumps leave the snapshot as it was at the stop.
    if (++pumps == at_) {
      stopped_.store(true);
      countAtStop = progress.empty() ? -1 : progress.back();
      linesAtStop = lines.size();
    }
  }
  std::int64_t countAtStop = -1;
  std::size_t linesAtStop = 0;

 private:
  std::atomic<bool>& stopped_;
  int at_;
};

TEST(SolveStop, KeepsTheLinesFoundAndCountsNoFurther) {
  std::atomic<bool> stopped{false};
  StopAt window(stopped, 40);
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6}, kDefaultOperations);
  const SolveResult result = Solve(problem, 20, window, stopped, testing::kPlain);
  // Without a 40th pump the flag stays unset and the snapshot keeps its initial values, which
  // would make the checks below meaningless.
  ASSERT_GE(window.pumps, 40);
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(result.TestCount, window.countAtStop);
  // Some lines must exist by then, or keeping them would prove nothing.
  EXPECT_GT(window.linesAtStop, 0u);
  EXPECT_EQ(window.lines.size(), window.linesAtStop);
  // Calls still on the stack go on pumping at their remaining pairs, with the frozen count.
  for (std::size_t k = 40; k < window.progress.size(); ++k) {
    EXPECT_EQ(window.progress[k], window.countAtStop);
  }
  // A complete run makes far more tests.
  auto full = RunSolve(problem, 20);
  EXPECT_LT(result.TestCount, full.result.TestCount);
}

TEST(SolveStop, AStopBeforeTheStartRunsNothing) {
  std::atomic<bool> stopped{true};
  Recorder window;
  const SolveResult result =
      Solve(MakeProblem({1, 2, 3, 4, 5}, kDefaultOperations), 14, window, stopped, testing::kPlain);
  // Not even the top-level call may count its own test.
  EXPECT_EQ(result.TestCount, 0);
  EXPECT_TRUE(window.lines.empty());
}

TEST(SolveNumbers, BoxesBeyondTheCountHaveNoEffect) {
  Problem problem = MakeProblem({1, 2, 3, 4, 5}, kDefaultOperations);
  auto clean = RunSolve(problem, 14);
  for (int k = 5; k < kMaxNumbers; ++k) problem.Numbers[k] = 77 + k;
  auto noisy = RunSolve(problem, 14);
  EXPECT_EQ(noisy.result.TestCount, clean.result.TestCount);
  EXPECT_EQ(noisy.window.Sorted(), clean.window.Sorted());
}

}  // namespace
}  // namespace quintavel

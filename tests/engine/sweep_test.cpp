/*
 * Runs whole sweeps, which look for one expression for every target in a range, and checks the
 * lines in their order of arrival. Targets reached come first, in search order; the rest follow as
 * lines ending in " = -", so a run gives one line per target even when it is stopped. The table of
 * cases runs once for each engine setting, and later tests cover progress, pumping, the stop flag
 * and stopping early. The last test checks BoundRange, which limits a range, on its own.
 */
#include <gtest/gtest.h>

#include <limits>

#include "recorder.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;
using testing::Recorder;
using testing::RunSweep;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct SweepCase {
  const char* name;
  std::vector<std::int32_t> numbers;
  const char* ops;
  std::int32_t low, high;
  // Only the start of the list: further lines may follow, and the unreached targets are left to
  // the count in remaining. Numbers are padded to eight characters, and longer ones are written in
  // full.
  std::vector<std::string> added;  // the lines in the order the search adds them
  std::int64_t remaining;
};

class SweepCases : public ::testing::TestWithParam<RunOptions> {};

TEST_P(SweepCases, ListsTheFirstExpressionOfEveryTarget) {
  const SweepCase cases[] = {
      {"all four operations",
       {1, 2, 3},
       "+-*/",
       0,
       10,
       {"       6 = (1 + 2) + 3", "       9 = (1 + 2) * 3", "       0 = (1 + 2) - 3",
        "       1 = (1 + 2) / 3", "       8 = (1 + 3) * 2", "       2 = (1 + 3) - 2"},
       1},
      {"addition alone needs every number", {1, 2, 3}, "+", 1, 10, {"       6 = (1 + 2) + 3"}, 9},
      {"negative intermediate values",
       {1, 2, 10},
       "-",
       0,
       20,
       {"      11 = 10 - (1 - 2)", "       9 = 10 - (2 - 1)", "       7 = (10 - 1) - 2"},
       18},
      {"no exact quotient", {7, 2, 5}, "/", 0, 20, {}, 21},
      {"early stop at the last target", {1, 2, 3}, "+-*/", 6, 6, {"       6 = (1 + 2) + 3"}, 0},
      {"empty range", {1, 2, 3}, "+-*/", 0, -1, {}, 0},
      {"empty range far apart", {1, 2, 3}, "+-*/", 100, 50, {}, 0},
      {"range at the top of the 32-bit range",
       {kMax, 1, 1},
       "*",
       kMax - 5,
       kMax,
       {"2147483647 = 2147483647 * 1 * 1"},
       5},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunSweep(MakeProblem(c.numbers, Ops(c.ops)), c.low, c.high, GetParam());
    const auto& lines = out.window.lines;
    // Must hold before the loop below indexes lines by the positions in added.
    ASSERT_GE(lines.size(), c.added.size());
    for (std::size_t k = 0; k < c.added.size(); ++k) EXPECT_EQ(lines[k], c.added[k]);
    EXPECT_EQ(out.result.Remaining, c.remaining);
    // The guard matters for ranges far apart: 100 to 50 would otherwise give a width of -49.
    const std::int64_t width = c.high >= c.low ? std::int64_t{c.high} - c.low + 1 : 0;
    EXPECT_EQ(out.result.LineCount, width);
    EXPECT_EQ(static_cast<std::int64_t>(lines.size()), width);
    // The unreached targets are listed after the search, in ascending order.
    const auto dashes = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.ends_with(" = -"); });
    EXPECT_EQ(dashes, c.remaining);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SweepCases, testing::kAllEngines, testing::EngineName);

TEST(Sweep, ReachesTargetsInSearchOrderAndCountsDown) {
  auto out = RunSweep(MakeProblem({1, 2, 3}, Ops("+-*/")), 0, 10);
  std::vector<std::int32_t> order;
  // stoi skips the padding and stops at the space before the equals sign, which leaves the target.
  for (const std::string& line : out.window.lines) order.push_back(std::stoi(line));
  EXPECT_EQ(order, (std::vector<std::int32_t>{6, 9, 0, 1, 8, 2, 5, 4, 3, 7, 10}));
  // Each target reached reports how many are left. Ten of the eleven are reached, so the count
  // ends at 1, and 10 is listed last as unreached.
  EXPECT_EQ(out.window.progress, (std::vector<std::int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  const auto sorted = out.window.Sorted();
  // Padding makes text order match numeric order here, so with a range from 0 the index is the
  // target.
  EXPECT_EQ(sorted[3], "       3 = 3 * (2 - 1)");
  EXPECT_EQ(sorted[4], "       4 = (2 + 3) - 1");
  EXPECT_EQ(sorted[7], "       7 = 1 + 2 * 3");
  EXPECT_EQ(sorted[10], "      10 = -");
}

// Reaching the last target ends the sweep through the caller's own flag, so a set flag afterwards
// does not by itself mean that someone asked for a stop.
TEST(Sweep, EarlyStopSetsTheStopFlag) {
  std::atomic<bool> stopped{false};
  Recorder window;
  Sweep(MakeProblem({1, 2, 3, 4, 5}, kDefaultOperations), 0, 3, window, stopped, testing::kPlain);
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(window.lines.size(), 4u);
  EXPECT_EQ(window.progress.back(), 0);
}

TEST(Sweep, PumpsAtPairsWhoseFirstSlotIsAMultipleOfThree) {
  struct Case {
    std::vector<std::int32_t> numbers;
    int pumps;
  };
  // Unreachable range, so the sweep runs to its end. N = 3 never pumps; at N = 5 the top call
  // pumps at (3, 4) and (3, 5), and each of the ten level-4 addition calls once.
  const Case cases[] = {{{1, 2, 3}, 0}, {{1, 2, 3, 4}, 1}, {{1, 2, 3, 4, 5}, 12}};
  // With three numbers the first slot of a pair is at most 2, hence no pump; with four, only (3,
  // 4) starts at 3.
  for (const Case& c : cases) {
    auto out = RunSweep(MakeProblem(c.numbers, Ops("+")), 1000, 1001);
    EXPECT_EQ(out.window.pumps, c.pumps) << c.numbers.size() << " numbers";
  }
}

TEST(Sweep, BoxesBeyondTheCountHaveNoEffect) {
  Problem problem = MakeProblem({1, 2, 3}, Ops("+-*/"));
  auto clean = RunSweep(problem, 0, 10);
  for (int k = 3; k < kMaxNumbers; ++k) problem.Numbers[k] = 5;
  auto noisy = RunSweep(problem, 0, 10);
  // Compared unsorted, so the extra boxes may not change the search order either.
  EXPECT_EQ(noisy.window.lines, clean.window.lines);
}

// Sets the stop flag at the 200th pump and notes how many lines had been added by then.
class StopAtFirstPump : public Recorder {
 public:
  explicit StopAtFirstPump(std::atomic<bool>& stopped) : stopped_(stopped) {}
  void ProcessMessages() override {
    if (++pumps == 200) {
      stopped_.store(true);
      linesAtStop = lines.size();
    }
  }
  std::size_t linesAtStop = 0;

 private:
  std::atomic<bool>& stopped_;
};

TEST(Sweep, AStopListsEveryTargetStillUnreached) {
  std::atomic<bool> stopped{false};
  StopAtFirstPump window(stopped);
  const SweepResult result = Sweep(MakeProblem({1, 2, 3, 4, 5, 6}, kDefaultOperations), 0, 2000,
                                   window, stopped, testing::kPlain);
  // Also shows that the 200th pump came, since linesAtStop stays 0 until then.
  ASSERT_GT(window.linesAtStop, 0u);
  EXPECT_EQ(window.lines.size(), 2001u);
  // Every line before the stop took one target off the 2001, and nothing found later may count.
  EXPECT_EQ(result.Remaining, static_cast<std::int64_t>(2001 - window.linesAtStop));
  for (std::size_t k = window.linesAtStop; k < window.lines.size(); ++k) {
    EXPECT_TRUE(window.lines[k].ends_with(" = -")) << window.lines[k];
  }
}

TEST(BoundRange, BoundsAsTheWindowDoes) {
  struct Case {
    std::int32_t low, high, boundLow, boundHigh;
  };
  // A negative low becomes 0 first, then high is held to low + 100000: 1 to kMax ends at 100001.
  // The order shows in the last case, where a limit taken from the original low would fall below
  // -7. Near kMax that sum does not fit in 32 bits, yet high must stay as it is. A high below low
  // is kept, leaving the range empty.
  const Case cases[] = {
      {-5, 10, 0, 10},          {0, 200000, 0, 100000},
      {0, 100000, 0, 100000},   {1, kMax, 1, 100001},
      {100, 50, 100, 50},       {kMax - 10, kMax, kMax - 10, kMax},
      {kMax, kMax, kMax, kMax}, {std::numeric_limits<std::int32_t>::min(), -7, 0, -7},
  };
  for (const Case& c : cases) {
    const auto [low, high] = BoundRange(c.low, c.high);
    EXPECT_EQ(low, c.boundLow) << c.low << ".." << c.high;
    EXPECT_EQ(high, c.boundHigh) << c.low << ".." << c.high;
  }
}

}  // namespace
}  // namespace quintavel

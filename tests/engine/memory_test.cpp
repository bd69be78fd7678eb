// Runs that reach the memory budget end the way a stop by hand does: no crash, every line handed
// out counted and true, and the run says why it ended.
#include <gtest/gtest.h>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <set>
#include <string>

#include "quintavel/region.h"
#include "recorder.h"

namespace quintavel::testing {
namespace {

class MemoryLimit : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm to measure against";
  }
  void TearDown() override { SetMemoryLimit(0); }

  RunOptions Options() const { return testing::Fast(GetParam()); }
};

// Every line a true equation over the numbers, none twice, and as many as the run counted.
void ExpectSoundLines(const Recorder& window, std::int64_t lineCount,
                      const std::vector<std::int32_t>& numbers) {
  EXPECT_EQ(lineCount, static_cast<std::int64_t>(window.lines.size()));
  const std::set<std::string> distinct(window.lines.begin(), window.lines.end());
  EXPECT_EQ(distinct.size(), window.lines.size());
  for (const std::string& line : window.lines) {
    if (line.ends_with("= -")) continue;
    const auto error = CheckLine(line, numbers);
    ASSERT_FALSE(error) << line << ": " << *error;
  }
}

// Eight numbers keep 32 MB of lines (1994545 keys of 16 bytes): a budget of 16 MB above what the
// process holds now is reached in the middle of the search.
TEST_P(MemoryLimit, SolvingStopsAtTheBudgetAndKeepsWhatItFound) {
  const std::vector<std::int32_t> numbers{1, 2, 3, 4, 5, 6, 7, 8};
  // What earlier runs freed goes back to the system first (as the window does after a run), so
  // that it is not counted as room.
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  SetMemoryLimit(ResidentBytes() + (std::uint64_t{16} << 20));
  const RunOutcome limited = RunSolve(MakeProblem(numbers, Ops("+*-")), 100, Options());
  SetMemoryLimit(0);
  EXPECT_TRUE(limited.result.OutOfMemory);
  // The calls of the work finished before the stop: none at all where the budget came before
  // the first part was done (as under the sanitizers), never the whole search's 21203590803.
  EXPECT_GE(limited.result.TestCount, 0);
  EXPECT_LT(limited.result.TestCount, 21203590803);
  EXPECT_LT(limited.result.LineCount, 1000000);  // the whole run lists more
  ExpectSoundLines(limited.window, limited.result.LineCount, numbers);

  // The budget lifted, the next run is whole again.
  const RunOutcome small = RunSolve(MakeProblem({1, 2, 3, 4, 5}, Ops("+*-")), 14, Options());
  EXPECT_FALSE(small.result.OutOfMemory);
  EXPECT_EQ(small.result.LineCount, 363);
}

// The sweep's tables shrink to fit a small budget; whatever happens, it never crashes, and every
// line it keeps is true.
TEST_P(MemoryLimit, SweepUnderASmallBudget) {
  const std::vector<std::int32_t> numbers{3, 7, 12, 5, 18, 9, 2, 14};
  const Problem problem = MakeProblem(numbers, Ops("+*-"));
  SetMemoryLimit(ResidentBytes() + (std::uint64_t{8} << 20));
  const SweepOutcome limited = RunSweep(problem, 0, 3000, Options());
  SetMemoryLimit(0);
  ExpectSoundLines(limited.window, limited.result.LineCount, numbers);
  if (!limited.result.OutOfMemory) {
    const SweepOutcome whole = RunSweep(problem, 0, 3000, Options());
    EXPECT_EQ(limited.window.Sorted(), whole.window.Sorted());
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, MemoryLimit, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

TEST(MemoryLimit, OutOfMemoryMessage) {
  EXPECT_EQ(OutOfMemoryMessage(1234567, true),
            "Nicht genug Arbeitsspeicher: die Suche wurde nach 1234567 Lösungen angehalten.");
  EXPECT_EQ(OutOfMemoryMessage(12, false),
            "Nicht genug Arbeitsspeicher: die Suche wurde nach 12 Einträgen angehalten.");
}

}  // namespace
}  // namespace quintavel::testing

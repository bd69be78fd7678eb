// The fast engine against the plain searchers: on many random problems both must give the same
// lines, the same counts and, in the sweep, the same first expression for every target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "recorder.h"
#include "searchers.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;
using testing::OpsFromMask;
using testing::RandomNumber;
using testing::RandomValue;
using testing::RunSolve;
using testing::RunSweep;

constexpr RunOptions kReference = testing::kPlain;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The fast searchers, each with and without the processor's wide scans (where it has none, both
// take the steps one by one).
struct Way {
  SearchPath path;
  bool wide;
};

// Every searcher of the engine's table but the plain ones that solves (or sweeps), both ways.
std::vector<Way> FastWays(bool solving) {
  std::vector<Way> ways;
  for (const bool wide : {true, false}) {
    for (const Searcher& searcher : Searchers()) {
      if (searcher.path == SearchPath::Plain) continue;
      if (solving ? searcher.solve != nullptr : searcher.Sweeps())
        ways.push_back({searcher.path, wide});
    }
  }
  return ways;
}

RunOptions OptionsFor(Way way, int threads) {
  RunOptions options{way.path, threads};
  options.WideScans = way.wide;
  return options;
}

std::string Name(Way way) {
  return std::string(PathName(way.path)) + (way.wide ? ", wide scans" : ", no wide scans");
}

// Every way of solving against the same run of `expected`.
void ExpectSolveAsIn(const testing::RunOutcome& expected, const Problem& problem,
                     std::int32_t target, int threads) {
  for (const Way way : FastWays(true)) {
    SCOPED_TRACE(Name(way));
    const auto fast = RunSolve(problem, target, OptionsFor(way, threads));
    EXPECT_EQ(fast.result.Path, way.path);
    EXPECT_EQ(fast.result.TestCount, expected.result.TestCount);
    EXPECT_EQ(fast.result.HitCount, expected.result.HitCount);
    EXPECT_EQ(fast.result.LineCount, expected.result.LineCount);
    EXPECT_EQ(fast.window.Sorted(), expected.window.Sorted());
  }
}

void ExpectSameSolve(const Problem& problem, std::int32_t target, int threads) {
  ExpectSolveAsIn(RunSolve(problem, target, kReference), problem, target, threads);
}

void ExpectSameSweep(const Problem& problem, std::int32_t low, std::int32_t high, int threads) {
  const auto plain = RunSweep(problem, low, high, kReference);
  EXPECT_EQ(plain.result.Path, SearchPath::Plain);
  for (const Way way : FastWays(false)) {
    SCOPED_TRACE(Name(way));
    const auto fast = RunSweep(problem, low, high, OptionsFor(way, threads));
    EXPECT_EQ(fast.result.Path, way.path);
    EXPECT_EQ(fast.result.Remaining, plain.result.Remaining);
    EXPECT_EQ(fast.result.LineCount, plain.result.LineCount);
    EXPECT_EQ(fast.window.Sorted(), plain.window.Sorted());
  }
}

Problem RandomProblem(std::mt19937& rng, int n, int mask) {
  std::vector<std::int32_t> numbers;
  numbers.reserve(n);
  for (int k = 0; k < n; ++k) numbers.push_back(RandomNumber(rng));
  // Now and then a row of small equal or consecutive numbers, where values collide most.
  if (rng() % 4 == 0) {
    for (int k = 0; k < n; ++k) numbers[k] = 1 + static_cast<std::int32_t>(rng() % 4);
  }
  return MakeProblem(numbers, OpsFromMask(mask));
}

TEST(Differential, SolveMatchesThePlainSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 240; ++round) {
    const int mask = 1 + round % 15;
    // Division prunes little but makes the plain search slow: keep those rows shorter.
    const int n = 3 + static_cast<int>(rng() % ((mask & 8) != 0 ? 3 : 4));
    const Problem problem = RandomProblem(rng, n, mask);
    const std::int32_t target =
        rng() % 5 == 0 ? RandomNumber(rng) : RandomValue(problem, rng).value_or(0);
    const int threads = 1 + static_cast<int>(rng() % 3);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " numbers, ops " << mask
                                      << ", target " << target << ", threads " << threads);
    ExpectSameSolve(problem, target, threads);
  }
}

TEST(Differential, SweepMatchesThePlainSearch) {
  std::mt19937 rng(11);
  for (int round = 0; round < 240; ++round) {
    const int mask = 1 + round % 15;
    const int n = 3 + static_cast<int>(rng() % ((mask & 8) != 0 ? 3 : 4));
    const Problem problem = RandomProblem(rng, n, mask);
    std::int32_t low = static_cast<std::int32_t>(rng() % 40);
    std::int32_t high = low + static_cast<std::int32_t>(rng() % 3000);
    if (round % 7 == 0) {  // a short range that is often complete before the search ends
      high = low + static_cast<std::int32_t>(rng() % 8);
    } else if (round % 11 == 0) {
      low = kMax - 500;
      high = kMax;
    }
    const int threads = 1 + static_cast<int>(rng() % 3);
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", " << n << " numbers, ops " << mask << ", range " << low
                 << ".." << high << ", threads " << threads);
    ExpectSameSweep(problem, low, high, threads);
  }
}

// Eight numbers go through the walking search, whose remembered subtrees are replayed under
// other steps, and keep their lines as keys. Two operations keep the plain searchers to seconds.
TEST(Differential, EightNumbers) {
  struct Case {
    std::vector<std::int32_t> numbers;
    const char* ops;
    std::int32_t target;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, "+*", 100},
      {{2, 2, 3, 3, 4, 4, 5, 5}, "+*", 60},
      {{3, 7, 12, 5, 18, 9, 2, 14}, "*/", 90},
      {{1, 1, 2, 2, 3, 12, 4, 6}, "+/", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.target << ", ops " << c.ops);
    ExpectSameSolve(MakeProblem(c.numbers, Ops(c.ops)), c.target, 2);
  }
}

// Nine numbers are beyond the plain searchers: building is held against the walking search,
// on runs of seconds with equal numbers, and both against the counts pinned here. Each is a
// test of its own, so that ctest runs them side by side. Under ThreadSanitizer, which slows the
// walk down to minutes, building is held against the pinned counts alone.
struct NineCase {
  std::vector<std::int32_t> numbers;
  const char* ops;
  std::int32_t target;
  std::int64_t lines;
  std::int64_t tests;
  std::int64_t hits;
};

void ExpectNineAsWalking(const NineCase& c) {
  const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
  const auto built = RunSolve(problem, c.target, testing::Fast(2));
  EXPECT_EQ(built.result.Path, SearchPath::ExpressionTrees);
  EXPECT_EQ(built.result.LineCount, c.lines);
  EXPECT_EQ(built.result.TestCount, c.tests);
  EXPECT_EQ(built.result.HitCount, c.hits);
  // Handed over before they are sorted, the lines read in the same order, the list's.
  RunOptions sortWhileRead = testing::Fast(2);
  sortWhileRead.SortWhileRead = true;
  const auto asRead = RunSolve(problem, c.target, sortWhileRead);
  EXPECT_EQ(asRead.result.LineCount, c.lines);
  EXPECT_EQ(asRead.result.TestCount, c.tests);
  EXPECT_TRUE(asRead.window.lines == built.window.Sorted());
  EXPECT_TRUE(built.window.lines == built.window.Sorted());
#ifndef __SANITIZE_THREAD__
  const auto walked = RunSolve(problem, c.target, {SearchPath::Walking, 2});
  EXPECT_EQ(walked.result.LineCount, c.lines);
  EXPECT_EQ(walked.result.TestCount, c.tests);
  EXPECT_EQ(walked.result.HitCount, c.hits);
  EXPECT_EQ(built.window.Sorted(), walked.window.Sorted());
#endif
}

TEST(Differential, NineNumbersWithQuotients) {
  ExpectNineAsWalking({{2, 2, 3, 3, 4, 4, 5, 5, 6}, "+/", 9, 67955, 2165062436, 40881744});
}

// Products give trees written alike (a * b * c): three chains that regroup, each with a
// choice, stand side by side only with nine numbers.
TEST(Differential, NineNumbersWithProducts) {
  ExpectNineAsWalking({{1, 1, 1, 2, 3, 4, 5, 6, 7}, "+*", 68, 171647, 17283595538, 49077516});
}

TEST(Differential, NineNumbersWithProductsAndQuotients) {
  ExpectNineAsWalking({{2, 2, 3, 3, 4, 4, 5, 5, 6}, "*/", 6, 229509, 3030935928, 441413546});
}

// Building counts the calls of a run from the values that the numbers' subsets make; the
// walking search counts them subtree by subtree. Seven to nine numbers with quotients, zeros,
// equal numbers and values at the edges of 32 bits, where steps are skipped.
TEST(Differential, CallCountsOfManyNumbers) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::vector<std::int32_t> numbers;
    const char* ops;
  };
  const Case cases[] = {
      {{0, -1, 1, kMax, kMin, 3, 2}, "+*-/"},
      {{46341, -46341, 65536, 1 << 30, 2, -2, 7}, "+*-/"},
      {{-7, 0, 5, 5, -5, 35, 1}, "-/"},
      {{65536, 32768, 3, 5, 7, 9, 11}, "*"},
      {{1, -1, 2, -2, 1024, -1024, 65536, 3}, "*-/"},
      {{2, 2, 3, 3, 4, 4, 6, 12, -1}, "*/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.numbers.size() << " numbers from " << c.numbers[0] << ", ops " << c.ops);
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    EXPECT_EQ(RunSolve(problem, 5, testing::Fast(2)).result.TestCount,
              RunSolve(problem, 5, {SearchPath::Walking, 2}).result.TestCount);
  }
}

TEST(Differential, SevenNumbers) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7}, kDefaultOperations);
  {
    SCOPED_TRACE("solve 100");
    ExpectSameSolve(problem, 100, 2);
  }
  {
    SCOPED_TRACE("sweep 0..100000");
    ExpectSameSweep(problem, 0, 100000, 2);
  }
  // With seven numbers, remembered subtrees are listed again under other steps: quotients put
  // products and quotients behind "/ ", and equal numbers stand for different expressions.
  {
    SCOPED_TRACE("solve 10, + * /");
    ExpectSameSolve(MakeProblem({1, 2, 3, 4, 5, 6, 7}, OpsFromMask(11)), 10, 2);
  }
  {
    SCOPED_TRACE("equal numbers, solve 12, + * /");
    ExpectSameSolve(MakeProblem({2, 2, 3, 3, 4, 4, 5}, OpsFromMask(11)), 12, 2);
  }
  const Problem equal = MakeProblem({2, 2, 3, 3, 3, 5, 5}, OpsFromMask(15));
  {
    SCOPED_TRACE("equal numbers, all operations, early stop");
    ExpectSameSweep(equal, 0, 300, 2);
  }
}

// Products and quotients stand without parentheses, so a * b * c and a * b / c can each come from
// more than one grouping of their steps, of which the search may meet one, some or all: each such
// line is listed once. Here the groupings differ in the order rule (a step with the value of a
// number left of it), in which comes first by size, in exact division, in zeros and in
// overflow, and chains stand inside chains.
TEST(Differential, LinesWrittenAlikeAreListedOnce) {
  struct Case {
    std::vector<std::int32_t> numbers;
    int ops;
    std::int32_t target;
  };
  const Case cases[] = {
      {{6, 2, 3, 7}, 3, 48},                 // 6 + 2 * 3 * 7: (2 * 3) is the 6 to its left
      {{3, 5, 10, 2}, 2, 300},               // 3 * 5 * 10 * 2: smaller first decides
      {{2, 2, 2, 2, 2, 2}, 2, 64},           // every grouping of one product
      {{4, 6, 3, 2, 5}, 10, 20},             // a * b / c: exact one way, or both
      {{0, 5, 3, 7, 2}, 15, 0},              // zeros: inexact parts of a zero product
      {{65536, 65536, 2, 4, 1}, 15, 32768},  // a grouping that overflows
      {{2, 3, 4, 6, 12, 1}, 10, 12},         // chains behind "/ " inside chains
      {{1, 1, 2, 2, 3, 3}, 15, 6},           // equal numbers, every operation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers from " << c.numbers[0]
                                      << ", operations " << c.ops << ", target " << c.target);
    ExpectSameSolve(MakeProblem(c.numbers, OpsFromMask(c.ops)), c.target, 2);
  }
}

// Targets at the edge of what the numbers can make: the largest value and one beyond, on both
// sides of zero, where subtrees too small for the target are only counted.
TEST(Differential, TargetsAtTheEdgeOfReach) {
  struct Case {
    std::vector<std::int32_t> numbers;
    std::int32_t largest;  // a value the numbers make, with all four operations
  };
  const Case cases[] = {
      {{2, 3, 4, 5, 6}, 720},
      {{1, 1, 2, 3, 4, 5}, 180},  // (1 + 2) * 3 * 4 * 5 * 1
      {{0, -1, 7, 9, 11, 2}, 7 * 9 * 11 * 2},
      {{-50, 40, 3, 3, 2, 10}, 50 * 40 * 3 * 3 * 2 * 10},
  };
  for (const Case& c : cases) {
    for (int mask = 1; mask < 16; ++mask) {
      const Problem problem = MakeProblem(c.numbers, OpsFromMask(mask));
      for (const std::int32_t target : {c.largest, c.largest + 1, -c.largest - 1, 1 << 20}) {
        SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers from " << c.numbers[0]
                                          << ", operations " << mask << ", target " << target);
        ExpectSameSolve(problem, target, 2);
      }
    }
  }
  // Seven numbers with all operations, out of reach: counted down to the last level.
  ExpectSameSolve(MakeProblem({1, 2, 3, 4, 5, 6, 7}, OpsFromMask(15)), 99999, 2);
}

// Sets the stop flag when the first line arrives, from one of the engine's threads.
class StopAtFirstLine : public testing::Recorder {
 public:
  explicit StopAtFirstLine(std::atomic<bool>& stopped) : stopped_(stopped) {}
  void AddLine(std::string_view line) override {
    Recorder::AddLine(line);
    stopped_.store(true);
  }

 private:
  std::atomic<bool>& stopped_;
};

TEST(Differential, AStoppedRunKeepsTrueLinesAndEndsEarly) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7}, kDefaultOperations);
  // Walking and building, eight numbers: the lines come out at the end, all that were found, so
  // the stop is given while the search goes on and cuts it short. The count of a whole run of
  // 1..8 with + * - follows from the searchers' pairs: 3 + 2a(a - 1) times the count of the level
  // below, from 3 at level 2; the whole run has 1994545 lines.
  std::int64_t eightTests = 3;
  for (int a = 3; a <= 8; ++a) eightTests = 3 + eightTests * 2 * a * (a - 1);
  for (const SearchPath solver : {SearchPath::ExpressionTrees, SearchPath::Walking}) {
    SCOPED_TRACE(PathName(solver));
    const std::vector<std::int32_t> used = {1, 2, 3, 4, 5, 6, 7, 8};
    std::atomic<bool> stopped{false};
    StopAtFirstLine window(stopped);
    RunMonitor monitor;
    RunOptions options{solver, 2};
    options.Monitor = &monitor;
    std::thread stopper([&] {
      // Building counts first, in closed form here, and then shows how far its lines are.
      auto far = [&] {
        return solver == SearchPath::Walking ? monitor.Count.load() >= eightTests / 5
                                             : monitor.Fraction.load() >= 0.2;
      };
      while (!stopped.load() && !far()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      stopped.store(true);
    });
    const SolveResult result =
        Solve(MakeProblem(used, kDefaultOperations), 100, window, stopped, options);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    if (solver == SearchPath::Walking) {
      EXPECT_LT(result.TestCount, eightTests);
    } else {
      EXPECT_LT(result.TestCount, eightTests);
      EXPECT_LT(result.LineCount, 1994545);
      // Handed over before they were sorted, and sorted as they were read: in order, once each.
      EXPECT_EQ(
          std::adjacent_find(window.lines.begin(), window.lines.end(),
                             [](const std::string& a, const std::string& b) { return b <= a; }),
          window.lines.end());
    }
    EXPECT_EQ(result.LineCount, static_cast<std::int64_t>(window.lines.size()));
    EXPECT_FALSE(window.lines.empty());
    for (const std::string& line : window.lines) {
      EXPECT_EQ(testing::CheckLine(line, used), std::nullopt) << line;
    }
  }
  {
    std::atomic<bool> stopped{false};
    StopAtFirstLine window(stopped);
    const SweepResult result = Sweep(problem, 0, 100000, window, stopped, testing::Fast(2));
    ASSERT_EQ(window.lines.size(), 100001u);
    std::set<std::int32_t> targets;
    std::int64_t dashes = 0;
    for (const std::string& line : window.lines) {
      targets.insert(std::stoi(line));
      if (line.ends_with(" = -")) {
        ++dashes;
      } else {
        EXPECT_EQ(testing::CheckLine(line, {1, 2, 3, 4, 5, 6, 7}), std::nullopt) << line;
      }
    }
    EXPECT_EQ(targets.size(), 100001u);
    EXPECT_EQ(dashes, result.Remaining);
    // A complete sweep of these numbers leaves 97132 targets unreached; the stop left more.
    EXPECT_GT(result.Remaining, 97132);
  }
}

// Sets the stop flag at the first progress point that shows calls made, from whichever thread
// the engine reports on.
class StopAtProgress : public testing::Recorder {
 public:
  explicit StopAtProgress(std::atomic<bool>& stopped) : stopped_(stopped) {}
  void ShowProgress(std::int64_t count) override {
    Recorder::ShowProgress(count);
    if (count > 0) stopped_.store(true);
  }

 private:
  std::atomic<bool>& stopped_;
};

// "Tests" are the tests made: a stopped run counts the calls of the work it finished, more than
// none once some is finished and fewer than a complete run, on every searcher alike.
TEST(Differential, AStoppedRunCountsTheCallsOfItsFinishedWork) {
  struct Case {
    SearchPath path;
    std::vector<std::int32_t> numbers;
    const char* ops;
  };
  const Case cases[] = {
      {SearchPath::Plain, {1, 2, 3, 4, 5, 6, 7}, "+*-"},
      {SearchPath::Walking, {1, 2, 3, 4, 5, 6, 7, 8}, "+*-"},
      // Counted in closed form, and from the values of the numbers' subsets.
      {SearchPath::ExpressionTrees, {1, 2, 3, 4, 5, 6, 7}, "+*-"},
      {SearchPath::ExpressionTrees, {3, 7, 12, 5, 18, 9, 2}, "+*-/"},
      {SearchPath::ExpressionTrees, {2, 2, 3, 3, 4, 4, 6}, "+*-/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << PathName(c.path) << ", " << c.numbers.size() << " numbers, " << c.ops);
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    const SolveResult whole = RunSolve(problem, 100, {SearchPath::Automatic, 2}).result;
    std::atomic<bool> stopped{false};
    StopAtProgress window(stopped);
    RunMonitor monitor;
    const SolveResult result = Solve(problem, 100, window, stopped, {c.path, 2, &monitor});
    ASSERT_FALSE(window.progress.empty());
    EXPECT_GT(result.TestCount, 0);
    EXPECT_LT(result.TestCount, whole.TestCount);
    EXPECT_LT(result.LineCount, whole.LineCount);
    if (c.path != SearchPath::Plain) {
      EXPECT_EQ(monitor.Count.load(), result.TestCount);
    }
    EXPECT_EQ(result.LineCount, static_cast<std::int64_t>(window.lines.size()));
    for (const std::string& line : window.lines) {
      EXPECT_EQ(testing::CheckLine(line, c.numbers), std::nullopt) << line;
    }
  }
}

// The bar never goes back, and it is full only once the run is over: not while the lines are
// still sorted or handed over.
TEST(Differential, TheProgressBarIsFullOnlyAtTheEnd) {
  class Watch : public testing::Recorder {
   public:
    explicit Watch(const RunMonitor& monitor) : monitor_(monitor) {}
    void AddLine(std::string_view line) override {
      Recorder::AddLine(line);
      atHandOver = std::max(atHandOver, monitor_.Fraction.load());
    }
    void TakeLines(std::shared_ptr<const LineStore> store) override {
      atHandOver = std::max(atHandOver, monitor_.Fraction.load());
      Recorder::TakeLines(std::move(store));
    }
    double atHandOver = 0;

   private:
    const RunMonitor& monitor_;
  };
  struct Case {
    bool solving;
    SearchPath path;
    std::vector<std::int32_t> numbers;
    const char* ops;
  };
  const Case cases[] = {
      {true, SearchPath::Automatic, {3, 7, 12, 5, 18, 9, 2}, "+*-/"},
      {true, SearchPath::Walking, {3, 7, 12, 5, 18, 9, 2}, "+*-/"},
      {false, SearchPath::Automatic, {3, 7, 12, 5, 18, 9, 2}, "+*-/"},
      // Eight numbers: the sweep's bar counts its work a level below the subtrees, and a clock
      // moves it while they run.
      {false, SearchPath::Automatic, {10, 6, 8, 5, 8, 6, 5, 3}, "+*-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.solving ? "solving, " : "sweep, ") << PathName(c.path)
                                      << ", " << c.numbers.size() << " numbers");
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    RunMonitor monitor;
    Watch window(monitor);
    std::atomic<bool> stopped{false};
    std::atomic<bool> over{false};
    std::vector<double> seen;
    std::thread watch([&] {
      while (!over.load()) {
        seen.push_back(monitor.Fraction.load());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const RunOptions options{c.path, 2, &monitor};
    if (c.solving) {
      EXPECT_GT(Solve(problem, 100, window, stopped, options).LineCount, 0);
    } else {
      EXPECT_EQ(Sweep(problem, 0, 100000, window, stopped, options).LineCount, 100001);
    }
    over.store(true);
    watch.join();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(window.atHandOver, 1.0);
    EXPECT_DOUBLE_EQ(monitor.Fraction.load(), 1.0);
  }
}

TEST(Differential, LiveCountsReachTheFinalCounts) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6}, kDefaultOperations);
  RunMonitor monitor;
  testing::Recorder window;
  std::atomic<bool> stopped{false};
  const SolveResult solved =
      Solve(problem, 100, window, stopped, {SearchPath::Automatic, 2, &monitor});
  EXPECT_EQ(monitor.Count.load(), solved.TestCount);
  EXPECT_DOUBLE_EQ(monitor.Fraction.load(), 1.0);
  stopped = false;
  const SweepResult swept =
      Sweep(problem, 0, 5000, window, stopped, {SearchPath::Automatic, 2, &monitor});
  EXPECT_EQ(monitor.Count.load(), swept.Remaining);
  EXPECT_DOUBLE_EQ(monitor.Fraction.load(), 1.0);
}

}  // namespace
}  // namespace quintavel

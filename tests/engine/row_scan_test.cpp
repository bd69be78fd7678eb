// The row scans: known rows, and side by side against one step at a time, in every instruction
// set that the build compiled and this processor runs.
#include "scan/row_scan.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <climits>
#include <iterator>
#include <random>
#include <vector>

#include "rules.h"

namespace quintavel {
namespace {

// Any 32-bit number when wide, otherwise one from -spread to spread.
std::int32_t RandomNumber(std::mt19937& rng, bool wide, int spread) {
  if (wide) return static_cast<std::int32_t>(rng());
  return static_cast<std::int32_t>(rng() % static_cast<unsigned>(2 * spread + 1)) - spread;
}

// Calls check(scans) with the scans of every instruction set that the build compiled and this
// processor runs, each picked by Highway's dispatch as the searchers pick theirs. Fails when the
// dispatch does not reach one of them: it would go untested.
template <class Check>
void ForEachInstructionSet(Check&& check) {
  const std::int64_t targets = hwy::SupportedTargets() & CompiledRowScanTargets();
  ASSERT_NE(targets, 0);
  struct Restore {
    Restore() = default;
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { hwy::SetSupportedTargetsForTest(0); }
  } restore;
  for (std::int64_t rest = targets; rest != 0; rest &= rest - 1) {
    const std::int64_t target = rest & -rest;
    hwy::SetSupportedTargetsForTest(target);
    const RowScans scans = DispatchedRowScans();
    ASSERT_EQ(scans.target, target) << hwy::TargetName(target) << " was never run";
    SCOPED_TRACE(scans.name);
    check(scans);
  }
}

TEST(RowScans, SearchersUseTheWidestInstructionSet) {
  const std::int64_t compiled = CompiledRowScanTargets();
#if defined(__x86_64__)
  // Every x86-64 processor since 2008 has SSE4, and many AVX2 or AVX-512: a build without them
  // would leave most processors with narrower scans than they run.
  for (const std::int64_t wanted : {HWY_SSE4, HWY_AVX2, HWY_AVX3}) {
    EXPECT_NE(compiled & wanted, 0) << hwy::TargetName(wanted) << " not compiled";
  }
#endif
  const std::int64_t here = hwy::SupportedTargets() & compiled;
  ASSERT_NE(here, 0);
  // Highway's targets: the lower the bit, the wider the lanes.
  EXPECT_STREQ(WideScanName(), hwy::TargetName(here & -here));
  EXPECT_EQ(HasWideScan(), ((here & -here) & (HWY_EMU128 | HWY_SCALAR)) == 0);
}

void ExpectSame(Level3Scan scan, const std::int32_t* row, std::int32_t target, unsigned ops) {
  int plainSteps = -1;
  const bool plainMeets = ScanLevel3Plain(row, target, ops, plainSteps);
  int steps = -1;
  const bool meets = scan(row, target, ops, steps);
  EXPECT_EQ(meets, plainMeets) << row[1] << " " << row[2] << " " << row[3] << " target " << target
                               << " operations " << ops;
  EXPECT_EQ(steps, plainSteps) << row[1] << " " << row[2] << " " << row[3] << " operations " << ops;
}

TEST(ScanLevel3, KnownRows) {
  struct Case {
    std::int32_t row[4];
    unsigned ops;
    std::int32_t target;
    bool meets;
    int steps;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 1, 6, true, 3},  // (1 + 2) + 3
      {{0, 1, 2, 3}, 1, 7, false, 3},
      {{0, 8, 4, 2}, 8, 1, true, 3},           // 8 / 4 / 2; 8 / 2, 4 / 2 exact too
      {{0, 7, 2, 3}, 8, 1, false, 0},          // no quotient is exact
      {{0, 65536, 65536, 1}, 2, 0, false, 2},  // 65536 * 65536 overflows
      {{0, 5, 5, 3}, 4, -3, true, 6},          // (5 - 5) - 3
  };
  const auto expectCases = [&](Level3Scan scan) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.row[1] << " " << c.row[2] << " " << c.row[3]
                                        << ", operations " << c.ops << ", target " << c.target);
      int steps = -1;
      EXPECT_EQ(scan(c.row, c.target, c.ops, steps), c.meets);
      EXPECT_EQ(steps, c.steps);
    }
  };
  expectCases(&ScanLevel3Plain);
  expectCases(&ScanLevel3);
  ForEachInstructionSet([&](const RowScans& scans) { expectCases(scans.level3); });
}

TEST(ScanLevel3, AgreesWithTheStepsOneByOne) {
  // Rows at the edges of the arithmetic: overflowing sums and products, INT32_MIN / -1,
  // zeros, products just beyond what a double holds exactly, quotients a hair from whole.
  const std::int32_t edges[][4] = {
      {0, INT32_MIN, -1, 1},
      {0, INT32_MAX, 1, 1},
      {0, INT32_MAX, -1, 2},
      {0, 65536, 32768, 2},
      {0, 46341, 46341, 1},
      {0, 0, 0, 0},
      {0, 3, 0, 7},
      {0, 94906267, 94906265, 3},
      {0, INT32_MIN, INT32_MIN, 2},
      {0, 2147483646, 1073741823, 2},
      {0, -7, 7, -1},
      {0, 1, 3, 3},
  };
  ForEachInstructionSet([&](const RowScans& scans) {
    for (const auto& row : edges) {
      for (const std::int32_t target : {0, 1, -1, 2, 6, 7, INT32_MAX, INT32_MIN, 1073741823}) {
        for (unsigned ops = 1; ops < 16; ++ops) ExpectSame(scans.level3, row, target, ops);
      }
    }
    // Many small rows, where hits are common, and a few wide ones.
    std::mt19937 rng(11);
    for (int k = 0; k < 200000 && !HasFailure(); ++k) {
      const bool wide = k % 10 == 0;
      auto number = [&] { return RandomNumber(rng, wide, 20); };
      const std::int32_t row[4] = {0, number(), number(), number()};
      ExpectSame(scans.level3, row, number(), 1 + rng() % 15);
    }
  });
}

// A row of level 4 side by side against one step at a time: rows of small numbers, where hits
// are common, rows at the edges of the arithmetic, and targets that a step sequence makes.
TEST(ScanLevel4, AgreesWithTheStepsOneByOne) {
  ForEachInstructionSet([&](const RowScans& scans) {
    std::mt19937 rng(13);
    const std::int32_t edges[] = {0, 1, -1, 2, INT32_MAX, INT32_MIN, 46341, 65536, 94906267};
    for (int k = 0; k < 60000 && !HasFailure(); ++k) {
      auto number = [&] {
        if (k % 5 == 0) return edges[rng() % std::size(edges)];
        return RandomNumber(rng, k % 7 == 0, 12);
      };
      const std::int32_t row[5] = {0, number(), number(), number(), number()};
      const unsigned ops = 1 + rng() % 15;
      std::int32_t target = number();
      if (k % 2 == 0) {  // the value of a random step sequence, when none is skipped
        std::int32_t a = 0;
        std::int32_t b = 0;
        if (ApplyOperator("+*-/"[rng() % 4], row[1], row[2], a) &&
            ApplyOperator("+*-/"[rng() % 4], row[3], row[4], b)) {
          ApplyOperator("+*-/"[rng() % 4], a, b, target);
        }
      }
      std::int64_t plainSteps = -1;
      const bool plainMeets = ScanLevel4Plain(row, target, ops, plainSteps);
      std::int64_t steps = -1;
      const bool meets = scans.level4(row, target, ops, steps);
      EXPECT_EQ(meets, plainMeets) << row[1] << " " << row[2] << " " << row[3] << " " << row[4]
                                   << " target " << target << " operations " << ops;
      EXPECT_EQ(steps, plainSteps)
          << row[1] << " " << row[2] << " " << row[3] << " " << row[4] << " operations " << ops;
    }
  });
}

// Whether some step below the row makes a target in [low, low + width) whose mark is 0, one
// step at a time in wide arithmetic; overflowing steps are skipped as in the search.
bool AnyNewOneByOne(const std::int32_t* row, unsigned ops, std::int32_t low,
                    const std::vector<std::uint8_t>& marks) {
  auto isNew = [&](std::int64_t value) {
    const std::int64_t offset = value - low;
    return offset >= 0 && offset < static_cast<std::int64_t>(marks.size()) && marks[offset] == 0;
  };
  bool any = false;
  for (const char op : {'+', '*', '-'}) {
    const unsigned bit = op == '+' ? 1 : op == '*' ? 2 : 4;
    if ((ops & bit) == 0) continue;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) {
        if (j == i || (op != '-' && j < i)) continue;
        std::int32_t value;
        if (!ApplyOperator(op, row[i], row[j], value)) continue;
        const std::int64_t r = value;
        const std::int64_t o = row[6 - i - j];
        any = any || ((ops & 1) != 0 && isNew(r + o)) || ((ops & 2) != 0 && isNew(r * o)) ||
              ((ops & 4) != 0 && (isNew(r - o) || isNew(o - r)));
      }
    }
  }
  return any;
}

// The sweep's first look may only err towards walking a row: it must never miss a target
// without a line, and on rows whose steps all fit in 32 bits it answers exactly.
TEST(AnyNewBelowLevel3, NeverMissesATargetWithoutALine) {
  ForEachInstructionSet([&](const RowScans& scans) {
    std::mt19937 rng(5);
    for (int k = 0; k < 100000 && !HasFailure(); ++k) {
      const bool wide = k % 10 == 0;
      auto number = [&] { return RandomNumber(rng, wide, 30); };
      const std::int32_t row[4] = {0, number(), number(), number()};
      const unsigned ops = 1 + rng() % 7;
      // A range around zero with about a third of its targets marked; a wide row's range is
      // placed on one of its values now and then, so that the far ends get checked as well.
      std::int32_t low = static_cast<std::int32_t>(rng() % 200) - 100;
      if (wide && k % 20 == 0) low = row[1 + rng() % 3] - static_cast<std::int32_t>(rng() % 4);
      std::vector<std::uint8_t> marks(1 + rng() % 300);
      for (auto& mark : marks) mark = rng() % 3 == 0 ? 1 : 0;
      const bool expected = AnyNewOneByOne(row, ops, low, marks);
      marks.resize(marks.size() + 3, 0);  // the lanes read four bytes at a time
      const bool answer =
          scans.anyNew(row, ops, low, static_cast<std::uint32_t>(marks.size() - 3), marks.data());
      if (expected) {
        EXPECT_TRUE(answer) << row[1] << " " << row[2] << " " << row[3] << " ops " << ops;
      } else if (!wide) {
        EXPECT_FALSE(answer) << row[1] << " " << row[2] << " " << row[3] << " ops " << ops;
      }
    }
  });
}

// The solving search's first look, likewise: never false when a step meets the target, and
// exact on rows whose steps all fit in 32 bits.
TEST(MayMeetBelowLevel3, NeverMissesAStepThatMeetsTheTarget) {
  ForEachInstructionSet([&](const RowScans& scans) {
    std::mt19937 rng(9);
    for (int k = 0; k < 100000 && !HasFailure(); ++k) {
      const bool wide = k % 10 == 0;
      auto number = [&] { return RandomNumber(rng, wide, 30); };
      const std::int32_t row[4] = {0, number(), number(), number()};
      const unsigned ops = 1 + rng() % 7;
      // Now and then a target that some step of the row makes, so that meeting rows are common.
      std::int32_t target = number();
      if (k % 3 == 0) {
        std::int32_t value;
        const int i = 1 + static_cast<int>(rng() % 3);
        const int j = i % 3 + 1;
        if (ApplyOperator("+*-"[rng() % 3], row[i], row[j], value)) {
          ApplyOperator("+*-"[rng() % 3], value, row[6 - i - j], target);
        }
      }
      int steps = 0;
      const bool expected = ScanLevel3Plain(row, target, ops, steps);
      const bool answer = scans.mayMeet(row, ops, target);
      if (expected) {
        EXPECT_TRUE(answer) << row[1] << " " << row[2] << " " << row[3] << " target " << target
                            << " ops " << ops;
      } else if (!wide) {
        EXPECT_FALSE(answer) << row[1] << " " << row[2] << " " << row[3] << " target " << target
                             << " ops " << ops;
      }
    }
  });
}

}  // namespace
}  // namespace quintavel

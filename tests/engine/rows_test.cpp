/*
 * Checks how RowTransition builds the next, one shorter row from numbers that start at slot 1. The
 * result goes to slot i, the last number fills slot j, and slots beyond the shorter row keep what
 * they held.
 */
#include "rows.h"

#include <gtest/gtest.h>

namespace quintavel {
namespace {

NumberRow Row(std::initializer_list<std::int32_t> slots) {
  NumberRow row;
  int k = 1;
  for (std::int32_t v : slots) row.Slot[k++] = v;
  return row;
}

TEST(RowTransition, MovesTheLastNumberIntoTheRightOperandsSlot) {
  struct Case {
    int i, j;
    std::array<std::int32_t, 3> expected;  // slots 1..3 of the next row, r = 100
  };
  // In pair (4, 1) the left operand is itself the last number, so the result lands in slot 1 and
  // not in slot 4, which lies outside the next row.
  const Case cases[] = {
      {1, 3, {100, 3, 2}},
      {2, 4, {7, 100, 9}},
      {3, 2, {7, 2, 100}},
      {4, 1, {100, 3, 9}},
  };
  const NumberRow from = Row({7, 3, 9, 2, 11, 12, 13, 14, 15});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pair (" << c.i << ", " << c.j << ")");
    NumberRow to;
    RowTransition(from, to, 4, c.i, c.j, 100);
    EXPECT_EQ(to.Slot[1], c.expected[0]);
    EXPECT_EQ(to.Slot[2], c.expected[1]);
    EXPECT_EQ(to.Slot[3], c.expected[2]);
    // Leftovers are carried along untouched: slot 4 keeps its old number.
    EXPECT_EQ(to.Slot[4], 2);
    EXPECT_EQ(to.Slot[9], 15);
  }
}

TEST(RowTransition, EqualNumbersInDifferentSlotsAreDistinct) {
  const NumberRow from = Row({5, 5, 3});
  NumberRow to;
  RowTransition(from, to, 3, 1, 2, 0);
  EXPECT_EQ(to.Slot[1], 0);
  EXPECT_EQ(to.Slot[2], 3);
  RowTransition(from, to, 3, 2, 1, 0);
  EXPECT_EQ(to.Slot[1], 3);
  EXPECT_EQ(to.Slot[2], 0);
}

}  // namespace
}  // namespace quintavel

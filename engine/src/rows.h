// Rows of numbers in play per level, the steps on the current path, and the row transition.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "quintavel/engine.h"

namespace quintavel {

inline constexpr int kSlots = 9;

// Slots 1..9 (index 0 unused). In the row of level a, slots 1..a hold the numbers in play;
// the others are leftovers that are copied along and never read.
struct NumberRow {
  std::array<std::int32_t, kSlots + 1> Slot{};
};

// Indexed by level 1..9: the step taken when that many numbers were in play.
struct StepRecord {
  std::array<char, kSlots + 1> Operator{};
  std::array<std::int32_t, kSlots + 1> Left{};
  std::array<std::int32_t, kSlots + 1> Right{};

  void Write(int level, char op, std::int32_t left, std::int32_t right) {
    Operator[level] = op;
    Left[level] = left;
    Right[level] = right;
  }
};

// Sorts a row's numbers in ascending order: an insertion sort, as there are at most nine.
inline void SortNumbers(std::int32_t* first, int count) {
  for (int k = 1; k < count; ++k) {
    const std::int32_t value = first[k];
    int at = k;
    for (; at > 0 && first[at - 1] > value; --at) first[at] = first[at - 1];
    first[at] = value;
  }
}

// Builds the row of level a-1 from the row of level a after combining slots i and j into r.
// The value takes the left operand's slot unless that is slot a; the last number in play moves
// into the freed slot of the right operand when neither operand stood in slot a.
inline void RowTransition(const NumberRow& from, NumberRow& to, int a, int i, int j,
                          std::int32_t r) {
  to = from;
  if (i < a) {
    to.Slot[i] = r;
    if (j < a) to.Slot[j] = from.Slot[a];
  } else {
    to.Slot[j] = r;
  }
}

}  // namespace quintavel

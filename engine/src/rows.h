// Rows of numbers in play per level, the steps on the current path, and the row transition.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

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
inline void PlaceStep(const std::int32_t* from, std::int32_t* to, int a, int i, int j,
                      std::int32_t r) {
  if (i < a) {
    to[i] = r;
    if (j < a) to[j] = from[a];
  } else {
    to[j] = r;
  }
}

inline void RowTransition(const NumberRow& from, NumberRow& to, int a, int i, int j,
                          std::int32_t r) {
  to = from;
  PlaceStep(from.Slot.data(), to.Slot.data(), a, i, j, r);
}

// The same on bare slots 0..a, for the fast searchers: only the slots in play are copied.
inline void RowTransition(const std::int32_t* from, std::int32_t* to, int a, int i, int j,
                          std::int32_t r) {
  std::memcpy(to, from, sizeof(std::int32_t) * static_cast<std::size_t>(a + 1));
  PlaceStep(from, to, a, i, j, r);
}

}  // namespace quintavel

// One step of the puzzle in signed 32-bit arithmetic.
//
// A step whose exact value does not fit in 32 bits is skipped like an inexact division, so every
// value the search carries on is the true value of its expression and nothing wraps.
#pragma once

#include <cstdint>
#include <limits>

namespace quintavel {

enum class Op : char { Add = '+', Mul = '*', Sub = '-', Div = '/' };

// r = x op y; false when the pair is skipped (overflow, zero divisor, inexact quotient).
template <Op op>
inline bool Apply(std::int32_t x, std::int32_t y, std::int32_t& r) {
  if constexpr (op == Op::Add) {
    return !__builtin_add_overflow(x, y, &r);
  } else if constexpr (op == Op::Mul) {
    return !__builtin_mul_overflow(x, y, &r);
  } else if constexpr (op == Op::Sub) {
    return !__builtin_sub_overflow(x, y, &r);
  } else {
    if (y == 0) return false;
    if (y == -1) {  // the one quotient without a 32-bit value: INT32_MIN / -1
      if (x == std::numeric_limits<std::int32_t>::min()) return false;
      r = -x;
      return true;
    }
    if (x % y != 0) return false;
    r = x / y;
    return true;
  }
}

inline bool ApplyOperator(char op, std::int32_t x, std::int32_t y, std::int32_t& r) {
  switch (op) {
    case '+':
      return Apply<Op::Add>(x, y, r);
    case '*':
      return Apply<Op::Mul>(x, y, r);
    case '-':
      return Apply<Op::Sub>(x, y, r);
    default:
      return Apply<Op::Div>(x, y, r);
  }
}

}  // namespace quintavel

// The rules of the puzzle, in one place for every searcher: one step in signed 32-bit
// arithmetic, the operations as bits, the order in which the searchers take their steps, the
// check of the last step, and the call counts that follow from them.
//
// A step whose exact value does not fit in 32 bits is skipped like an inexact division, so every
// value the search carries on is the true value of its expression and nothing wraps.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "quintavel/engine.h"

namespace quintavel {

enum class Op : char { Add = '+', Mul = '*', Sub = '-', Div = '/' };

// The one quotient of 32-bit numbers without a 32-bit value: INT32_MIN / -1 is 2^31.
inline constexpr bool QuotientOverflows(std::int32_t x, std::int32_t y) {
  return x == std::numeric_limits<std::int32_t>::min() && y == -1;
}

// Numbers smaller than this in size make no sum, difference or product beyond 32 bits
// (46340^2 < 2^31 - 1 < 46341^2): no step on two of them is skipped but a quotient.
inline constexpr std::int32_t kNoOverflowBelow = 46341;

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
    if (y == 0 || QuotientOverflows(x, y)) return false;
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

constexpr unsigned kAdd = 1;
constexpr unsigned kMul = 2;
constexpr unsigned kSub = 4;
constexpr unsigned kDiv = 8;

inline unsigned MaskOf(const OperationSet& o) {
  return (o.Addition ? kAdd : 0) | (o.Multiplication ? kMul : 0) | (o.Subtraction ? kSub : 0) |
         (o.Division ? kDiv : 0);
}

// Calls f(i, j, r) for every pair of the searcher's order whose step is not skipped; stops
// early when f returns false.
template <Op op, class F>
inline bool ForEachPair(const std::int32_t* row, int a, F&& f) {
  if constexpr (op == Op::Add || op == Op::Mul) {
    for (int i = 1; i < a; ++i) {
      for (int j = i + 1; j <= a; ++j) {
        std::int32_t r;
        if (Apply<op>(row[i], row[j], r) && !f(i, j, r)) return false;
      }
    }
  } else {
    for (int i = 1; i <= a; ++i) {
      for (int j = 1; j <= a; ++j) {
        if (j == i) continue;
        std::int32_t r;
        if (Apply<op>(row[i], row[j], r) && !f(i, j, r)) return false;
      }
    }
  }
  return true;
}

// Below the top level the searchers run in the order addition, multiplication, subtraction,
// division.
template <unsigned kOps, class F>
inline void ForEachStep(const std::int32_t* row, int a, F&& f) {
  bool go = true;
  if constexpr ((kOps & kAdd) != 0) {
    go = ForEachPair<Op::Add>(
        row, a, [&](int i, int j, std::int32_t r) __attribute__((always_inline)) {
          return f('+', i, j, r);
        });
  }
  if constexpr ((kOps & kMul) != 0) {
    if (go) {
      go = ForEachPair<Op::Mul>(
          row, a, [&](int i, int j, std::int32_t r) __attribute__((always_inline)) {
            return f('*', i, j, r);
          });
    }
  }
  if constexpr ((kOps & kSub) != 0) {
    if (go) {
      go = ForEachPair<Op::Sub>(
          row, a, [&](int i, int j, std::int32_t r) __attribute__((always_inline)) {
            return f('-', i, j, r);
          });
    }
  }
  if constexpr ((kOps & kDiv) != 0) {
    if (go) {
      ForEachPair<Op::Div>(
          row, a, [&](int i, int j, std::int32_t r) __attribute__((always_inline)) {
            return f('/', i, j, r);
          });
    }
  }
}

// How a line is written: the operands of a sum or product stand smaller first, the others in
// the order of the step; no operand of a sum or product is ever larger than its partner.
inline constexpr bool Commutes(char op) {
  return op == '+' || op == '*';
}

// Whether a step `op` (one of + - * /) stands in parentheses inside a larger expression: sums
// and differences always, a product or quotient only right after "/ " (as the divisor of a
// division, where the usual precedence would read it otherwise). The whole expression never does.
inline constexpr bool Enclosed(char op, bool afterSlash) {
  return op == '+' || op == '-' || afterSlash;
}

// The top level runs its searchers in the order addition, subtraction, multiplication,
// division; the levels below in the order of ForEachStep.
inline constexpr std::pair<unsigned, char> kTopOrder[] = {
    {kAdd, '+'}, {kSub, '-'}, {kMul, '*'}, {kDiv, '/'}};
inline constexpr std::pair<unsigned, char> kBelowOrder[] = {
    {kAdd, '+'}, {kMul, '*'}, {kSub, '-'}, {kDiv, '/'}};

// Calls f(op, left, right, value) for every step on the last two numbers x and y, in the
// searchers' order, with its exact value in 64 bits; not for a zero divisor or an inexact
// quotient. A value beyond 32 bits is that of a skipped step: callers compare it only with
// 32-bit targets, which it never meets.
template <unsigned kOps, class F>
__attribute__((always_inline)) inline void ForEachLastStep(std::int32_t x, std::int32_t y, F&& f) {
  if constexpr ((kOps & kAdd) != 0) f('+', x, y, std::int64_t{x} + y);
  if constexpr ((kOps & kMul) != 0) f('*', x, y, std::int64_t{x} * y);
  if constexpr ((kOps & kSub) != 0) {
    f('-', x, y, std::int64_t{x} - y);
    f('-', y, x, std::int64_t{y} - x);
  }
  if constexpr ((kOps & kDiv) != 0) {
    if (y != 0 && std::int64_t{x} % y == 0) f('/', x, y, std::int64_t{x} / y);
    if (x != 0 && std::int64_t{y} % x == 0) f('/', y, x, std::int64_t{y} / x);
  }
}

// Calls hit(op, left, right) for every step on the last two numbers x and y whose value is the
// target t, in the searchers' order: the steps of ForEachLastStep that meet t. It keeps its own
// copy of them for the solving searchers' innermost loop: with one target, a quotient x / y = t
// is tested as t * y == x, without a division.
template <unsigned kOps, class Hit>
__attribute__((always_inline)) inline void ForEachLastStepMeeting(std::int32_t x, std::int32_t y,
                                                                  std::int64_t t, Hit&& hit) {
  if constexpr ((kOps & kAdd) != 0) {
    if (std::int64_t{x} + y == t) hit('+', x, y);
  }
  if constexpr ((kOps & kMul) != 0) {
    if (std::int64_t{x} * y == t) hit('*', x, y);
  }
  if constexpr ((kOps & kSub) != 0) {
    if (std::int64_t{x} - y == t) hit('-', x, y);
    if (std::int64_t{y} - x == t) hit('-', y, x);
  }
  if constexpr ((kOps & kDiv) != 0) {
    if (y != 0 && t * y == x) hit('/', x, y);
    if (x != 0 && t * x == y) hit('/', y, x);
  }
}

// Whether a value fits in 32 bits, as every value the search carries on must.
inline constexpr bool Fits32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

// n choose k: the ways to interleave the k steps of one part with the n - k of another.
inline constexpr std::int64_t Binomial(int n, int k) {
  std::int64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Steps from a row of level a, when none is skipped.
inline std::int64_t FullSteps(unsigned ops, int a) {
  const std::int64_t pairs = a * (a - 1) / 2;
  return pairs * (((ops & kAdd) ? 1 : 0) + ((ops & kMul) ? 1 : 0)) +
         2 * pairs * (((ops & kSub) ? 1 : 0) + ((ops & kDiv) ? 1 : 0));
}

// Calls of all enabled searchers on a row of level a, when no step is skipped.
inline std::int64_t FullCalls(unsigned ops, int a) {
  const std::int64_t k = std::popcount(ops);
  if (a == 2) return k;
  return k + FullSteps(ops, a) * FullCalls(ops, a - 1);
}

// Whatever some numbers make has a size of at most the product of max(|x|, 2) over them (an
// induction over the steps: for sizes of at least 2, a sum, difference, product or quotient is
// at most the product of its operands' sizes). True when that product stays below the
// target's size: nothing they make meets the target, and no step on them can overflow.
inline bool OutOfReach(const std::int32_t* numbers, int count, std::int64_t targetSize) {
  std::int64_t bound = 1;
  for (int k = 0; k < count; ++k) {
    bound *= std::max<std::int64_t>(2, std::abs(std::int64_t{numbers[k]}));  // at most 2^62
    if (bound >= targetSize) return false;
  }
  return true;
}

// Whether no step on these numbers, nor on what they make, can pass 32 bits: every value they
// make is at most the product of their sizes, each taken as at least 2.
inline bool NoStepOverflows(const std::int32_t* numbers, int count) {
  return OutOfReach(numbers, count, std::int64_t{INT32_MAX} + 1);
}

}  // namespace quintavel

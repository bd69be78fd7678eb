// What both fast searches share: the operations as bits, the searchers' steps in their order,
// closed-form call counts, and running work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "arithmetic.h"
#include "level3_scan.h"
#include "quintavel/engine.h"

namespace quintavel {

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

// Calls hit(op, left, right) for every step on the last two numbers x and y whose value is the
// target t, in the searchers' order.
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

// The solving search below a row of three numbers (slots 1..3), when a quick look shows that no
// step sequence there meets the target: the calls it makes; -1 when the row must be walked.
// `wide`: the processor checks steps side by side (HasWideScan).
template <unsigned kOps>
std::int64_t CallsBelowQuietThree(const std::int32_t* row, std::int32_t target, bool wide) {
  constexpr std::int64_t kCalls = std::popcount(kOps);
  if constexpr ((kOps & kDiv) == 0) {
    const auto small = [](std::int32_t x) { return x > -46341 && x < 46341; };
    // Numbers below 46341 in size make no step overflow, so none is skipped.
    if (OutOfReach(row + 1, 3, std::abs(std::int64_t{target})) ||
        (wide && small(row[1]) && small(row[2]) && small(row[3]) &&
         !MayMeetBelowLevel3(row, kOps, target))) {
      return kCalls * (1 + FullSteps(kOps, 3));
    }
  } else {
    // With division most rows meet nothing, and their steps cost the most one by one.
    int steps = 0;
    if (wide && !ScanLevel3(row, target, kOps, steps)) return kCalls * (1 + steps);
  }
  return -1;
}

// Workers for a run of `numberCount` numbers.
inline int WorkerCount(const RunOptions& options, int numberCount) {
  if (numberCount <= 5) return 1;  // a few milliseconds: not worth a thread
  int n =
      options.Threads > 0 ? options.Threads : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 256);
}

// Runs `work(index)` on `count` workers, the calling thread being the first. A worker that runs
// out of memory ends the run the way a stop by hand does and sets `outOfMemory`: what was found
// stays. Any other failure is rethrown once all have ended. When the system gives no more
// threads, the run goes on with those it has; `missing(index)` is called for each worker that
// did not start (workers that wait for each other count one less).
template <class Work>
void RunWorkers(int count, std::atomic<bool>& abort, std::atomic<bool>& outOfMemory, Work&& work,
                const std::function<void(int)>& missing = nullptr) {
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto guarded = [&](int index) {
    try {
      work(index);
    } catch (const std::bad_alloc&) {
      outOfMemory.store(true);
      abort.store(true);
    } catch (...) {
      abort.store(true);
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(std::max(count - 1, 0)));
  for (int k = 1; k < count; ++k) {
    try {
      threads.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      // Fewer workers take the same work.
      for (int m = k; m < count; ++m) {
        if (missing) missing(m);
      }
      break;
    }
  }
  guarded(0);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Instantiates `Body<kOps>` for the run's operations.
template <template <unsigned> class Body, class... Args>
void Dispatch(unsigned ops, Args&&... args) {
  // clang-format off
  switch (ops) {
#define QUINTAVEL_CASE(m) \
    case m: Body<m>::Run(std::forward<Args>(args)...); break;
    QUINTAVEL_CASE(1) QUINTAVEL_CASE(2) QUINTAVEL_CASE(3) QUINTAVEL_CASE(4) QUINTAVEL_CASE(5)
    QUINTAVEL_CASE(6) QUINTAVEL_CASE(7) QUINTAVEL_CASE(8) QUINTAVEL_CASE(9) QUINTAVEL_CASE(10)
    QUINTAVEL_CASE(11) QUINTAVEL_CASE(12) QUINTAVEL_CASE(13) QUINTAVEL_CASE(14) QUINTAVEL_CASE(15)
#undef QUINTAVEL_CASE
    default: break;
  }
  // clang-format on
}

}  // namespace quintavel

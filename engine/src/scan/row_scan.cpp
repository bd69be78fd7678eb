// The row scans, written once over Highway's portable lanes and compiled for every instruction
// set it offers here (SSSE3, SSE4, AVX2 and AVX-512 on x86-64, NEON on ARM, and everywhere its
// plain fallback, which emulates the lanes); the widest that the processor runs is picked once,
// at the first scan.
//
// This file is read once per instruction set by hwy/foreach_target.h: everything outside
// HWY_NAMESPACE stands between the HWY_ONCE guards.

// Scalable vectors (SVE, RISC-V V) cannot be kept in structs and arrays, as the lanes of a row
// of level 4 are below; ARM processors get NEON instead.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "scan/row_scan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// (the line above must come before hwy/highway.h)
#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "rules.h"
#include "scan/row_scan.h"

HWY_BEFORE_NAMESPACE();
namespace quintavel {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Doubles, up to eight lanes: every 32-bit number is a double exactly, and so is every sum or
// difference of two; a product is exact up to 2^53 and otherwise far outside the 32-bit range,
// so comparing it with a 32-bit value, or testing it for the 32-bit range, is exact too.
//
// A row's steps take six lanes at a time; where a vector has fewer (AVX2 four, SSE4 and NEON
// two) the six are taken a vector at a time, every lane on its own.
using Doubles = hn::CappedTag<double, 8>;
using DV = hn::Vec<Doubles>;
using DM = hn::Mask<Doubles>;
constexpr std::size_t kSix = 6;

// 32-bit numbers that wrap around, up to sixteen lanes, of which twelve are used.
using Ints = hn::CappedTag<std::int32_t, 16>;
constexpr std::size_t kTwelve = 12;

HWY_INLINE DM NoLanes() {
  return hn::FirstN(Doubles(), 0);
}

// Whether the lanes of r lie in the 32-bit range.
HWY_INLINE DM Fits(DV r) {
  const Doubles d;
  return hn::And(r >= hn::Set(d, -2147483648.0), r <= hn::Set(d, 2147483647.0));
}

// The level-2 checks of the two numbers r and o left after a level-3 step.
HWY_INLINE DM Meets(DV r, DV o, DV t, unsigned ops) {
  const DV zero = hn::Zero(Doubles());
  DM m = NoLanes();
  if ((ops & kAdd) != 0) m = hn::Or(m, r + o == t);
  if ((ops & kMul) != 0) m = hn::Or(m, r * o == t);
  if ((ops & kSub) != 0) m = hn::Or(m, hn::Or(r - o == t, o - r == t));
  if ((ops & kDiv) != 0) {
    m = hn::Or(m, hn::Or(hn::And(o != zero, t * o == r), hn::And(r != zero, t * r == o)));
  }
  return m;
}

// A row's numbers, from which the lanes of the steps are picked: `numbers` holds them in its
// first entries (16 entries, the rest zero), and a table of lanes gives the index of a number
// for each lane. Where a vector holds four lanes or more, they are picked by one permutation;
// otherwise one number at a time.
template <class D>
class Numbers {
 public:
  using T = hn::TFromD<D>;
  HWY_INLINE explicit Numbers(const T* numbers)
      : numbers_(numbers), vector_(hn::LoadU(D(), numbers)) {}
  // Three numbers, in lanes 0..2 of a vector made in registers: loaded from `numbers` just
  // after they were stored there, a vector would wait for the stores to reach the cache.
  HWY_INLINE Numbers(const T* numbers, T a, T b, T c)
      : numbers_(numbers), vector_(Three(a, b, c)) {}

  // Lanes start, start + 1, ... of `table`, which has an entry for each of 16 lanes.
  template <typename TI>
  HWY_INLINE hn::Vec<D> Pick(const TI* table, std::size_t start) const {
    const D d;
    if (hn::Lanes(d) >= 4) {
      return hn::TableLookupLanes(vector_, hn::SetTableIndices(d, table + start));
    }
    alignas(64) T lanes[16] = {};
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) lanes[i] = numbers_[table[start + i]];
    return hn::Load(d, lanes);
  }

 private:
  static HWY_INLINE hn::Vec<D> Three(T a, T b, T c) {
    const D d;
    const hn::Vec<D> lane = hn::Iota(d, 0);
    const hn::Vec<D> ab = hn::IfThenElse(lane == hn::Set(d, T{1}), hn::Set(d, b), hn::Set(d, a));
    return hn::IfThenElse(lane == hn::Set(d, T{2}), hn::Set(d, c), ab);
  }

  const T* numbers_;
  hn::Vec<D> vector_;
};

bool ScanLevel3Lanes(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps) {
  const Doubles d;
  const std::size_t n = hn::Lanes(d);
  const double numbers[16] = {static_cast<double>(row[1]), static_cast<double>(row[2]),
                              static_cast<double>(row[3])};
  const Numbers<Doubles> pick(numbers, numbers[0], numbers[1], numbers[2]);
  const DV t = hn::Set(d, static_cast<double>(target));
  const DV zero = hn::Zero(d);
  DM meets = NoLanes();
  std::size_t count = 0;
  // Sums in lanes 0..2, products in lanes 3..5, over the pairs (1,2), (1,3), (2,3); o is the
  // number that was not an operand (numbers[0] is slot 1).
  static constexpr std::int64_t kSumX[16] = {0, 0, 1, 0, 0, 1};
  static constexpr std::int64_t kSumY[16] = {1, 2, 2, 1, 2, 2};
  static constexpr std::int64_t kSumO[16] = {2, 1, 0, 2, 1, 0};
  // Differences and quotients over the ordered pairs (1,2), (1,3), (2,1), (2,3), (3,1), (3,2).
  static constexpr std::int64_t kX[16] = {0, 0, 1, 1, 2, 2};
  static constexpr std::int64_t kY[16] = {1, 2, 0, 2, 0, 1};
  static constexpr std::int64_t kO[16] = {2, 1, 2, 0, 1, 0};
  for (std::size_t start = 0; start < kSix; start += n) {
    const DM lanes = hn::FirstN(d, kSix - start);
    if ((ops & (kAdd | kMul)) != 0) {
      const DV index = hn::Iota(d, static_cast<double>(start));
      const DM sums = index < hn::Set(d, 3.0);
      DM made = NoLanes();
      if ((ops & kAdd) != 0) made = sums;
      if ((ops & kMul) != 0) made = hn::Or(made, hn::AndNot(sums, lanes));
      const DV a = pick.Pick(kSumX, start);
      const DV b = pick.Pick(kSumY, start);
      const DV r = hn::IfThenElse(sums, a + b, a * b);
      const DM ok = hn::And(made, Fits(r));
      meets = hn::Or(meets, hn::And(ok, Meets(r, pick.Pick(kSumO, start), t, ops)));
      count += hn::CountTrue(d, ok);
    }
    const DV a = pick.Pick(kX, start);
    const DV b = pick.Pick(kY, start);
    const DV beside = pick.Pick(kO, start);
    if ((ops & kSub) != 0) {
      const DV r = a - b;
      const DM ok = hn::And(lanes, Fits(r));
      meets = hn::Or(meets, hn::And(ok, Meets(r, beside, t, ops)));
      count += hn::CountTrue(d, ok);
    }
    if ((ops & kDiv) != 0) {
      // The quotient of two 32-bit numbers, rounded to a double, is a whole number only when
      // the division is exact: otherwise it lies at least 1/|y| from every whole number, far
      // more than the rounding moves it.
      const DM divisor = hn::And(lanes, b != zero);
      const DV r = a / hn::IfThenElse(divisor, b, hn::Set(d, 1.0));
      const DM ok = hn::And(hn::And(divisor, hn::Trunc(r) == r), Fits(r));
      meets = hn::Or(meets, hn::And(ok, Meets(r, beside, t, ops)));
      count += hn::CountTrue(d, ok);
    }
  }
  steps = static_cast<int>(count);
  return !hn::AllFalse(d, meets);
}

// A row of level 4 in the same lanes: its steps side by side (lanes 0..5 over the pairs (1,2),
// (1,3), (1,4), (2,3), (2,4), (3,4)), and for each the level-3 steps of the row it leaves: the
// value r with the two numbers u and v that were not operands.
//
// Quotients without dividing each time: k = p * (1 / q) rounded to the nearest whole number is
// p / q when that is whole (the reciprocal and the product are off by a few units in the last
// place, far less than 1/2), and k * q == p holds exactly then and only then (both sides are
// exact in doubles).
//
// Lives in registers within one inlined routine; its layout in memory does not matter.
struct Wide4 {  // NOLINT(clang-analyzer-optin.performance.Padding)
  DV zero, t, inverseT;
  bool zeroTarget, add, mul, sub, div;
  std::size_t count = 0;
  DM meets = NoLanes();
  // The steps on the pair (u, v), which are the same for every step of the pair (x, y).
  DV pairValues[6];
  DM pairSteps[6];
  int pairCount = 0;

  HWY_INLINE Wide4(std::int32_t target, unsigned ops)
      : zero(hn::Zero(Doubles())),
        t(hn::Set(Doubles(), static_cast<double>(target))),
        inverseT(hn::Set(Doubles(), 1.0 / (target != 0 ? target : 1))),
        zeroTarget(target == 0),
        add((ops & kAdd) != 0),
        mul((ops & kMul) != 0),
        sub((ops & kSub) != 0),
        div((ops & kDiv) != 0) {}

  // The quotient p / q in the lanes of `m` where it is whole and fits; `inverse` is 1 / q.
  HWY_INLINE DV Quotient(DV p, DV q, DV inverse, DM m, DM& ok) const {
    const DV k = hn::Round(p * inverse);
    ok = hn::And(hn::And(m, q != zero), hn::And(k * q == p, Fits(k)));
    return k;
  }

  // The number o left beside a level-3 step, with what the step's value s must be for the last
  // step to meet the target: s + o, s - o and o - s are exact, so each is a comparison.
  struct Beside {
    DV o, minus, plus, from, times;  // o, t - o, t + o, o - t, t * o
    // For a target other than 0: t / o and o / t where they are whole and o is not 0, and
    // otherwise no number (NaN), so that s * o == t and o / s == t are comparisons as well.
    DV by, into;
    DM nonzero;
  };

  // The number o with its reciprocal.
  HWY_INLINE Beside Next(DV o, DV inverse) const {
    const DM nonzero = o != zero;
    const DV none = hn::Set(Doubles(), std::numeric_limits<double>::quiet_NaN());
    const DV by = hn::Round(t * inverse);
    const DV into = hn::Round(o * inverseT);
    return {o,
            t - o,
            t + o,
            o - t,
            t * o,
            hn::IfThenElse(hn::And(nonzero, by * o == t), by, none),
            hn::IfThenElse(hn::And(nonzero, into * t == o), into, none),
            nonzero};
  }

  // A level-3 step of value s in the lanes of `ok`.
  HWY_INLINE void Step(DV s, const Beside& b, DM ok) {
    DM m = NoLanes();
    if (add) m = hn::Or(m, s == b.minus);
    if (sub) m = hn::Or(m, hn::Or(s == b.plus, s == b.from));
    if (div) m = hn::Or(m, hn::And(b.nonzero, s == b.times));
    if (!zeroTarget) {
      if (mul) m = hn::Or(m, s == b.by);
      if (div) m = hn::Or(m, s == b.into);
    } else {
      if (mul) m = hn::Or(m, s * b.o == t);
      if (div) m = hn::Or(m, hn::And(s != zero, t * s == b.o));
    }
    meets = hn::Or(meets, hn::And(ok, m));
    count += hn::CountTrue(Doubles(), ok);
  }

  // Calls each(s, ok) for the steps on the pair (p, q) in the lanes of `m` that the enabled
  // operations make: s the step's value, ok the lanes where it is not skipped. `inverseP` and
  // `inverseQ` are 1 / p and 1 / q.
  template <class Each>
  HWY_INLINE void PairSteps(DV p, DV inverseP, DV q, DV inverseQ, DM m, Each&& each) {
    if (add) {
      const DV s = p + q;
      each(s, hn::And(m, Fits(s)));
    }
    if (mul) {
      const DV s = p * q;
      each(s, hn::And(m, Fits(s)));
    }
    if (sub) {
      const DV s = p - q;
      each(s, hn::And(m, Fits(s)));
      const DV e = q - p;
      each(e, hn::And(m, Fits(e)));
    }
    if (div) {
      DM ok;
      const DV s = Quotient(p, q, inverseQ, m, ok);
      each(s, ok);
      const DV e = Quotient(q, p, inverseP, m, ok);
      each(e, ok);
    }
  }

  // What PairSteps does with each step: a level-3 step with the number beside it, or a step on
  // the pair (u, v) kept for every child.
  struct StepBeside {
    Wide4& w;
    const Beside& o;
    HWY_INLINE void operator()(DV s, DM ok) const { w.Step(s, o, ok); }
  };
  struct KeepPairStep {
    Wide4& w;
    HWY_INLINE void operator()(DV s, DM ok) const {
      w.pairValues[w.pairCount] = s;
      w.pairSteps[w.pairCount++] = ok;
    }
  };

  // The level-3 steps on the pair (r, q) of the children in the lanes of `children`, with o
  // the number left beside them.
  HWY_INLINE void Level3(DV r, DV inverseR, DV q, DV inverseQ, const Beside& o, DM children) {
    PairSteps(r, inverseR, q, inverseQ, children, StepBeside{*this, o});
  }

  // The children of one kind of level-4 step: the value r where `made` holds.
  HWY_INLINE void Children(DV r, DM made, const Beside& u, DV inverseU, const Beside& v,
                           DV inverseV) {
    count += hn::CountTrue(Doubles(), made);
    const DV inverseR = hn::Set(Doubles(), 1.0) / r;
    const Beside beside = Next(r, inverseR);
    for (int k = 0; k < pairCount; ++k) Step(pairValues[k], beside, hn::And(pairSteps[k], made));
    Level3(r, inverseR, u.o, inverseU, v, made);
    Level3(r, inverseR, v.o, inverseV, u, made);
  }
};

// What PairSteps does with each level-4 step: the children it makes.
struct MakeChildren {  // NOLINT(clang-analyzer-optin.performance.Padding): as Wide4
  Wide4& w;
  const Wide4::Beside& u;
  DV inverseU;
  const Wide4::Beside& v;
  DV inverseV;
  HWY_INLINE void operator()(DV r, DM made) const { w.Children(r, made, u, inverseU, v, inverseV); }
};

bool ScanLevel4Lanes(const std::int32_t* row, std::int32_t target, unsigned ops,
                     std::int64_t& steps) {
  const Doubles d;
  const std::size_t n = hn::Lanes(d);
  double numbers[16] = {};
  double inverses[16] = {};  // a zero's reciprocal is never used
  for (int k = 0; k < 4; ++k) {
    numbers[k] = row[k + 1];
    if (row[k + 1] != 0) inverses[k] = 1.0 / row[k + 1];
  }
  const Numbers<Doubles> pick(numbers);
  const Numbers<Doubles> pickInverse(inverses);
  // numbers[0] is slot 1.
  static constexpr std::int64_t kX[16] = {0, 0, 0, 1, 1, 2};
  static constexpr std::int64_t kY[16] = {1, 2, 3, 2, 3, 3};
  static constexpr std::int64_t kU[16] = {2, 1, 1, 0, 0, 0};
  static constexpr std::int64_t kV[16] = {3, 3, 2, 3, 2, 1};
  std::int64_t count = 0;
  bool meets = false;
  for (std::size_t start = 0; start < kSix; start += n) {
    Wide4 w(target, ops);
    const DM pairs = hn::FirstN(d, kSix - start);
    const DV laneU = pick.Pick(kU, start);
    const DV laneV = pick.Pick(kV, start);
    const DV laneInverseU = pickInverse.Pick(kU, start);
    const DV laneInverseV = pickInverse.Pick(kV, start);
    const Wide4::Beside besideU = w.Next(laneU, laneInverseU);
    const Wide4::Beside besideV = w.Next(laneV, laneInverseV);
    w.PairSteps(laneU, laneInverseU, laneV, laneInverseV, pairs, Wide4::KeepPairStep{w});
    w.PairSteps(pick.Pick(kX, start), pickInverse.Pick(kX, start), pick.Pick(kY, start),
                pickInverse.Pick(kY, start), pairs,
                MakeChildren{w, besideU, laneInverseU, besideV, laneInverseV});
    count += static_cast<std::int64_t>(w.count);
    meets = meets || !hn::AllFalse(d, w.meets);
  }
  steps = count;
  return meets;
}

// The values of the level-3 steps of a row in 32-bit lanes that wrap around: a value whose true
// result fits in 32 bits comes out exactly, and every target does; a wrapped one can only pass
// for a target, which costs an ordered walk of the row and nothing else.
//
// The pairs (1,2), (1,3), (2,3) with the number left beside them, sums in lanes 0..2, products
// in lanes 3..5, differences one way in lanes 6..8 and the other way in 9..11. Calls
// check(r, o, steps) a vector at a time, with the lanes of the enabled operations in `steps`,
// until it returns true; returns whether it did.
template <class Check>
HWY_INLINE bool ForStepValues(const std::int32_t* row, unsigned ops, Check&& check) {
  const Ints d;
  const std::int32_t numbers[16] = {row[1], row[2], row[3]};
  const Numbers<Ints> pick(numbers, row[1], row[2], row[3]);
  static constexpr std::int32_t kX[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 2, 2};
  static constexpr std::int32_t kY[16] = {1, 2, 2, 1, 2, 2, 1, 2, 2, 0, 0, 1};
  static constexpr std::int32_t kO[16] = {2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0};
  const std::size_t n = hn::Lanes(d);
  for (std::size_t start = 0; start < kTwelve; start += n) {
    const auto index = hn::Iota(d, static_cast<std::int32_t>(start));
    const auto sums = index < hn::Set(d, 3);
    const auto products = hn::AndNot(sums, index < hn::Set(d, 6));
    auto steps = hn::FirstN(d, 0);
    if ((ops & kAdd) != 0) steps = sums;
    if ((ops & kMul) != 0) steps = hn::Or(steps, products);
    if ((ops & kSub) != 0) {
      steps = hn::Or(steps, hn::AndNot(index < hn::Set(d, 6), hn::FirstN(d, kTwelve - start)));
    }
    const auto p = pick.Pick(kX, start);
    const auto q = pick.Pick(kY, start);
    const auto r = hn::IfThenElse(sums, p + q, hn::IfThenElse(products, p * q, p - q));
    if (check(r, pick.Pick(kO, start), steps)) return true;
  }
  return false;
}

// The four bytes at each offset of `inside` (zero in the other lanes). Where the processor has
// a masked gather it reads only those lanes: most values of a row lie outside the targets, and a
// gather of every lane costs a read for each.
HWY_INLINE hn::Vec<Ints> GatherInside(const std::int32_t* base, hn::Vec<Ints> offset,
                                      hn::Mask<Ints> inside) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  return hn::Vec<Ints>{
      _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside.raw, offset.raw, base, 1)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
  return hn::Vec<Ints>{
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, offset.raw, inside.raw, 1)};
#else
  return hn::IfThenElseZero(inside,
                            hn::GatherOffset(Ints(), base, hn::IfThenElseZero(inside, offset)));
#endif
}

bool AnyNewLanes(const std::int32_t* row, unsigned ops, std::int32_t low, std::uint32_t width,
                 const std::uint8_t* found) {
  const Ints d;
  const hn::RebindToUnsigned<Ints> du;
  using V = hn::Vec<Ints>;
  using M = hn::Mask<Ints>;
  const V base = hn::Set(d, low);
  const auto size = hn::Set(du, width);
  // The mark of a target is the first of the four bytes read for it.
  const V byte = hn::Set(d, std::endian::native == std::endian::little
                                ? 0xff
                                : static_cast<std::int32_t>(0xff000000u));
  const V zero = hn::Zero(d);
  // Four bytes at a time, from the mark onwards (the caller leaves room for the last).
  const auto* marks = reinterpret_cast<const std::int32_t*>(found);  // NOLINT: read by bytes
  return ForStepValues(row, ops, [&](V r, V o, M steps) HWY_ATTR {
    M fresh = hn::FirstN(d, 0);
    // Adds the lanes of `value` that are targets without a line yet to `fresh`.
    const auto newTargets = [&](V value) HWY_ATTR {
      const V offset = value - base;
      const M inside = hn::And(steps, hn::RebindMask(d, hn::BitCast(du, offset) < size));
      const V got = GatherInside(marks, offset, inside);
      fresh = hn::Or(fresh, hn::And(inside, hn::And(got, byte) == zero));
    };
    if ((ops & kAdd) != 0) newTargets(r + o);
    if ((ops & kMul) != 0) newTargets(r * o);
    if ((ops & kSub) != 0) {
      newTargets(r - o);
      newTargets(o - r);
    }
    return !hn::AllFalse(d, fresh);
  });
}

bool MayMeetLanes(const std::int32_t* row, unsigned ops, std::int32_t target) {
  const Ints d;
  using V = hn::Vec<Ints>;
  using M = hn::Mask<Ints>;
  const V t = hn::Set(d, target);
  return ForStepValues(row, ops, [&](V r, V o, M steps) HWY_ATTR {
    M meets = hn::FirstN(d, 0);
    if ((ops & kAdd) != 0) meets = hn::Or(meets, r + o == t);
    if ((ops & kMul) != 0) meets = hn::Or(meets, r * o == t);
    if ((ops & kSub) != 0) meets = hn::Or(meets, hn::Or(r - o == t, o - r == t));
    return !hn::AllFalse(d, hn::And(steps, meets));
  });
}

}  // namespace

// This instruction set's scans.
RowScans Scans() {
  return {&ScanLevel3Lanes, &ScanLevel4Lanes, &AnyNewLanes,
          &MayMeetLanes,    HWY_TARGET,       hwy::TargetName(HWY_TARGET)};
}

// NOLINTNEXTLINE(google-readability-namespace-comments): HWY_NAMESPACE is a macro
}  // namespace HWY_NAMESPACE
}  // namespace quintavel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quintavel {

HWY_EXPORT(Scans);

namespace {

// The widest scans this processor runs, chosen at the first call.
const RowScans& Chosen() {
  static const RowScans chosen = HWY_DYNAMIC_DISPATCH(Scans)();
  return chosen;
}

}  // namespace

RowScans DispatchedRowScans() {
  return HWY_DYNAMIC_DISPATCH(Scans)();
}

std::int64_t CompiledRowScanTargets() {
  return HWY_TARGETS;
}

bool HasWideScan() {
  // Highway's emulation of lanes is no faster than the steps one by one.
  static const bool wide = (Chosen().target & (HWY_EMU128 | HWY_SCALAR)) == 0;
  return wide;
}

const char* WideScanName() {
  return Chosen().name;
}

bool ScanLevel3(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps) {
  if (HasWideScan()) return Chosen().level3(row, target, ops, steps);
  return ScanLevel3Plain(row, target, ops, steps);
}

bool AnyNewBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t low, std::uint32_t width,
                       const std::uint8_t* found) {
  return Chosen().anyNew(row, ops, low, width, found);
}

bool MayMeetBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t target) {
  return Chosen().mayMeet(row, ops, target);
}

bool ScanLevel4(const std::int32_t* row, std::int32_t target, unsigned ops, std::int64_t& steps) {
  if (HasWideScan()) return Chosen().level4(row, target, ops, steps);
  return ScanLevel4Plain(row, target, ops, steps);
}

namespace {

// Calls f(value, i, j) for every step on the numbers in slots 1..a that is not skipped: sums
// and products take each pair once, differences and quotients both ways. ForEachStep with the
// operations given at run time: the plain scans that the wide ones are held against take their
// operations as a mask, not as a template parameter.
template <class F>
void ForEachStepOneByOne(const std::int32_t* row, int a, unsigned ops, F&& f) {
  for (const auto& [bit, op] : kBelowOrder) {
    if ((ops & bit) == 0) continue;
    for (int i = 1; i <= a; ++i) {
      for (int j = 1; j <= a; ++j) {
        if (j == i || (Commutes(op) && j < i)) continue;
        std::int32_t value;
        if (ApplyOperator(op, row[i], row[j], value)) f(value, i, j);
      }
    }
  }
}

}  // namespace

bool ScanLevel3Plain(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps) {
  const std::int64_t t = target;
  bool meets = false;
  steps = 0;
  ForEachStepOneByOne(row, 3, ops, [&](std::int32_t value, int i, int j) {
    ++steps;
    const std::int64_t r = value;
    const std::int64_t o = row[6 - i - j];  // the number that was not an operand
    meets = meets || ((ops & kAdd) != 0 && r + o == t) || ((ops & kMul) != 0 && r * o == t) ||
            ((ops & kSub) != 0 && (r - o == t || o - r == t)) ||
            ((ops & kDiv) != 0 && ((o != 0 && t * o == r) || (r != 0 && t * r == o)));
  });
  return meets;
}

template <Level3Scan kLevel3>
bool ScanLevel4Plain(const std::int32_t* row, std::int32_t target, unsigned ops,
                     std::int64_t& steps) {
  bool meets = false;
  steps = 0;
  ForEachStepOneByOne(row, 4, ops, [&](std::int32_t value, int i, int j) {
    ++steps;
    // The value and the two numbers that were not operands.
    std::int32_t child[4] = {0, value, 0, 0};
    int at = 2;
    for (int k = 1; k <= 4; ++k) {
      if (k != i && k != j) child[at++] = row[k];
    }
    int childSteps = 0;
    meets = kLevel3(child, target, ops, childSteps) || meets;
    steps += childSteps;
  });
  return meets;
}

template bool ScanLevel4Plain<ScanLevel3Plain>(const std::int32_t*, std::int32_t, unsigned,
                                               std::int64_t&);
template bool ScanLevel4Plain<ScanLevel3>(const std::int32_t*, std::int32_t, unsigned,
                                          std::int64_t&);

bool WideScansAvailable() {
  return HasWideScan();
}

}  // namespace quintavel
#endif  // HWY_ONCE

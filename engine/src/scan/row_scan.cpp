#include "scan/row_scan.h"

#include <initializer_list>

#include "rules.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quintavel {

#if defined(__x86_64__)
namespace {

// Eight lanes of doubles. Every 32-bit number is a double exactly, and so is every sum or
// difference of two; a product is exact up to 2^53 and otherwise far outside the 32-bit range,
// so comparing it with a 32-bit value, or testing it for the 32-bit range, is exact too.
// Lanes 0..5 from the numbers by slot, the first index last; lanes 6 and 7 are zero.
#define QUINTAVEL_PICK(...) \
  _mm512_maskz_permutexvar_pd(0xff, _mm512_set_epi64(0, 0, __VA_ARGS__), numbers)
#define QUINTAVEL_EQ(a, b) _mm512_cmp_pd_mask((a), (b), _CMP_EQ_OQ)
#define QUINTAVEL_FITS(r) \
  (_mm512_cmp_pd_mask((r), low, _CMP_GE_OQ) & _mm512_cmp_pd_mask((r), high, _CMP_LE_OQ))
// The level-2 checks of the two numbers r and o left after a level-3 step.
#define QUINTAVEL_MEETS(r, o)                                                                      \
  ((add & QUINTAVEL_EQ(_mm512_add_pd((r), (o)), t)) |                                              \
   (mul & QUINTAVEL_EQ(_mm512_mul_pd((r), (o)), t)) |                                              \
   (sub & (QUINTAVEL_EQ(_mm512_sub_pd((r), (o)), t) | QUINTAVEL_EQ(_mm512_sub_pd((o), (r)), t))) | \
   (div &                                                                                          \
    ((_mm512_cmp_pd_mask((o), zero, _CMP_NEQ_OQ) & QUINTAVEL_EQ(_mm512_mul_pd(t, (o)), (r))) |     \
     (_mm512_cmp_pd_mask((r), zero, _CMP_NEQ_OQ) & QUINTAVEL_EQ(_mm512_mul_pd(t, (r)), (o))))))

__attribute__((target("avx512f"))) bool ScanWide(const std::int32_t* row, std::int32_t target,
                                                 unsigned ops, int& steps) {
  const __m512d numbers = _mm512_set_pd(0, 0, 0, 0, row[3], row[2], row[1], 0);
  // Lanes from the numbers by slot (0 is a zero).
  const __m512d zero = _mm512_setzero_pd();
  const __m512d t = _mm512_set1_pd(target);
  const __m512d low = _mm512_set1_pd(-2147483648.0);
  const __m512d high = _mm512_set1_pd(2147483647.0);
  const __mmask8 add = (ops & kAdd) != 0 ? 0xff : 0;
  const __mmask8 mul = (ops & kMul) != 0 ? 0xff : 0;
  const __mmask8 sub = (ops & kSub) != 0 ? 0xff : 0;
  const __mmask8 div = (ops & kDiv) != 0 ? 0xff : 0;
  __mmask8 meets = 0;
  int count = 0;
  if ((ops & (kAdd | kMul)) != 0) {
    // Sums in lanes 0..2, products in lanes 3..5, over the pairs (1,2), (1,3), (2,3); o is the
    // number that was not an operand.
    const __m512d x = QUINTAVEL_PICK(2, 1, 1, 2, 1, 1);
    const __m512d y = QUINTAVEL_PICK(3, 3, 2, 3, 3, 2);
    const __m512d o = QUINTAVEL_PICK(1, 2, 3, 1, 2, 3);
    const __m512d r = _mm512_mask_blend_pd(0x07, _mm512_mul_pd(x, y), _mm512_add_pd(x, y));
    const __mmask8 ok = ((add & 0x07) | (mul & 0x38)) & QUINTAVEL_FITS(r);
    meets |= ok & QUINTAVEL_MEETS(r, o);
    count += __builtin_popcount(ok);
  }
  // Differences and quotients over the ordered pairs (1,2), (1,3), (2,1), (2,3), (3,1), (3,2).
  const __m512d x = QUINTAVEL_PICK(3, 3, 2, 2, 1, 1);
  const __m512d y = QUINTAVEL_PICK(2, 1, 3, 1, 3, 2);
  const __m512d o = QUINTAVEL_PICK(1, 2, 1, 3, 2, 3);
  if (sub != 0) {
    const __m512d r = _mm512_sub_pd(x, y);
    const __mmask8 ok = 0x3f & QUINTAVEL_FITS(r);
    meets |= ok & QUINTAVEL_MEETS(r, o);
    count += __builtin_popcount(ok);
  }
  if (div != 0) {
    // The quotient of two 32-bit numbers, rounded to a double, is a whole number only when the
    // division is exact: otherwise it lies at least 1/|y| from every whole number, far more
    // than the rounding moves it.
    const __mmask8 divisor = 0x3f & _mm512_cmp_pd_mask(y, zero, _CMP_NEQ_OQ);
    const __m512d r = _mm512_maskz_div_pd(divisor, x, y);
    const __m512d whole =
        _mm512_maskz_roundscale_pd(0xff, r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 ok = divisor & QUINTAVEL_EQ(whole, r) & QUINTAVEL_FITS(r);
    meets |= ok & QUINTAVEL_MEETS(r, o);
    count += __builtin_popcount(ok);
  }
  steps = count;
  return meets != 0;
}

// A row of level 4 in the same lanes: its steps side by side, six pairs at a time (lanes 0..5
// over the pairs (1,2), (1,3), (1,4), (2,3), (2,4), (3,4)), and for each the level-3 steps of
// the row it leaves: the value r with the two numbers u and v that were not operands.
//
// Quotients without dividing each time: k = p * (1 / q) rounded to the nearest whole number is
// p / q when that is whole (the reciprocal and the product are off by a few units in the last
// place, far less than 1/2), and k * q == p holds exactly then and only then (both sides are
// exact in doubles).
#define QUINTAVEL_WIDE __attribute__((target("avx512f"), always_inline)) inline
// Lives in registers within one inlined routine; its layout in memory does not matter.
struct Wide4 {  // NOLINT(clang-analyzer-optin.performance.Padding)
  __m512d zero, t, low, high, inverseT;
  bool zeroTarget;
  __mmask8 add, mul, sub, div;
  std::int64_t count = 0;
  __mmask8 meets = 0;
  // The steps on the pair (u, v), which are the same for every step of the pair (x, y).
  __m512d pairValues[6];
  __mmask8 pairSteps[6] = {};
  int pairCount = 0;

  QUINTAVEL_WIDE Wide4(std::int32_t target, unsigned ops)
      : zero(_mm512_setzero_pd()),
        t(_mm512_set1_pd(target)),
        low(_mm512_set1_pd(-2147483648.0)),
        high(_mm512_set1_pd(2147483647.0)),
        inverseT(_mm512_set1_pd(1.0 / (target != 0 ? target : 1))),
        zeroTarget(target == 0),
        add((ops & kAdd) != 0 ? 0xff : 0),
        mul((ops & kMul) != 0 ? 0xff : 0),
        sub((ops & kSub) != 0 ? 0xff : 0),
        div((ops & kDiv) != 0 ? 0xff : 0) {}

  // The whole number nearest to x.
  QUINTAVEL_WIDE static __m512d Nearest(__m512d x) {
    return _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }

  // The quotient p / q in the lanes of `m` where it is whole and fits; `inverse` is 1 / q.
  QUINTAVEL_WIDE __m512d Quotient(__m512d p, __m512d q, __m512d inverse, __mmask8 m,
                                  __mmask8& ok) const {
    const __m512d k = Nearest(_mm512_mul_pd(p, inverse));
    ok = m & _mm512_cmp_pd_mask(q, zero, _CMP_NEQ_OQ) & QUINTAVEL_EQ(_mm512_mul_pd(k, q), p) &
         QUINTAVEL_FITS(k);
    return k;
  }

  // The number o left beside a level-3 step, with what the step's value s must be for the last
  // step to meet the target: s + o, s - o and o - s are exact, so each is a comparison.
  struct Beside {
    __m512d o, minus, plus, from, times;  // o, t - o, t + o, o - t, t * o
    // For a target other than 0: t / o and o / t where they are whole and o is not 0, and
    // otherwise no number (NaN), so that s * o == t and o / s == t are comparisons as well.
    __m512d by, into;
    __mmask8 nonzero;
  };

  // The number o with its reciprocal.
  QUINTAVEL_WIDE Beside Next(__m512d o, __m512d inverse) const {
    const __mmask8 nonzero = _mm512_cmp_pd_mask(o, zero, _CMP_NEQ_OQ);
    const __m512d none = _mm512_set1_pd(__builtin_nan(""));
    const __m512d by = Nearest(_mm512_mul_pd(t, inverse));
    const __m512d into = Nearest(_mm512_mul_pd(o, inverseT));
    return {o,
            _mm512_sub_pd(t, o),
            _mm512_add_pd(t, o),
            _mm512_sub_pd(o, t),
            _mm512_mul_pd(t, o),
            _mm512_mask_blend_pd(nonzero & QUINTAVEL_EQ(_mm512_mul_pd(by, o), t), none, by),
            _mm512_mask_blend_pd(nonzero & QUINTAVEL_EQ(_mm512_mul_pd(into, t), o), none, into),
            nonzero};
  }

  // A level-3 step of value s in the lanes of `ok`.
  QUINTAVEL_WIDE void Step(__m512d s, const Beside& b, __mmask8 ok) {
    __mmask8 m = (add & QUINTAVEL_EQ(s, b.minus)) |
                 (sub & (QUINTAVEL_EQ(s, b.plus) | QUINTAVEL_EQ(s, b.from))) |
                 (div & b.nonzero & QUINTAVEL_EQ(s, b.times));
    if (!zeroTarget) {
      m |= (mul & QUINTAVEL_EQ(s, b.by)) | (div & QUINTAVEL_EQ(s, b.into));
    } else {
      m |=
          (mul & QUINTAVEL_EQ(_mm512_mul_pd(s, b.o), t)) |
          (div & _mm512_cmp_pd_mask(s, zero, _CMP_NEQ_OQ) & QUINTAVEL_EQ(_mm512_mul_pd(t, s), b.o));
    }
    meets |= ok & m;
    count += __builtin_popcount(ok);
  }

  // Calls each(s, ok) for the steps on the pair (p, q) in the lanes of `m` that the enabled
  // operations make: s the step's value, ok the lanes where it is not skipped. `inverseP` and
  // `inverseQ` are 1 / p and 1 / q.
  template <class Each>
  QUINTAVEL_WIDE void PairSteps(__m512d p, __m512d inverseP, __m512d q, __m512d inverseQ,
                                __mmask8 m, Each&& each) {
    if (add != 0) {
      const __m512d s = _mm512_add_pd(p, q);
      each(s, m & QUINTAVEL_FITS(s));
    }
    if (mul != 0) {
      const __m512d s = _mm512_mul_pd(p, q);
      each(s, m & QUINTAVEL_FITS(s));
    }
    if (sub != 0) {
      const __m512d s = _mm512_sub_pd(p, q);
      each(s, m & QUINTAVEL_FITS(s));
      const __m512d e = _mm512_sub_pd(q, p);
      each(e, m & QUINTAVEL_FITS(e));
    }
    if (div != 0) {
      __mmask8 ok;
      const __m512d s = Quotient(p, q, inverseQ, m, ok);
      each(s, ok);
      const __m512d e = Quotient(q, p, inverseP, m, ok);
      each(e, ok);
    }
  }

  // What PairSteps does with each step: a level-3 step with the number beside it, or a step on
  // the pair (u, v) kept for every child.
  struct StepBeside {
    Wide4& w;
    const Beside& o;
    QUINTAVEL_WIDE void operator()(__m512d s, __mmask8 ok) const { w.Step(s, o, ok); }
  };
  struct KeepPairStep {
    Wide4& w;
    QUINTAVEL_WIDE void operator()(__m512d s, __mmask8 ok) const {
      w.pairValues[w.pairCount] = s;
      w.pairSteps[w.pairCount++] = ok;
    }
  };

  // The level-3 steps on the pair (r, q) of the children in the lanes of `children`, with o
  // the number left beside them.
  QUINTAVEL_WIDE void Level3(__m512d r, __m512d inverseR, __m512d q, __m512d inverseQ,
                             const Beside& o, __mmask8 children) {
    PairSteps(r, inverseR, q, inverseQ, children, StepBeside{*this, o});
  }

  // The children of one kind of level-4 step: the value r where `made` holds.
  QUINTAVEL_WIDE void Children(__m512d r, __mmask8 made, const Beside& u, __m512d inverseU,
                               const Beside& v, __m512d inverseV) {
    count += __builtin_popcount(made);
    const __m512d inverseR = _mm512_div_pd(_mm512_set1_pd(1.0), r);
    const Beside beside = Next(r, inverseR);
    for (int k = 0; k < pairCount; ++k) Step(pairValues[k], beside, pairSteps[k] & made);
    Level3(r, inverseR, u.o, inverseU, v, made);
    Level3(r, inverseR, v.o, inverseV, u, made);
  }
};

// What PairSteps does with each level-4 step: the children it makes.
struct MakeChildren {  // NOLINT(clang-analyzer-optin.performance.Padding): as Wide4
  Wide4& w;
  const Wide4::Beside& u;
  __m512d inverseU;
  const Wide4::Beside& v;
  __m512d inverseV;
  QUINTAVEL_WIDE void operator()(__m512d r, __mmask8 made) const {
    w.Children(r, made, u, inverseU, v, inverseV);
  }
};

__attribute__((target("avx512f"))) bool ScanWide4(const std::int32_t* row, std::int32_t target,
                                                  unsigned ops, std::int64_t& steps) {
  __m512d numbers = _mm512_set_pd(0, 0, 0, row[4], row[3], row[2], row[1], 0);
  Wide4 w(target, ops);
  constexpr __mmask8 kPairs = 0x3f;
  const __m512d x = QUINTAVEL_PICK(3, 2, 2, 1, 1, 1);
  const __m512d y = QUINTAVEL_PICK(4, 4, 3, 4, 3, 2);
  const __m512d u = QUINTAVEL_PICK(1, 1, 1, 2, 2, 3);
  const __m512d v = QUINTAVEL_PICK(2, 3, 4, 3, 4, 4);
  // The same lanes of the numbers' reciprocals (a zero's is never used).
  numbers = _mm512_div_pd(_mm512_set1_pd(1.0), numbers);
  const __m512d inverseX = QUINTAVEL_PICK(3, 2, 2, 1, 1, 1);
  const __m512d inverseY = QUINTAVEL_PICK(4, 4, 3, 4, 3, 2);
  const __m512d inverseU = QUINTAVEL_PICK(1, 1, 1, 2, 2, 3);
  const __m512d inverseV = QUINTAVEL_PICK(2, 3, 4, 3, 4, 4);
  const Wide4::Beside besideU = w.Next(u, inverseU);
  const Wide4::Beside besideV = w.Next(v, inverseV);
  w.PairSteps(u, inverseU, v, inverseV, kPairs, Wide4::KeepPairStep{w});
  w.PairSteps(x, inverseX, y, inverseY, kPairs,
              MakeChildren{w, besideU, inverseU, besideV, inverseV});
  steps = w.count;
  return w.meets != 0;
}
#undef QUINTAVEL_WIDE

// Sixteen lanes of 32-bit numbers that wrap around: a value whose true result fits in 32 bits
// comes out exactly, and every target does; a wrapped one can only pass for a target, which
// costs an ordered walk of the row and nothing else.
//
// The values of the level-3 steps of a row: the pairs (1,2), (1,3), (2,3) with the number left
// beside them in `o`, sums in lanes 0..2, products in lanes 3..5, differences one way in lanes
// 6..8 and the other way in 9..11. Returns the lanes of the enabled operations.
__attribute__((target("avx512f"), always_inline)) inline __mmask16 StepValues(
    const std::int32_t* row, unsigned ops, __m512i& r, __m512i& o) {
  const std::int32_t a = row[1];
  const std::int32_t b = row[2];
  const std::int32_t c = row[3];
  const __m512i x = _mm512_set_epi32(0, 0, 0, 0, c, c, b, b, a, a, b, a, a, b, a, a);
  const __m512i y = _mm512_set_epi32(0, 0, 0, 0, b, a, a, c, c, b, c, c, b, c, c, b);
  o = _mm512_set_epi32(0, 0, 0, 0, a, b, c, a, b, c, a, b, c, a, b, c);
  const __mmask16 add = (ops & kAdd) != 0 ? 0x0007 : 0;
  const __mmask16 mul = (ops & kMul) != 0 ? 0x0038 : 0;
  const __mmask16 sub = (ops & kSub) != 0 ? 0x0fc0 : 0;
  r = _mm512_mask_blend_epi32(
      add, _mm512_mask_blend_epi32(mul, _mm512_sub_epi32(x, y), _mm512_mullo_epi32(x, y)),
      _mm512_add_epi32(x, y));
  return add | mul | sub;
}

__attribute__((target("avx512f"))) bool AnyNewWide(const std::int32_t* row, unsigned ops,
                                                   std::int32_t low, std::uint32_t width,
                                                   const std::uint8_t* found) {
  __m512i r;
  __m512i o;
  const __mmask16 steps = StepValues(row, ops, r, o);
  const __m512i base = _mm512_set1_epi32(low);
  const __m512i size = _mm512_set1_epi32(static_cast<std::int32_t>(width));
  const __m512i byte = _mm512_set1_epi32(0xff);
  // Adds the lanes of `value` that are targets without a line yet to `fresh`.
  __mmask16 fresh = 0;
#define QUINTAVEL_NEW_TARGETS(value)                                                   \
  do {                                                                                 \
    const __m512i offset = _mm512_sub_epi32((value), base);                            \
    const __mmask16 inside = steps & _mm512_cmplt_epu32_mask(offset, size);            \
    const __m512i marks =                                                              \
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, offset, found, 1); \
    fresh |= inside & _mm512_testn_epi32_mask(marks, byte);                            \
  } while (false)
  if ((ops & kAdd) != 0) QUINTAVEL_NEW_TARGETS(_mm512_add_epi32(r, o));
  if ((ops & kMul) != 0) QUINTAVEL_NEW_TARGETS(_mm512_mullo_epi32(r, o));
  if ((ops & kSub) != 0) {
    QUINTAVEL_NEW_TARGETS(_mm512_sub_epi32(r, o));
    QUINTAVEL_NEW_TARGETS(_mm512_sub_epi32(o, r));
  }
#undef QUINTAVEL_NEW_TARGETS
  return fresh != 0;
}

__attribute__((target("avx512f"))) bool MayMeetWide(const std::int32_t* row, unsigned ops,
                                                    std::int32_t target) {
  __m512i r;
  __m512i o;
  const __mmask16 steps = StepValues(row, ops, r, o);
  const __m512i t = _mm512_set1_epi32(target);
  __mmask16 meets = 0;
  if ((ops & kAdd) != 0) meets |= _mm512_cmpeq_epi32_mask(_mm512_add_epi32(r, o), t);
  if ((ops & kMul) != 0) meets |= _mm512_cmpeq_epi32_mask(_mm512_mullo_epi32(r, o), t);
  if ((ops & kSub) != 0) {
    meets |= _mm512_cmpeq_epi32_mask(_mm512_sub_epi32(r, o), t) |
             _mm512_cmpeq_epi32_mask(_mm512_sub_epi32(o, r), t);
  }
  return (steps & meets) != 0;
}

#undef QUINTAVEL_PICK
#undef QUINTAVEL_EQ
#undef QUINTAVEL_FITS
#undef QUINTAVEL_MEETS

}  // namespace

bool HasWideScan() {
  static const bool wide = __builtin_cpu_supports("avx512f") != 0;
  return wide;
}

bool ScanLevel3(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps) {
  if (HasWideScan()) return ScanWide(row, target, ops, steps);
  return ScanLevel3Plain(row, target, ops, steps);
}

bool AnyNewBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t low, std::uint32_t width,
                       const std::uint8_t* found) {
  return AnyNewWide(row, ops, low, width, found);
}

bool MayMeetBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t target) {
  return MayMeetWide(row, ops, target);
}

bool ScanLevel4(const std::int32_t* row, std::int32_t target, unsigned ops, std::int64_t& steps) {
  if (HasWideScan()) return ScanWide4(row, target, ops, steps);
  return ScanLevel4Plain(row, target, ops, steps);
}

#else

bool HasWideScan() {
  return false;
}

bool ScanLevel3(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps) {
  return ScanLevel3Plain(row, target, ops, steps);
}

bool AnyNewBelowLevel3(const std::int32_t*, unsigned, std::int32_t, std::uint32_t,
                       const std::uint8_t*) {
  return true;  // never called without the wide scan; true is always a safe answer
}

bool MayMeetBelowLevel3(const std::int32_t*, unsigned, std::int32_t) {
  return true;
}

bool ScanLevel4(const std::int32_t* row, std::int32_t target, unsigned ops, std::int64_t& steps) {
  return ScanLevel4Plain(row, target, ops, steps);
}

#endif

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

}  // namespace quintavel

namespace quintavel {

bool WideScansAvailable() {
  return HasWideScan();
}

}  // namespace quintavel

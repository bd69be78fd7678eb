// The last three levels of the solving search for one row, without listing anything: whether
// any step sequence meets the target, and how many steps the row's searchers take.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "rules.h"

namespace quintavel {

// The row's numbers are in slots 1..3; `ops` holds the enabled operations as bits (kAdd,
// kMul, kSub, kDiv, rules.h). `steps` gets the number of level-3 steps that
// are not skipped. Returns true when a level-2 step after one of them meets the target.
bool ScanLevel3(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps);

// Whether ScanLevel3 checks the steps side by side on this processor, in the widest vectors it
// has (AVX-512, AVX2, SSE4 or SSSE3 on x86-64, NEON on ARM); otherwise it takes them one by one,
// as ScanLevel3Plain does.
bool HasWideScan();

// The name of the instruction set that the wide scans use on this processor ("AVX2", "AVX3"
// for AVX-512, "EMU128" for the plain emulation where HasWideScan() is false).
const char* WideScanName();

// Whether a run with these options checks steps side by side: the processor can and the run
// lets it (RunOptions::WideScans).
inline bool UseWideScans(const RunOptions& options) {
  return options.WideScans && HasWideScan();
}

// The same, one step at a time.
bool ScanLevel3Plain(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps);

// The sweep's first look at a row of level 3 without division: true when some step below it
// makes a value v with low <= v < low + width and found[v - low] == 0 (the value and the row's
// numbers in slots 1..3). It may also answer true when no such value is made, but never false
// when one is. `found` must have three readable bytes past its last target. Only where
// HasWideScan() is true.
bool AnyNewBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t low, std::uint32_t width,
                       const std::uint8_t* found);

// The last four levels of the solving search for one row of level 4 (numbers in slots 1..4),
// likewise: true when a step sequence meets the target; `steps` gets the level-4 steps that are
// not skipped plus the level-3 steps of the rows they leave that are not skipped.
bool ScanLevel4(const std::int32_t* row, std::int32_t target, unsigned ops, std::int64_t& steps);

// A check of a level-3 row, such as ScanLevel3 or ScanLevel3Plain.
using Level3Scan = bool (*)(const std::int32_t* row, std::int32_t target, unsigned ops, int& steps);

// The same, one level-4 step at a time, each row it leaves checked by `kLevel3` (made for
// ScanLevel3Plain and ScanLevel3).
template <Level3Scan kLevel3 = ScanLevel3Plain>
bool ScanLevel4Plain(const std::int32_t* row, std::int32_t target, unsigned ops,
                     std::int64_t& steps);

// The scans as compiled for one instruction set, with its bit among Highway's targets
// (hwy/targets.h) and its name.
struct RowScans {
  Level3Scan level3;
  bool (*level4)(const std::int32_t* row, std::int32_t target, unsigned ops, std::int64_t& steps);
  bool (*anyNew)(const std::int32_t* row, unsigned ops, std::int32_t low, std::uint32_t width,
                 const std::uint8_t* found);
  bool (*mayMeet)(const std::int32_t* row, unsigned ops, std::int32_t target);
  std::int64_t target;
  const char* name;
};

// The instruction sets the scans were compiled for, as Highway's target bits.
std::int64_t CompiledRowScanTargets();

// The scans that Highway's dispatch picks now: the widest instruction set of
// CompiledRowScanTargets() that hwy::SupportedTargets() holds. The searchers use the one picked
// at their first scan; the tests pick each in turn with hwy::SetSupportedTargetsForTest.
RowScans DispatchedRowScans();

// The solving search's first look at a row of level 3 without division: false only when no
// step below it meets the target (the row's numbers in slots 1..3). It may also answer true
// when none does. Only where HasWideScan() is true.
bool MayMeetBelowLevel3(const std::int32_t* row, unsigned ops, std::int32_t target);

// The solving search below a row of three numbers (slots 1..3), when a quick look shows that no
// step sequence there meets the target: the calls it makes; -1 when the row must be walked.
// `wide`: the processor checks steps side by side (HasWideScan).
template <unsigned kOps>
std::int64_t CallsBelowQuietThree(const std::int32_t* row, std::int32_t target, bool wide) {
  constexpr std::int64_t kCalls = std::popcount(kOps);
  if constexpr ((kOps & kDiv) == 0) {
    const auto small = [](std::int32_t x) { return x > -kNoOverflowBelow && x < kNoOverflowBelow; };
    // Numbers below kNoOverflowBelow in size make no step overflow, so none is skipped.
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

}  // namespace quintavel

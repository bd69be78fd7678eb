// Hot paths of the engine. Whole-run timings against the plain searchers: bench/compare.sh.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lines/line_keys.h"
#include "lines/line_text.h"
#include "lines/tree_line.h"
#include "quintavel/engine.h"
#include "scan/row_scan.h"
#include "store/key_runs.h"
#include "string_set.h"

namespace {

class Discard final : public quintavel::ResultWindow {
 public:
  void AddLine(std::string_view) override { ++lines; }
  void ShowProgress(std::int64_t) override {}
  std::int64_t lines = 0;
};

quintavel::Problem Numbers(int n) {
  quintavel::Problem p;
  p.NumberCount = n;
  for (int k = 0; k < n; ++k) p.Numbers[k] = k + 1;
  return p;
}

// The steps of 14 = 1 * ((2 + 3) + (4 + 5)), from level 5 down to level 2.
quintavel::StepRecord DefaultHit() {
  quintavel::StepRecord steps;
  steps.Write(5, '+', 2, 3);
  steps.Write(4, '+', 5, 4);
  steps.Write(3, '+', 9, 5);
  steps.Write(2, '*', 1, 14);
  return steps;
}

void BM_BuildSolutionLine(benchmark::State& state) {
  const quintavel::StepRecord steps = DefaultHit();
  quintavel::LineText text;
  for ([[maybe_unused]] auto _ : state) {
    text.BuildSolution(steps, 5, 14);
    benchmark::DoNotOptimize(text.View().data());
  }
}
BENCHMARK(BM_BuildSolutionLine);

void BM_TreeSolutionLine(benchmark::State& state) {
  const quintavel::StepRecord steps = DefaultHit();
  quintavel::TreeLine text;
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(text.Solution(steps, 5, 14).data());
}
BENCHMARK(BM_TreeSolutionLine);

// Looking up lines that are mostly there already, as a solving run with many hits does.
void BM_LineSetLookups(benchmark::State& state) {
  quintavel::PackedStringSet set;
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(state.range(0)));
  for (int k = 0; k < state.range(0); ++k)
    lines.push_back("100 = (" + std::to_string(k) + " + 1) * 7 - 3");
  for (const auto& line : lines) set.Insert(line);
  std::size_t k = 0;
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(set.Insert(lines[k]));
    k = (k * 7919 + 1) % lines.size();
  }
}
BENCHMARK(BM_LineSetLookups)->Arg(1 << 12)->Arg(1 << 21);

// Rows of level 3 with all four operations and a target they do not meet: every step and the
// level-2 checks after it.
template <class Scan>
void ScanLevel3Rows(benchmark::State& state, Scan scan) {
  std::int32_t rows[64][4];
  for (int k = 0; k < 64; ++k) {
    rows[k][0] = 0;
    rows[k][1] = 3 + k;
    rows[k][2] = 75 - k;
    rows[k][3] = 100 + 7 * k;
  }
  const std::int32_t target = 12345;
  int k = 0;
  for ([[maybe_unused]] auto _ : state) {
    int steps = 0;
    benchmark::DoNotOptimize(scan(rows[k++ & 63], target, 15, steps));
    benchmark::DoNotOptimize(steps);
  }
}

// Rows of level 4 with all four operations and a target that nothing below them meets.
template <class Scan>
void ScanLevel4Rows(benchmark::State& state, Scan scan) {
  std::int32_t rows[64][5];
  for (int k = 0; k < 64; ++k) {
    rows[k][0] = 0;
    rows[k][1] = 2 + k;
    rows[k][2] = 25 + 3 * k;
    rows[k][3] = 75 - k;
    rows[k][4] = 100 + 7 * k;
  }
  const std::int32_t target = 1234567;
  int k = 0;
  for ([[maybe_unused]] auto _ : state) {
    std::int64_t steps = 0;
    benchmark::DoNotOptimize(scan(rows[k++ & 63], target, 15, steps));
    benchmark::DoNotOptimize(steps);
  }
}

// A level-3 row one step at a time (0) or side by side (1).
void BM_Level3Row(benchmark::State& state) {
  const bool wide = state.range(0) != 0;
  if (wide && !quintavel::HasWideScan()) {
    state.SkipWithError("no vector steps on this processor");
    return;
  }
  ScanLevel3Rows(state, wide ? &quintavel::ScanLevel3 : &quintavel::ScanLevel3Plain);
}
BENCHMARK(BM_Level3Row)->Arg(0)->Arg(1);

// A level-4 row one step at a time (0), the rows it leaves each checked side by side (1), or
// the whole row side by side at once (2).
void BM_Level4Row(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  if (how != 0 && !quintavel::HasWideScan()) {
    state.SkipWithError("no vector steps on this processor");
    return;
  }
  ScanLevel4Rows(state, how == 0   ? &quintavel::ScanLevel4Plain<quintavel::ScanLevel3Plain>
                        : how == 1 ? &quintavel::ScanLevel4Plain<quintavel::ScanLevel3>
                                   : &quintavel::ScanLevel4);
}
BENCHMARK(BM_Level4Row)->Arg(0)->Arg(1)->Arg(2);

// The same rows side by side in each instruction set that this processor runs, named after it
// (BM_Level3RowIn/AVX2): what each width gains over the steps one by one.
const bool kEveryInstructionSet = [] {
  const std::int64_t targets = hwy::SupportedTargets() & quintavel::CompiledRowScanTargets();
  for (std::int64_t rest = targets; rest != 0; rest &= rest - 1) {
    hwy::SetSupportedTargetsForTest(rest & -rest);
    const quintavel::RowScans scans = quintavel::DispatchedRowScans();
    benchmark::RegisterBenchmark(
        (std::string("BM_Level3RowIn/") + scans.name).c_str(),
        [scans](benchmark::State& state) { ScanLevel3Rows(state, scans.level3); });
    benchmark::RegisterBenchmark(
        (std::string("BM_Level4RowIn/") + scans.name).c_str(),
        [scans](benchmark::State& state) { ScanLevel4Rows(state, scans.level4); });
  }
  hwy::SetSupportedTargetsForTest(0);
  return true;
}();

void BM_Solve(benchmark::State& state) {
  const quintavel::Problem problem = Numbers(static_cast<int>(state.range(0)));
  const bool reference = state.range(1) != 0;
  for ([[maybe_unused]] auto _ : state) {
    Discard window;
    std::atomic<bool> stopped{false};
    auto result = quintavel::Solve(
        problem, 100, window, stopped,
        {reference ? quintavel::SearchPath::Plain : quintavel::SearchPath::Automatic, 0});
    benchmark::DoNotOptimize(result.TestCount);
  }
}
BENCHMARK(BM_Solve)
    ->ArgsProduct({{5, 6}, {0, 1}})
    ->Args({7, 0})  // the plain searchers take about a second here: bench/compare.sh has it
    ->Unit(benchmark::kMillisecond);

void BM_Sweep(benchmark::State& state) {
  const quintavel::Problem problem = Numbers(static_cast<int>(state.range(0)));
  const bool reference = state.range(1) != 0;
  for ([[maybe_unused]] auto _ : state) {
    Discard window;
    std::atomic<bool> stopped{false};
    auto result = quintavel::Sweep(
        problem, 0, 100000, window, stopped,
        {reference ? quintavel::SearchPath::Plain : quintavel::SearchPath::Automatic, 0});
    benchmark::DoNotOptimize(result.Remaining);
  }
}
BENCHMARK(BM_Sweep)->ArgsProduct({{5, 6}, {0, 1}})->Unit(benchmark::kMillisecond);

// Writes a random tree of steps over `n` numbers, every step but the last in parentheses.
void WriteTree(quintavel::KeyWriter& out, const std::uint8_t* codes, int n, bool enclosed,
               std::mt19937_64& rng) {
  if (n == 1) {
    out.Put(codes[0]);
    return;
  }
  if (enclosed) out.Put(quintavel::LineKeyCodec::kOpen);
  const int left = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(n - 1));
  WriteTree(out, codes, left, true, rng);
  out.Put(static_cast<std::uint8_t>(1 + rng() % 4));
  WriteTree(out, codes + left, n - left, true, rng);
  if (enclosed) out.Put(quintavel::LineKeyCodec::kClose);
}

// `millions` million distinct keys of lines over the numbers 1 to 8, in no order; their first
// tokens are uneven like a run's, more so: the largest bucket holds about a fifth of them.
const std::vector<quintavel::LineKey>& TreeKeys(const quintavel::LineKeyCodec& codec,
                                                std::size_t millions) {
  static std::map<std::size_t, std::vector<quintavel::LineKey>> made;
  std::vector<quintavel::LineKey>& keys = made[millions];
  if (!keys.empty()) return keys;
  std::mt19937_64 rng(1);
  std::uint8_t codes[8];
  for (int k = 0; k < 8; ++k) codes[k] = codec.NumberCode(k + 1);
  const std::size_t count = millions * 1000000;
  while (keys.size() < count) {
    while (keys.size() < count + count / 1000) {
      std::shuffle(codes, codes + 8, rng);
      quintavel::KeyWriter key;
      WriteTree(key, codes, 8, false, rng);
      keys.push_back(key.Key());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  keys.resize(count);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// Handing a run's keys over to the list, on two threads (as many as the machine has): sorted at
// once by parts (1); had at once (2), and sorted as read: the first line (3), the middle line of
// the largest bucket (4), every line in order (5); sorted at once by parts, then every line read
// in order (6).
void BM_TakeKeys(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  const quintavel::LineKeyCodec codec(Numbers(8), 100);
  const std::vector<quintavel::LineKey>& keys =
      TreeKeys(codec, static_cast<std::size_t>(state.range(1)));
  std::vector<std::size_t> inBucket(quintavel::LineKeyRuns::kBuckets);
  for (const quintavel::LineKey& key : keys) ++inBucket[key.high >> 52];
  const auto largest = std::max_element(inBucket.begin(), inBucket.end());
  const std::size_t middle =
      std::accumulate(inBucket.begin(), largest, std::size_t{0}) + *largest / 2;
  state.counters["largest bucket"] =
      static_cast<double>(*largest) / static_cast<double>(keys.size());
  std::string line;
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    auto runs = std::make_unique<quintavel::LineKeyRuns>(2);
    for (std::size_t k = 0; k < keys.size(); ++k) runs->For(static_cast<int>(k & 1)).Add(keys[k]);
    state.ResumeTiming();
    const std::atomic<bool> stopped{how != 1 && how != 6};
    std::shared_ptr<const quintavel::LineStore> store = runs->Take(codec, 2, &stopped);
    if (how == 3) store->Line(0, line);
    if (how == 4) store->Line(middle, line);
    if (how >= 5) {
      for (std::size_t k = 0; k < store->Size(); ++k) store->Line(k, line);
    }
    benchmark::DoNotOptimize(line.data());
    state.PauseTiming();
    store.reset();
    runs.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeKeys)
    ->ArgsProduct({{1, 2, 3, 4}, {4, 36}})
    ->Args({5, 4})
    ->Args({6, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

// Test helpers: a result window that records what a run shows, and a checker that evaluates a
// result line with exact arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel::testing {

class Recorder : public ResultWindow {
 public:
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void ShowProgress(std::int64_t count) override { progress.push_back(count); }
  void ProcessMessages() override { ++pumps; }

  std::vector<std::string> Sorted() const {
    std::vector<std::string> copy = lines;
    SortLines(copy);
    return copy;
  }

  std::vector<std::string> lines;
  std::vector<std::int64_t> progress;
  int pumps = 0;
};

// The engines that every table of exact cases runs on: the plain searchers and the fast engine
// with one and with two threads, with readable test names.
inline constexpr RunOptions kPlain{SearchPath::Plain, 0};
inline RunOptions Fast(int threads) {
  return RunOptions{SearchPath::Automatic, threads};
}
inline const auto kAllEngines = ::testing::Values(kPlain, Fast(1), Fast(2));
inline std::string EngineName(const ::testing::TestParamInfo<RunOptions>& info) {
  return info.param.Path == SearchPath::Plain
             ? std::string("Plain")
             : "Fast" + std::to_string(info.param.Threads) + "Threads";
}

Problem MakeProblem(std::vector<std::int32_t> numbers, OperationSet ops);
OperationSet Ops(std::string_view symbols);  // "+*-/" in any order
OperationSet OpsFromMask(int mask);          // bits: + * - /

// Random starting numbers that favour the hard cases: zeros, negatives, equal numbers and
// values at the ends of the 32-bit range.
std::int32_t RandomNumber(std::mt19937& rng);
// The value of one random complete expression, so that a target has at least one solution.
std::optional<std::int32_t> RandomValue(const Problem& problem, std::mt19937& rng);

struct RunOutcome {
  SolveResult result;
  Recorder window;
};
RunOutcome RunSolve(const Problem& problem, std::int32_t target, RunOptions options = kPlain);

struct SweepOutcome {
  SweepResult result;
  Recorder window;
};
SweepOutcome RunSweep(const Problem& problem, std::int32_t low, std::int32_t high,
                      RunOptions options = kPlain);

// The memory the process keeps resident now, in bytes; 0 where it cannot be told.
std::uint64_t ResidentBytes();

// Parses "TARGET = EXPRESSION" with the usual precedence and evaluates the expression with exact
// rational arithmetic. Returns an error text, or nothing when the line is a true equation that
// uses exactly `numbers` (as a multiset) once each.
std::optional<std::string> CheckLine(std::string_view line, std::vector<std::int32_t> numbers);

}  // namespace quintavel::testing

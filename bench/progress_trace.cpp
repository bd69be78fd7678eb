// How well the progress bar tracks a run: one solving run or sweep with a monitor, whose
// Fraction is read every 100 ms and set against the share of the run's time passed.
//
//   progress_trace [--trace] [--ops=OPS] [--threads=N] [--path=P] solve TARGET N1 N2 ...
//   progress_trace [--trace] [--ops=OPS] [--threads=N] [--path=P] sweep LOW HIGH N1 N2 ...
//
// OPS as quintavel-cli takes them (default +*-), P a searcher's name as --path takes it. Prints the
// run's time, the largest distance of the bar from the time share (in points of 100), the longest
// stretch without movement, and when the bar first showed 100 % against the run's end; --trace adds
// every sample.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quintavel/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Quiet final : quintavel::ResultWindow {
  void AddLine(std::string_view) override { ++lines; }
  void TakeLines(std::shared_ptr<const quintavel::LineStore> store) override {
    lines += static_cast<std::int64_t>(store->Size());
    kept = std::move(store);
  }
  void ShowProgress(std::int64_t) override {}
  std::int64_t lines = 0;
  std::shared_ptr<const quintavel::LineStore> kept;
};

struct Sample {
  double seconds;
  double fraction;
};

// A whole number, or nothing when `text` is not one.
std::optional<std::int32_t> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

int Usage() {
  std::fputs(
      "usage: progress_trace [--trace] [--ops=OPS] [--threads=N] [--path=P] solve TARGET N1 ...\n"
      "       progress_trace [--trace] [--ops=OPS] [--threads=N] [--path=P] sweep LOW HIGH N1 "
      "...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool trace = false;
  std::string ops = "+*-";
  int threads = 0;
  quintavel::SearchPath path = quintavel::SearchPath::Automatic;
  int a = 1;
  for (; a < argc && std::string_view(argv[a]).starts_with("--"); ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--trace") {
      trace = true;
    } else if (arg.starts_with("--ops=")) {
      ops = std::string(arg.substr(6));
    } else if (arg.starts_with("--threads=")) {
      const auto n = Number(argv[a] + 10);
      if (!n) return Usage();
      threads = *n;
    } else if (arg.starts_with("--path=")) {
      const auto p = quintavel::PathFromName(arg.substr(7));
      if (!p) return Usage();
      path = *p;
    } else {
      return Usage();
    }
  }
  if (argc - a < 2) return Usage();
  const std::string_view mode = argv[a++];
  const bool solving = mode == "solve";
  if (!solving && mode != "sweep") return Usage();
  const int ends = solving ? 1 : 2;
  const int count = argc - a - ends;
  if (count < quintavel::kMinNumbers || count > quintavel::kMaxNumbers) return Usage();
  const auto first = Number(argv[a]);
  const auto second = solving ? std::optional<std::int32_t>(0) : Number(argv[a + 1]);
  if (!first || !second) return Usage();
  quintavel::Problem problem;
  problem.NumberCount = count;
  for (int k = 0; k < count; ++k) {
    const auto n = Number(argv[a + ends + k]);
    if (!n) return Usage();
    problem.Numbers[static_cast<std::size_t>(k)] = *n;
  }
  problem.Operations = {ops.find('+') != std::string::npos, ops.find('*') != std::string::npos,
                        ops.find('-') != std::string::npos, ops.find('/') != std::string::npos};

  Quiet window;
  std::atomic<bool> stopped{false};
  quintavel::RunMonitor monitor;
  const quintavel::RunOptions options{path, threads, &monitor};
  std::vector<Sample> samples;
  std::mutex mutex;
  std::condition_variable wake;
  bool over = false;
  const auto begin = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    do {
      samples.push_back({seconds(), monitor.Fraction.load()});
    } while (!wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return over; }));
  });
  std::int64_t result = 0;
  if (solving) {
    result = quintavel::Solve(problem, *first, window, stopped, options).TestCount;
  } else {
    const auto [low, high] = quintavel::BoundRange(*first, *second);
    result = quintavel::Sweep(problem, low, high, window, stopped, options).Remaining;
  }
  const double total = seconds();
  {
    const std::lock_guard lock(mutex);
    over = true;
  }
  wake.notify_all();
  watch.join();

  double worst = 0;
  double worstAt = 0;
  double flat = 0;
  double flatFrom = 0;
  double fullAt = total;
  std::size_t still = 0;  // the first sample of the current stretch without movement
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const Sample& s = samples[k];
    if (trace)
      std::printf("%8.2f s  %6.2f %%  time %6.2f %%\n", s.seconds, 100 * s.fraction,
                  100 * s.seconds / total);
    const double distance = 100 * std::abs(s.fraction - s.seconds / total);
    if (distance > worst) {
      worst = distance;
      worstAt = s.seconds;
    }
    if (s.fraction >= 1 && fullAt == total) fullAt = s.seconds;
    if (s.fraction != samples[still].fraction) {
      if (s.seconds - samples[still].seconds > flat) {
        flat = s.seconds - samples[still].seconds;
        flatFrom = samples[still].seconds;
      }
      still = k;
    }
  }
  if (!samples.empty() && total - samples[still].seconds > flat) {
    flat = total - samples[still].seconds;
    flatFrom = samples[still].seconds;
  }
  std::printf(
      "%s: %.2f s, %lld lines, %s %lld; largest distance from the time share %.1f points "
      "(at %.1f s); longest flat stretch %.1f s (from %.1f s); 100 %% from %.2f s\n",
      solving ? "solve" : "sweep", total, static_cast<long long>(window.lines),
      solving ? "tests" : "unreached", static_cast<long long>(result), worst, worstAt, flat,
      flatFrom, fullAt);
  return 0;
}

// Saving a large result list: where the time goes (writing the lines' text, writing the bytes)
// and how long the window's events wait meanwhile. The list is made up: nine numbers, keys as a
// solving run keeps them, lines of about the length of real ones.
//
//   QUINTAVEL_SAVE_LINES=60000000 build/dev/bench/quintavel_save_bench   (the default)
//
// The files go to /dev/shm (QUINTAVEL_SAVE_DIR to change it) and are removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fzelvo.h"
#include "line_saver.h"
#include "lines/line_keys.h"
#include "quintavel/engine.h"
#include "result_model.h"
#include "store/key_runs.h"

namespace {

std::size_t LineCount() {
  bool ok = false;
  const qulonglong lines = qEnvironmentVariable("QUINTAVEL_SAVE_LINES").toULongLong(&ok);
  return ok ? lines : 60'000'000;
}

QString SaveName(const char* name) {
  return qEnvironmentVariable("QUINTAVEL_SAVE_DIR", QStringLiteral("/dev/shm")) + "/" + name;
}

// `lines` distinct lines of 150 from 3 7 12 5 18 9 2 14 6, as a solving run hands them over:
// sorted, or (`stopped`) as a stopped run does, each part sorted when it is first read.
std::shared_ptr<const quintavel::LineStore> MakeLines(std::size_t lines, bool stopped) {
  quintavel::Problem problem;
  problem.NumberCount = 9;
  problem.Numbers = {3, 7, 12, 5, 18, 9, 2, 14, 6};
  problem.Operations = {true, true, true, true};
  const quintavel::LineKeyCodec codec(problem, 150);
  quintavel::LineKeyRuns runs(2);
  std::mt19937_64 random(1);
  constexpr std::uint64_t kNumberings = 387'420'489;  // 9^9
  for (std::size_t i = 0; i < lines; ++i) {
    // The numbers spell a scrambled i in base 9, so that every line is another and the lines
    // come in no order; operators and parentheses at random.
    std::uint64_t digits = (i * 1'000'003) % kNumberings;
    const std::uint64_t bits = random();
    quintavel::KeyWriter key;
    int open = 0;
    for (int slot = 0; slot < 9; ++slot) {
      if (slot < 8 && open < 7 && ((bits >> (slot * 6)) & 3) == 0) {
        key.Put(quintavel::LineKeyCodec::kOpen);
        ++open;
      }
      key.Put(codec.NumberCode(problem.Numbers[digits % 9]));
      digits /= 9;
      if (open > 0 && ((bits >> (slot * 6 + 2)) & 3) == 0) {
        key.Put(quintavel::LineKeyCodec::kClose);
        --open;
      }
      if (slot < 8) key.Put(static_cast<std::uint8_t>(1 + ((bits >> (slot * 6 + 4)) & 3)));
    }
    while (open-- > 0) key.Put(quintavel::LineKeyCodec::kClose);
    runs.For(static_cast<int>(i & 1)).Add(key.Key());
  }
  const std::atomic<bool> stop{stopped};
  return runs.Take(codec, 2, &stop);
}

std::int64_t TextBytes(const quintavel::LineStore& lines) {
  std::int64_t bytes = 0;
  std::string line;
  for (std::size_t k = 0; k < lines.Size(); ++k) {
    lines.Line(k, line);
    bytes += static_cast<std::int64_t>(line.size()) + 2;
  }
  return bytes;
}

const std::shared_ptr<const quintavel::LineStore>& SortedLines() {
  static const auto lines = MakeLines(LineCount(), false);
  return lines;
}

// Reading every line's text: the keys decoded, one line at a time.
void BM_DecodeLines(benchmark::State& state) {
  const auto& lines = SortedLines();
  std::string line;
  std::int64_t bytes = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (std::size_t k = 0; k < lines->Size(); ++k) {
      lines->Line(k, line);
      bytes += static_cast<std::int64_t>(line.size()) + 2;
    }
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(bytes);
}

// Writing every line's text into a buffer, as the save does, on one thread.
void BM_WriteText(benchmark::State& state) {
  const auto& lines = SortedLines();
  std::vector<char> buffer(4 << 20);
  std::int64_t bytes = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (std::size_t k = 0; k < lines->Size();) {
      std::size_t used = 0;
      k = lines->WriteText(k, lines->Size(), buffer.data(), buffer.size(), used,
                           quintavel::LineEnd::CrLf);
      bytes += static_cast<std::int64_t>(used);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(bytes);
}

// The save into /dev/null: everything but the bytes reaching a file.
void BM_SaveToNull(benchmark::State& state) {
  const auto& lines = SortedLines();
  const std::int64_t bytes = TextBytes(*lines);
  for ([[maybe_unused]] auto _ : state) {
    const quintavel::app::SaveFailure failure =
        quintavel::app::SaveLines(*lines, QStringLiteral("/dev/null"));
    if (!failure.Message.isEmpty()) state.SkipWithError(qPrintable(failure.Message));
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

// Only the bytes: as many as the lines make, in the save's chunks, into a new file.
void BM_WriteOnly(benchmark::State& state) {
  const std::int64_t bytes = TextBytes(*SortedLines());
  const std::string chunk(4 << 20, 'x');
  const QByteArray name = QFile::encodeName(SaveName("quintavel_write_bench.txt"));
  for ([[maybe_unused]] auto _ : state) {
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::int64_t left = bytes; left > 0;) {
      const auto size =
          static_cast<std::size_t>(std::min(left, static_cast<std::int64_t>(chunk.size())));
      if (write(fd, chunk.data(), size) != static_cast<ssize_t>(size)) {
        state.SkipWithError("write failed");
        break;
      }
      left -= static_cast<std::int64_t>(size);
    }
    close(fd);
  }
  unlink(name.constData());
  state.SetBytesProcessed(bytes * state.iterations());
}

// Processor time of every thread of the process so far, in seconds.
double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The whole save onto a new file, of a finished run's list and of a stopped run's. `cpu_s` is the
// processor time of all its threads: on a busy machine it tells more than the time it took.
void BM_Save(benchmark::State& state) {
  const bool stopped = state.range(0) != 0;
  const QString name = SaveName("quintavel_save_bench.txt");
  std::int64_t bytes = 0;
  double cpuSeconds = 0;
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    QFile::remove(name);
    std::shared_ptr<const quintavel::LineStore> lines =
        stopped ? MakeLines(LineCount(), true) : SortedLines();
    state.ResumeTiming();
    const double cpuBefore = ProcessSeconds();
    const quintavel::app::SaveFailure failure = quintavel::app::SaveLines(*lines, name);
    cpuSeconds += ProcessSeconds() - cpuBefore;
    if (!failure.Message.isEmpty()) state.SkipWithError(qPrintable(failure.Message));
    state.PauseTiming();
    bytes += QFile(name).size();
    lines.reset();
    state.ResumeTiming();
  }
  QFile::remove(name);
  state.SetBytesProcessed(bytes);
  state.counters["lines"] = static_cast<double>(LineCount());
  state.counters["cpu_s"] = cpuSeconds / static_cast<double>(state.iterations());
}

// The longest time the window's events waited, measured by a timer that asks to run every 5 ms,
// while `busy` holds.
template <class Busy>
double LongestWaitMs(const Busy& busy) {
  double longestMs = 0;
  QElapsedTimer sinceTick;
  sinceTick.start();
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestMs = std::max(longestMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 5);
    sinceTick.restart();
  });
  tick.start();
  while (busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return longestMs;
}

// The window saving the list as a user does it, and how long its events waited meanwhile.
void BM_WindowSave(benchmark::State& state) {
  const QString name = SaveName("quintavel_window_bench.txt");
  double longestMs = 0;
  double saveMs = 0;
  for ([[maybe_unused]] auto _ : state) {
    QFile::remove(name);
    quintavel::app::Tfzelvo window;
    window.show();
    window.results()->takeLines(SortedLines());
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      answer.stop();
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
      static_cast<QDialog*>(dialog)->accept();
    });
    answer.start();
    window.Button2->click();  // returns once the name is confirmed
    QElapsedTimer clock;
    clock.start();
    longestMs = LongestWaitMs([&] { return window.saver()->isSaving(); });
    saveMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  }
  QFile::remove(name);
  state.counters["longest_wait_ms"] = longestMs;
  state.counters["save_ms"] = saveMs;
}

// The same window showing the same list for as long, without saving: the waits that come from
// the machine rather than the save.
void BM_WindowIdle(benchmark::State& state) {
  double longestMs = 0;
  for ([[maybe_unused]] auto _ : state) {
    quintavel::app::Tfzelvo window;
    window.show();
    window.results()->takeLines(SortedLines());
    QElapsedTimer clock;
    clock.start();
    const auto seconds = static_cast<qint64>(state.range(0));
    longestMs = LongestWaitMs([&] { return clock.elapsed() < seconds * 1000; });
  }
  state.counters["longest_wait_ms"] = longestMs;
}

}  // namespace

BENCHMARK(BM_DecodeLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SaveToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Save)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("stopped")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WindowSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Seconds: about as long as the save takes.
BENCHMARK(BM_WindowIdle)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "search_runner.h"

#include <QMetaObject>
#include <chrono>
#include <exception>
#include <new>
#include <vector>

#include "application.h"

namespace quintavel::app {
namespace {

using Clock = std::chrono::steady_clock;

// Lines appear at least this often while a list is small; a large list is merged less often,
// so that merging never takes more than about a ninth of the collecting thread's time.
constexpr auto kMinMergeInterval = std::chrono::milliseconds(100);
constexpr int kMergeCostFactor = 8;

QString ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    QString text = QString::fromLocal8Bit(e.what());
    if (!text.endsWith(u'.')) text += u'.';
    return text;
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

}  // namespace

struct SearchRunner::Run {
  // Tells this run's messages from those of an abandoned earlier one.
  std::uint64_t Generation = 0;
  std::atomic<bool> Stopped{false};
  RunMonitor Monitor;

  std::mutex Mutex;
  std::condition_variable Wake;
  LineStore Pending;  // lines not yet merged, in the engine's order
  bool SearchDone = false;
  bool Abandoned = false;
  // Abandoned as the window's thread sees it, without the lock.
  bool Forsaken = false;
  std::int64_t Count = 0;
  bool OutOfMemory = false;
  std::exception_ptr Error;

  std::thread Search;
  std::thread Collect;
};

class SearchRunner::Sink final : public ResultWindow {
 public:
  Sink(SearchRunner& runner, Run& run) : runner_(runner), run_(run) {}
  void AddLine(std::string_view line) override {
    const std::lock_guard lock(run_.Mutex);
    run_.Pending.Append(line);
  }
  // Shown as it is: no copy of the lines' text is made. Sent before the run's end is.
  void TakeLines(std::shared_ptr<const quintavel::LineStore> lines) override {
    QMetaObject::invokeMethod(
        &runner_,
        [runner = &runner_, lines = std::move(lines), generation = run_.Generation] {
          if (runner->isCurrent(generation)) emit runner->linesTaken(lines);
        },
        Qt::QueuedConnection);
  }
  // The window polls the monitor instead; nothing crosses threads per progress point.
  void ShowProgress(std::int64_t) override {}

 private:
  SearchRunner& runner_;
  Run& run_;
};

SearchRunner::SearchRunner(QObject* parent) : QObject(parent) {}

SearchRunner::~SearchRunner() {
  abandon();
  join();
}

bool SearchRunner::start(Job job) {
  if (run_ && run_->Forsaken) join();  // its threads are on their way out already
  if (run_) return false;
  run_ = std::make_shared<Run>();
  run_->Generation = ++generation_;
  Run& run = *run_;
  run.Search = std::thread(&SearchRunner::searchThread, this, std::ref(run), std::move(job));
  run.Collect = std::thread(&SearchRunner::collectThread, this, std::ref(run));
  return true;
}

void SearchRunner::stop() {
  if (run_) run_->Stopped.store(true, std::memory_order_relaxed);
}

bool SearchRunner::isRunning() const {
  return run_ && !run_->Forsaken;
}

bool SearchRunner::stopRequested() const {
  return run_ && run_->Stopped.load(std::memory_order_relaxed);
}

std::int64_t SearchRunner::liveCount() const {
  return run_ ? run_->Monitor.Count.load(std::memory_order_relaxed) : 0;
}

double SearchRunner::liveFraction() const {
  return run_ ? run_->Monitor.Fraction.load(std::memory_order_relaxed) : 0.0;
}

void SearchRunner::abandon() {
  if (!run_ || run_->Forsaken) return;
  run_->Forsaken = true;
  {
    const std::lock_guard lock(run_->Mutex);
    run_->Abandoned = true;
  }
  run_->Stopped.store(true, std::memory_order_relaxed);
  run_->Wake.notify_all();
}

void SearchRunner::join() {
  if (!run_) return;
  run_->Search.join();
  run_->Collect.join();
  run_.reset();
}

void SearchRunner::searchThread(Run& run, const Job& job) {
  Outcome outcome;
  std::exception_ptr error;
  try {
    if (beforeSearch_) beforeSearch_();
    Sink sink(*this, run);
    outcome = job(sink, run.Stopped, run.Monitor);
  } catch (const std::bad_alloc&) {
    // An allocation that failed ends the run like the engine's memory budget does.
    outcome = {run.Monitor.Count.load(std::memory_order_relaxed), true};
  } catch (...) {
    error = std::current_exception();
    outcome.Count = run.Monitor.Count.load(std::memory_order_relaxed);
  }
  run.Stopped.store(true, std::memory_order_relaxed);
  {
    const std::lock_guard lock(run.Mutex);
    run.SearchDone = true;
    run.Count = outcome.Count;
    run.OutOfMemory = run.OutOfMemory || outcome.OutOfMemory;
    if (error && !run.Error) run.Error = error;
  }
  run.Wake.notify_all();
}

void SearchRunner::collectThread(Run& run) {
  LineStore empty;
  std::shared_ptr<const LineStore> merged;
  const LineStore* current = &empty;
  auto nextMerge = Clock::now() + kMinMergeInterval;
  bool failed = false;

  for (;;) {
    std::unique_lock lock(run.Mutex);
    run.Wake.wait_until(lock, nextMerge, [&] { return run.SearchDone || run.Abandoned; });
    if (run.Abandoned) return;
    const bool last = run.SearchDone;
    if (!last && (Clock::now() < nextMerge || run.Pending.Empty())) {
      if (Clock::now() >= nextMerge) nextMerge = Clock::now() + kMinMergeInterval;
      continue;
    }
    LineStore batch = std::move(run.Pending);
    run.Pending = LineStore();
    lock.unlock();

    if (!batch.Empty() && !failed) {
      const auto begin = Clock::now();
      try {
        auto merge = std::make_shared<MergeResult>(MergeLines(*current, batch));
        merged = merge->Store;
        current = merged.get();
        QMetaObject::invokeMethod(
            this,
            [this, merge, generation = run.Generation] {
              if (isCurrent(generation)) emit linesMerged(*merge);
            },
            Qt::QueuedConnection);
      } catch (const std::bad_alloc&) {
        // The list cannot grow: end the search and report, keeping the lines shown so far.
        failed = true;
        run.Stopped.store(true, std::memory_order_relaxed);
        const std::lock_guard errorLock(run.Mutex);
        run.OutOfMemory = true;
      } catch (...) {
        failed = true;
        run.Stopped.store(true, std::memory_order_relaxed);
        const std::lock_guard errorLock(run.Mutex);
        if (!run.Error) run.Error = std::current_exception();
      }
      const auto cost = Clock::now() - begin;
      nextMerge =
          Clock::now() + std::max<Clock::duration>(kMinMergeInterval, kMergeCostFactor * cost);
    }
    if (last) {
      QMetaObject::invokeMethod(
          this,
          [this, generation = run.Generation] {
            if (isCurrent(generation)) finishRun();
          },
          Qt::QueuedConnection);
      return;
    }
  }
}

bool SearchRunner::isCurrent(std::uint64_t generation) const {
  return isRunning() && run_->Generation == generation;
}

void SearchRunner::finishRun() {
  const std::int64_t count = run_->Count;
  const bool outOfMemory = run_->OutOfMemory;
  const QString error = run_->Error ? ErrorText(run_->Error) : QString();
  // Both threads have done their work by now; joining only waits for them to return. With them
  // go the run's buffers, and the memory they took goes back to the system.
  join();
  ReturnFreeMemory();
  emit finished(count, outOfMemory, error);
}

}  // namespace quintavel::app

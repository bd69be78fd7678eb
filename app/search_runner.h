// One search at a time, off the window's thread. The engine runs on one thread; a second one
// gathers its lines, sorts them and merges them into the list's store at a measured pace. The
// window's thread only swaps in finished stores and polls the live counts.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "line_store.h"
#include "quintavel/engine.h"

namespace quintavel::app {

class SearchRunner : public QObject {
  Q_OBJECT

 public:
  // What a search returns: the count the window shows at the end (tests for solving, unreached
  // targets for a sweep), and whether it stopped at its memory budget.
  struct Outcome {
    std::int64_t Count = 0;
    bool OutOfMemory = false;
  };
  // The search itself, run on the worker.
  using Job =
      std::function<Outcome(ResultWindow& window, std::atomic<bool>& stopped, RunMonitor& monitor)>;

  explicit SearchRunner(QObject* parent = nullptr);
  ~SearchRunner() override;

  // Starts `job` unless a run is still going on or finishing; returns whether it started.
  bool start(Job job);
  // Asks the run to end; it finishes with what it has found and then reports finished().
  void stop();
  // Stops the run without reporting anything and without waiting for it: for closing the
  // window. Its threads are waited for by the next start() or the destructor.
  void abandon();

  // From start() until finished() has been delivered or the run was abandoned.
  bool isRunning() const;
  bool stopRequested() const;
  std::int64_t liveCount() const;
  double liveFraction() const;

  // Runs on the worker right before every search; an exception thrown there fails the run the
  // way a failing search would.
  void setBeforeSearch(std::function<void()> hook) { beforeSearch_ = std::move(hook); }

 signals:
  void linesMerged(const quintavel::app::MergeResult& merge);
  // A run's whole list, as the engine keeps it.
  void linesTaken(std::shared_ptr<const quintavel::LineStore> lines);
  // `count` is the job's result (the live count when it failed). `outOfMemory`: the run stopped
  // because memory ran out, in the engine (at its budget or in an allocation that failed) or
  // while the lines were gathered; the lines listed until then stand. `error` is the text of
  // any other failure, empty on success. Sent once the run's threads and buffers are gone.
  void finished(std::int64_t count, bool outOfMemory, const QString& error);

 private:
  struct Run;
  class Sink;

  void searchThread(Run& run, const Job& job);
  void collectThread(Run& run);
  bool isCurrent(std::uint64_t generation) const;
  void join();
  void finishRun();

  std::shared_ptr<Run> run_;
  std::function<void()> beforeSearch_;
  std::uint64_t generation_ = 0;
};

}  // namespace quintavel::app

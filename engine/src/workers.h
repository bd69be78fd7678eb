// Running a search's work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel {

// Runs `work` on this thread and up to threads - 1 more, and waits for all; when the system gives
// no more threads, fewer do the same work.
template <class Work>
void OnThreads(int threads, const Work& work) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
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

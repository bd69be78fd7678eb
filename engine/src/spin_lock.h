// Waiting for another thread without putting this one to sleep.
#pragma once

#include <atomic>
#include <thread>

namespace quintavel {

// Tells the processor that this thread is waiting for another one (it spins more lightly).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// A lock for short stretches of work: it spins briefly instead of putting the thread to sleep,
// and only then gives the processor away.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
          CpuRelax();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace quintavel

// Writing a list's lines as text: chunks of it made on threads of their own while the caller
// writes the chunks before them.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "quintavel/engine.h"

namespace quintavel {
namespace {

// About a megabyte of text: large writes, and a chunk still fits in the processor's cache
// between being made and being written.
constexpr std::size_t kChunkLines = std::size_t{1} << 14;
// A cancel is looked at after each part of a chunk.
constexpr std::size_t kPartLines = std::size_t{1} << 12;
// Two makers keep up with the writing on two cores; more only take memory bandwidth the write
// needs.
constexpr unsigned kMaxMakers = 2;
constexpr std::size_t kChunksAhead = std::size_t{2} * kMaxMakers;
constexpr auto kWait = std::chrono::milliseconds(50);
// The text of a part when no buffer can be had: written from the caller's stack.
constexpr std::size_t kSpareBytes = std::size_t{64} << 10;

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Lines first..last-1 after the first `used` bytes of `text`, which grows as needed and is never
// shrunk: a slot's buffer is made once. Throws std::bad_alloc when it cannot grow.
void AppendText(const LineStore& lines, std::size_t first, std::size_t last, LineEnd end,
                std::string& text, std::size_t& used) {
  while (first < last) {
    if (text.size() - used < kLineTextRoom) {
      text.resize(std::max(2 * text.size(), used + (last - first) * 64 + kLineTextRoom));
    }
    std::size_t wrote = 0;
    first = lines.WriteText(first, last, text.data() + used, text.size() - used, wrote, end);
    used += wrote;
  }
}

// Blocks every signal while it lives: threads started meanwhile keep them blocked, so that a
// stop signal reaches the caller's thread and breaks off a write that waits.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_{};
};

class TextWriter {
 public:
  using Write = std::function<bool(std::string_view, std::size_t)>;

  TextWriter(const LineStore& lines, LineEnd end, const Write& write,
             const std::atomic<bool>* cancel)
      : lines_(lines),
        end_(end),
        write_(write),
        cancel_(cancel),
        size_(lines.Size()),
        chunks_((size_ + kChunkLines - 1) / kChunkLines) {}

  bool Run() {
    if (chunks_ > 1) StartMakers();
    bool whole = true;
    for (std::size_t chunk = 0; chunk < chunks_ && whole; ++chunk) {
      whole = makers_.empty() ? WriteHere(chunk) : WriteMade(chunk);
    }
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    for (std::thread& maker : makers_) maker.join();
    return whole;
  }

 private:
  struct Slot {
    std::string buffer;
    std::string_view text;
    bool ready = false;
    bool failed = false;  // no room for its text: the writer makes it itself
  };

  std::size_t First(std::size_t chunk) const { return chunk * kChunkLines; }
  std::size_t Last(std::size_t chunk) const { return std::min(size_, First(chunk) + kChunkLines); }

  void StartMakers() {
    const unsigned makers = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxMakers);
    const SignalsBlocked blocked;
    for (unsigned m = 0; m < makers; ++m) {
      try {
        makers_.emplace_back([this, m, makers] { Make(m, makers); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // The chunks are dealt out by number: those of a maker that did not start, the writer makes
    // itself (see WriteMade).
    started_ = static_cast<unsigned>(makers_.size());
    planned_ = makers;
  }

  // Maker `m` of `makers` makes every chunk whose number leaves `m` when divided by `makers`.
  void Make(unsigned m, unsigned makers) {
    for (std::size_t chunk = m; chunk < chunks_; chunk += makers) {
      Slot& slot = slots_[chunk % kChunksAhead];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return quit_ || chunk < next_ + kChunksAhead; });
        if (quit_) return;
      }
      std::size_t used = 0;
      bool failed = false;
      try {
        for (std::size_t first = First(chunk); first < Last(chunk) && !Cancelled(cancel_);
             first += kPartLines) {
          AppendText(lines_, first, std::min(Last(chunk), first + kPartLines), end_, slot.buffer,
                     used);
        }
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      const std::lock_guard lock(mutex_);
      slot.text = std::string_view(slot.buffer.data(), used);
      slot.failed = failed;
      slot.ready = true;
      changed_.notify_all();
    }
  }

  // A chunk that a maker makes, once it is ready.
  bool WriteMade(std::size_t chunk) {
    if (chunk % planned_ >= started_) return WriteHere(chunk);
    Slot& slot = slots_[chunk % kChunksAhead];
    {
      std::unique_lock lock(mutex_);
      while (!changed_.wait_for(lock, kWait, [&] { return slot.ready; })) {
        if (Cancelled(cancel_)) return false;
      }
    }
    const bool whole =
        !Cancelled(cancel_) &&
        (slot.failed ? WriteHere(chunk) : write_(slot.text, Last(chunk) - First(chunk)));
    const std::lock_guard lock(mutex_);
    slot.ready = false;
    next_ = chunk + 1;
    changed_.notify_all();
    return whole;
  }

  // A chunk made and written here, a buffer's worth at a time, from a buffer on the stack:
  // where no thread or no memory could be had.
  bool WriteHere(std::size_t chunk) {
    std::array<char, kSpareBytes> spare;
    for (std::size_t first = First(chunk); first < Last(chunk);) {
      if (Cancelled(cancel_)) return false;
      std::size_t used = 0;
      const std::size_t next =
          lines_.WriteText(first, Last(chunk), spare.data(), spare.size(), used, end_);
      if (!write_(std::string_view(spare.data(), used), next - first)) return false;
      first = next;
    }
    if (!makers_.empty()) {
      const std::lock_guard lock(mutex_);
      next_ = chunk + 1;
      changed_.notify_all();
    }
    return true;
  }

  const LineStore& lines_;
  const LineEnd end_;
  const Write& write_;
  const std::atomic<bool>* const cancel_;
  const std::size_t size_;
  const std::size_t chunks_;

  std::vector<std::thread> makers_;
  unsigned started_ = 0;
  unsigned planned_ = 1;
  std::array<Slot, kChunksAhead> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the chunk to be written next
  bool quit_ = false;
};

}  // namespace

bool WriteAllText(const LineStore& lines, LineEnd end,
                  const std::function<bool(std::string_view text, std::size_t count)>& write,
                  const std::atomic<bool>* cancel) {
  TextWriter writer(lines, end, write, cancel);
  return writer.Run();
}

}  // namespace quintavel

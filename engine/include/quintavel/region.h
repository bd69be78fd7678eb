// Memory straight from the system for large tables and buffers: the engine's, and those of
// programs that keep many result lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quintavel {

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t PhysicalMemory();

// The memory budget of the process: the bytes it may keep resident, and its address space
// (RLIMIT_AS) when that is limited. A run whose next large table or buffer would pass it stops
// the way a stop by hand does (SolveResult::OutOfMemory). By default the budget is what the
// machine has: the physical memory and the cgroup's memory.max, less a reserve for the rest of the
// system; SetMemoryLimit lowers it for the whole process (0 goes back to the default).
void SetMemoryLimit(std::uint64_t bytes);
// Under an address space limit, the room a region leaves free beside it for what is not a
// region: thread stacks, libraries and the heap's growth. A program whose heap grows in small
// steps, running a small problem, needs far less than the default.
inline constexpr std::uint64_t kDefaultAddressReserve = std::uint64_t{48} << 20;
void SetAddressReserve(std::uint64_t bytes);
// Whether `bytes` more can be had within the budget now.
bool MemoryAvailable(std::size_t bytes);
// The budget in bytes: the smaller of the resident and the address space limits; 0 when neither
// can be told.
std::uint64_t MemoryBudget();

// Zeroed memory for a large table or buffer, straight from the system: pages are only backed
// once touched, and large regions ask for huge pages, which spare most page faults and the
// address translation misses of random look-ups. Throws std::bad_alloc when the memory cannot be
// had or would pass the memory budget.
class ZeroedRegion {
 public:
  ZeroedRegion() = default;
  explicit ZeroedRegion(std::size_t bytes);
  ~ZeroedRegion();
  ZeroedRegion(ZeroedRegion&& other) noexcept { Swap(other); }
  ZeroedRegion& operator=(ZeroedRegion&& other) noexcept {
    ZeroedRegion(std::move(other)).Swap(*this);
    return *this;
  }

  void* Data() const { return data_; }
  std::int32_t* Words() const { return static_cast<std::int32_t*>(data_); }

 private:
  void Swap(ZeroedRegion& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
  }

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// Zeroed memory straight from the system in small pages, of which the front and the tail can be
// given back while the rest stays where it is: for stores that grow and shrink a page at a time.
// Throws std::bad_alloc as ZeroedRegion does.
class Pages {
 public:
  Pages() = default;
  explicit Pages(std::size_t bytes);
  ~Pages() { Free(); }
  Pages(Pages&& other) noexcept { Swap(other); }
  Pages& operator=(Pages&& other) noexcept {
    Pages(std::move(other)).Swap(*this);
    return *this;
  }

  void* Data() const { return data_; }

  // Gives back everything from byte `from` on.
  void KeepFront(std::size_t from);
  // Gives back the whole pages before byte `upTo`; the rest stays where it is.
  void DropFront(std::size_t upTo);

 private:
  void Free();
  void Swap(Pages& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(dropped_, other.dropped_);
  }

  char* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace quintavel

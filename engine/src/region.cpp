#include "quintavel/region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quintavel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Regions smaller than a huge page come from the heap: that spares a system call each time a
// short list is sorted, and a huge page of its own would mostly be zeroed for nothing.
constexpr std::size_t kSmall = std::size_t{2} << 20;

bool FromHeap(std::size_t bytes) {
#if defined(__linux__)
  return bytes < kSmall;
#else
  return true;
#endif
}

}  // namespace

std::uint64_t PhysicalMemory() {
#if defined(__linux__)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && size > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
  }
#endif
  return 0;
}

ZeroedRegion::ZeroedRegion(std::size_t bytes)
    : bytes_((std::max<std::size_t>(bytes, 64) + 63) / 64 * 64) {
  if (FromHeap(bytes_)) {
    data_ = std::aligned_alloc(64, bytes_);
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(data_, 0, bytes_);
    return;
  }
#if defined(__linux__)
  // Whole huge pages, aligned to their size: on virtual machines a fault for each small page
  // costs several microseconds, a fault for a huge page hardly more than one of them. Only the
  // huge pages touched are backed.
  bytes_ = (bytes_ + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t mapped = bytes_ + kHugePage;
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(data, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + bytes_) {
    munmap(reinterpret_cast<void*>(aligned + bytes_), end - aligned - bytes_);
  }
  data_ = reinterpret_cast<void*>(aligned);
  madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
}

ZeroedRegion::~ZeroedRegion() {
  if (data_ == nullptr) return;
  if (FromHeap(bytes_)) {
    std::free(data_);
    return;
  }
#if defined(__linux__)
  munmap(data_, bytes_);
#endif
}

}  // namespace quintavel

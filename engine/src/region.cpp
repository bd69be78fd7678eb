#include "region.h"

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

// Small regions come from the heap, which spares a system call each time a short list is
// sorted.
constexpr std::size_t kSmall = std::size_t{256} << 10;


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
  void* data = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // Worth it only where whole huge pages fill up; smaller regions stay in small pages, of which
  // only the touched ones cost anything.
  if (bytes_ >= 2 * kHugePage) {
    madvise(data, bytes_, MADV_HUGEPAGE);
  } else {
#ifdef MADV_POPULATE_WRITE
    // Smaller regions are backed at once: on virtual machines a page fault for each small page
    // costs several microseconds, and a run fills such regions anyway. (A kernel without it
    // leaves the pages to be faulted in as they are touched.)
    madvise(data, bytes_, MADV_POPULATE_WRITE);
#endif
  }
  data_ = data;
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

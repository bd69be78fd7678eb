#include "quintavel/region.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

namespace {

std::atomic<std::uint64_t> gLimit{0};

// Room left beside the address space limit for stacks, libraries and the heap's small blocks.
std::atomic<std::uint64_t> gAddressReserve{kDefaultAddressReserve};

#if defined(__linux__)
// The memory.max of the cgroup v2 the process runs in; 0 when there is none or no limit.
std::uint64_t CgroupMemoryMax() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (!line.starts_with("0::")) continue;
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    std::string value;
    if (!(max >> value) || value == "max") return 0;
    try {
      return std::stoull(value);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// The process's address space and resident memory in bytes, from /proc/self/statm.
bool ProcessMemory(std::uint64_t& address, std::uint64_t& resident) {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  unsigned long long pages = 0;
  unsigned long long residentPages = 0;
  // The kernel writes these numbers; the count of fields read is checked.
  if (std::sscanf(text, "%llu %llu", &pages, &residentPages) != 2) {  // NOLINT(cert-err34-c)
    return false;
  }
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  address = pages * page;
  resident = residentPages * page;
  return true;
}
#endif

// What the machine lets the process keep resident: the smaller of the physical memory and the
// cgroup's limit, less an eighth (at most 2 GB) for the rest of the system.
std::uint64_t MachineResidentLimit() {
  static const std::uint64_t limit = [] {
    std::uint64_t base = PhysicalMemory();
#if defined(__linux__)
    const std::uint64_t group = CgroupMemoryMax();
    if (group != 0 && (base == 0 || group < base)) base = group;
#endif
    if (base == 0) return std::uint64_t{0};
    return base - std::min<std::uint64_t>(base / 8, std::uint64_t{2} << 30);
  }();
  return limit;
}

// The machine's resident limit, or the one set, whichever is lower; 0 when neither is known.
std::uint64_t ResidentLimit() {
  std::uint64_t most = MachineResidentLimit();
  const std::uint64_t set = gLimit.load(std::memory_order_relaxed);
  if (set != 0 && (most == 0 || set < most)) most = set;
  return most;
}

#if defined(__linux__)
// RLIMIT_AS; 0 when the address space is not limited.
std::uint64_t AddressLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}
#endif

}  // namespace

void SetMemoryLimit(std::uint64_t bytes) {
  gLimit.store(bytes, std::memory_order_relaxed);
}

void SetAddressReserve(std::uint64_t bytes) {
  gAddressReserve.store(bytes, std::memory_order_relaxed);
}

std::uint64_t MemoryBudget() {
  std::uint64_t most = ResidentLimit();
#if defined(__linux__)
  const std::uint64_t address = AddressLimit();
  if (address != 0 && (most == 0 || address < most)) most = address;
#endif
  return most;
}

bool MemoryAvailable(std::size_t bytes) {
#if defined(__linux__)
  std::uint64_t address = 0;
  std::uint64_t resident = 0;
  if (!ProcessMemory(address, resident)) return true;
  const std::uint64_t addressLimit = AddressLimit();
  if (addressLimit != 0 &&
      address + bytes + gAddressReserve.load(std::memory_order_relaxed) > addressLimit) {
    return false;
  }
  const std::uint64_t most = ResidentLimit();
  return most == 0 || resident + bytes <= most;
#else
  (void)bytes;
  return gLimit.load(std::memory_order_relaxed) == 0;
#endif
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
  if (!MemoryAvailable(bytes_)) throw std::bad_alloc();
  const std::size_t mapped = bytes_ + kHugePage;
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(data, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + bytes_) {
    // Addresses aligned to huge pages are computed as integers.
    munmap(reinterpret_cast<void*>(aligned + bytes_),  // NOLINT(performance-no-int-to-ptr)
           end - aligned - bytes_);
  }
  data_ = reinterpret_cast<void*>(aligned);  // NOLINT(performance-no-int-to-ptr)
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

namespace {

std::size_t SmallPage() {
#if defined(__linux__)
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
  return page;
#else
  return 4096;
#endif
}

std::size_t RoundUpToPages(std::size_t bytes) {
  return (bytes + SmallPage() - 1) / SmallPage() * SmallPage();
}

}  // namespace

Pages::Pages(std::size_t bytes) : bytes_(RoundUpToPages(std::max<std::size_t>(bytes, 1))) {
#if defined(__linux__)
  if (!MemoryAvailable(bytes_)) throw std::bad_alloc();
  void* data = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
#else
  data_ = static_cast<char*>(std::calloc(bytes_, 1));
  if (data_ == nullptr) throw std::bad_alloc();
#endif
}

void Pages::KeepFront(std::size_t from) {
#if defined(__linux__)
  from = RoundUpToPages(from);
  if (from < bytes_) {
    munmap(data_ + from, bytes_ - from);
    bytes_ = from;
  }
#else
  (void)from;
#endif
}

void Pages::DropFront(std::size_t upTo) {
#if defined(__linux__)
  upTo = std::min(upTo / SmallPage() * SmallPage(), bytes_);
  if (upTo > dropped_) {
    munmap(data_ + dropped_, upTo - dropped_);
    dropped_ = upTo;
  }
#else
  (void)upTo;
#endif
}

void Pages::Free() {
  if (data_ == nullptr) return;
#if defined(__linux__)
  if (bytes_ > dropped_) munmap(data_ + dropped_, bytes_ - dropped_);
#else
  std::free(data_);
#endif
  data_ = nullptr;
}

}  // namespace quintavel

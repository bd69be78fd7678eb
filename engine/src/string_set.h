// A set of distinct byte strings for the fast engine, kept packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "hashing.h"
#include "quintavel/region.h"

namespace quintavel {

// Distinct lines: the bytes live one after another in blocks that never move; the table holds
// the hash and the place of each line. About 24 bytes per line beside the text.
class PackedStringSet {
 public:
  // Adds the line; false when an equal line is there already.
  bool Insert(std::string_view line) { return Insert(line, HashBytes(line)); }

  bool Insert(std::string_view line, std::uint64_t hash) {
    if ((size_ + 1) * 2 > slotCount_) Grow();
    const std::uint64_t tag = hash | 1u;
    for (std::size_t k = tag & mask_;; k = (k + 1) & mask_) {
      Slot& s = slots_[k];
      if (s.tag == 0) {
        // The bytes first: a slot is taken only once its line is stored.
        s.place = Store(line);
        s.tag = tag;
        ++size_;
        return true;
      }
      if (s.tag == tag && At(s.place) == line) return false;
    }
  }

  std::size_t Size() const { return size_; }

 private:
  static constexpr int kBlockBits = 22;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  struct Slot {
    std::uint64_t tag = 0;  // the hash with its lowest bit set, also its home; 0: a free slot
    std::uint64_t place = 0;
  };

  const char* Bytes(std::uint64_t place) const {
    return static_cast<const char*>(blocks_[place >> kBlockBits].Data()) +
           (place & (kBlockSize - 1));
  }

  std::string_view At(std::uint64_t place) const {
    const char* at = Bytes(place);
    return {at + 1, static_cast<unsigned char>(at[0])};
  }

  // A length byte, then the line; a line never spans two blocks.
  std::uint64_t Store(std::string_view line) {
    const std::size_t need = line.size() + 1;
    if (blocks_.empty() || used_ + need > kBlockSize) {
      ZeroedRegion block(kBlockSize);  // pages are touched only as lines arrive
      blocks_.push_back(std::move(block));
      used_ = 0;
    }
    const std::uint64_t place = ((blocks_.size() - 1) << kBlockBits) | used_;
    char* at = static_cast<char*>(blocks_.back().Data()) + used_;
    at[0] = static_cast<char>(line.size());
    std::memcpy(at + 1, line.data(), line.size());
    used_ += need;
    return place;
  }

  // The new table is had before anything changes: when it cannot be had, the set stays as it
  // was.
  void Grow() {
    const std::size_t count = std::max<std::size_t>(1024, slotCount_ * 2);
    ZeroedRegion region(count * sizeof(Slot));
    Slot* slots = static_cast<Slot*>(region.Data());
    const std::size_t mask = count - 1;
    for (std::size_t k = 0; k < slotCount_; ++k) {
      const Slot& s = slots_[k];
      if (s.tag == 0) continue;
      std::size_t at = s.tag & mask;
      while (slots[at].tag != 0) at = (at + 1) & mask;
      slots[at] = s;
    }
    region_ = std::move(region);
    slots_ = slots;
    slotCount_ = count;
    mask_ = mask;
  }

  ZeroedRegion region_;  // the slots: zero is a free slot
  Slot* slots_ = nullptr;
  std::size_t slotCount_ = 0;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::vector<ZeroedRegion> blocks_;
  std::size_t used_ = 0;
};

}  // namespace quintavel

// Hashes for the engine's tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quintavel {

inline std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t HashBytes(std::string_view s) {
  // The length is part of the seed because the tail is padded with zeros: without it "a" and "a\0"
  // would hash alike.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  std::size_t k = 0;
  for (; k + 8 <= s.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + k, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    // Multiplying carries bits only upward; the rotation brings high bits down again.
    h = (h << 29) | (h >> 35);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + k, s.size() - k);
  return Mix(h ^ tail);
}

}  // namespace quintavel

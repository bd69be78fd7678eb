// The order of the result list, and sorting lines into it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quintavel/engine.h"
#include "quintavel/region.h"

namespace quintavel {

namespace {

// The leading number of a line (after blanks) and the position where the rest begins.
std::int64_t LeadingNumber(std::string_view line, std::size_t& rest) {
  std::size_t k = 0;
  while (k < line.size() && line[k] == ' ') ++k;
  const bool negative = k < line.size() && line[k] == '-';
  if (negative) ++k;
  std::int64_t value = 0;
  for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
    if (value < (std::int64_t{1} << 40)) value = value * 10 + (line[k] - '0');
  }
  rest = k;
  return negative ? -value : value;
}

}  // namespace

bool LineLess(std::string_view a, std::string_view b) {
  std::size_t restA = 0;
  std::size_t restB = 0;
  const std::int64_t numberA = LeadingNumber(a, restA);
  const std::int64_t numberB = LeadingNumber(b, restB);
  if (numberA != numberB) return numberA < numberB;
  // char_traits<char> compares as unsigned char: byte order.
  return a.substr(restA) < b.substr(restB);
}

namespace {

// Eight bytes of a text from `at` as one number that orders like the bytes; zeros past its end.
std::uint64_t BytesKey(std::string_view text, std::size_t at) {
  if (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    return __builtin_bswap64(word);  // the first byte the highest
  }
  std::uint64_t key = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    key <<= 8;
    if (at + k < text.size()) key |= static_cast<unsigned char>(text[at + k]);
  }
  return key;
}

}  // namespace

namespace {

// A line's place in the sort: its leading number, sixteen bytes of the rest from some offset,
// and the line itself, as the rest and the length of what comes before it.
struct Keyed {
  std::int64_t number;
  std::uint64_t head;
  std::uint64_t next;
  const char* rest;
  std::uint32_t restSize;
  std::uint32_t skipped;

  std::string_view Rest() const { return {rest, restSize}; }
  std::string_view Line() const { return {rest - skipped, skipped + restSize}; }
};

bool KeyLess(const Keyed& a, const Keyed& b) {
  if (a.number != b.number) return a.number < b.number;
  if (a.head != b.head) return a.head < b.head;
  return a.next < b.next;
}

bool KeyEqual(const Keyed& a, const Keyed& b) {
  return a.number == b.number && a.head == b.head && a.next == b.next;
}

// Keys sorted up to `offset` bytes of the rest: every run of equal keys is sorted again by the
// next sixteen bytes of its lines, until the lines differ or end. The comparisons look only
// at keys side by side in memory; each line is read once per sixteen bytes.
void Refine(Keyed* first, Keyed* last, std::size_t offset) {
  while (first != last) {
    Keyed* end = first + 1;
    while (end != last && KeyEqual(*first, *end)) ++end;
    if (end - first > 1) {
      bool longer = false;
      for (Keyed* k = first; k != end; ++k) {
        if (end - k > 8) __builtin_prefetch(k[8].rest + offset);
        longer = longer || offset < k->restSize;
        k->head = BytesKey(k->Rest(), offset);
        k->next = BytesKey(k->Rest(), offset + 8);
      }
      // Runs of lines that ended together are equal lines.
      if (longer) {
        std::sort(first, end, KeyLess);
        Refine(first, end, offset + 16);
      }
    }
    first = end;
  }
}

// Sorts the keys completely. Many keys are split by splitters from a sample into parts, one
// per processor; a key strictly below another belongs to a line below the other's, and equal
// keys stay in one part, so the parts sorted side by side give the whole order.
void SortKeys(std::span<Keyed> keys) {
  const auto sortPart = [&](Keyed* first, Keyed* last) {
    std::sort(first, last, KeyLess);
    Refine(first, last, 16);
  };
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads < 2 || keys.size() < (std::size_t{1} << 14)) {
    sortPart(keys.data(), keys.data() + keys.size());
    return;
  }
  std::vector<Keyed> sample;
  const std::size_t step = keys.size() / 1024;
  for (std::size_t k = 0; k < keys.size(); k += step) sample.push_back(keys[k]);
  std::sort(sample.begin(), sample.end(), KeyLess);
  std::vector<Keyed*> bounds{keys.data()};
  for (std::size_t p = 1; p < threads; ++p) {
    const Keyed splitter = sample[p * sample.size() / threads];
    bounds.push_back(std::partition(bounds.back(), keys.data() + keys.size(),
                                    [&](const Keyed& k) { return KeyLess(k, splitter); }));
  }
  bounds.push_back(keys.data() + keys.size());
  std::vector<std::thread> workers;
  for (std::size_t p = 1; p < threads; ++p) {
    workers.emplace_back(sortPart, bounds[p], bounds[p + 1]);
  }
  sortPart(bounds[0], bounds[1]);
  for (std::thread& t : workers) t.join();
}

// The sort keys of lines, in memory of their own; large key arrays come in huge pages.
class KeyArray {
 public:
  explicit KeyArray(std::span<const std::string_view> lines)
      : memory_(lines.size() * sizeof(Keyed)),
        keys_(static_cast<Keyed*>(memory_.Data()), lines.size()) {
    // What follows the leading number begins alike in every line (" = " at least): the keys
    // start after that.
    std::size_t common = SIZE_MAX;
    std::string_view first;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::size_t rest = 0;
      const std::int64_t number = LeadingNumber(lines[k], rest);
      const std::string_view tail = lines[k].substr(rest);
      if (k == 0) first = tail;
      std::size_t same = 0;
      const std::size_t most = std::min({common, tail.size(), first.size()});
      while (same < most && tail[same] == first[same]) ++same;
      common = same;
      keys_[k] = {number,
                  0,
                  0,
                  tail.data(),
                  static_cast<std::uint32_t>(tail.size()),
                  static_cast<std::uint32_t>(rest)};
    }
    for (Keyed& key : keys_) {
      key.rest += common;
      key.restSize -= static_cast<std::uint32_t>(common);
      key.skipped += static_cast<std::uint32_t>(common);
      key.head = BytesKey(key.Rest(), 0);
      key.next = BytesKey(key.Rest(), 8);
    }
  }
  std::span<Keyed> Keys() const { return keys_; }

 private:
  ZeroedRegion memory_;
  std::span<Keyed> keys_;
};

// Sorts lines completely by their keys.
void SortByKeys(std::span<std::string_view> lines) {
  const KeyArray keys(lines);
  SortKeys(keys.Keys());
  for (std::size_t k = 0; k < lines.size(); ++k) lines[k] = keys.Keys()[k].Line();
}

}  // namespace

void SortLines(std::vector<std::string_view>& lines) {
  ZeroedRegion numberMemory(lines.size() * sizeof(std::int64_t));
  std::span<std::int64_t> numbers(static_cast<std::int64_t*>(numberMemory.Data()), lines.size());
  std::int64_t low = INT64_MAX;
  std::int64_t high = INT64_MIN;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::size_t rest = 0;
    numbers[k] = LeadingNumber(lines[k], rest);
    low = std::min(low, numbers[k]);
    high = std::max(high, numbers[k]);
  }
  // Numbers far apart, or all the same (a solving run's lines): the keys sort them at once.
  if (lines.empty() || high == low ||
      high - low >= 4 * static_cast<std::int64_t>(lines.size()) + 16) {
    SortByKeys(lines);
    return;
  }
  // Numbers from a narrow range, as a sweep lists one line per target: placed by counting,
  // then only the groups of equal numbers sorted by the rest of their lines.
  const auto groups = static_cast<std::size_t>(high - low) + 1;
  ZeroedRegion startMemory((groups + 1) * sizeof(std::uint32_t));
  const std::span<std::uint32_t> start(static_cast<std::uint32_t*>(startMemory.Data()), groups + 1);
  for (const std::int64_t number : numbers) ++start[static_cast<std::size_t>(number - low) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  ZeroedRegion placedMemory(lines.size() * sizeof(std::string_view));
  const std::span<std::string_view> placed(static_cast<std::string_view*>(placedMemory.Data()),
                                           lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    placed[start[static_cast<std::size_t>(numbers[k] - low)]++] = lines[k];
  }
  // `start` now holds the end of each group.
  for (std::size_t b = 0, first = 0; b + 1 < start.size(); first = start[b++]) {
    if (start[b] - first < 2) continue;
    SortByKeys(placed.subspan(first, start[b] - first));
  }
  std::copy(placed.begin(), placed.end(), lines.begin());
}

void SortLines(std::vector<std::string>& lines) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  SortLines(views);
  std::vector<std::string> sorted;
  sorted.reserve(lines.size());
  for (const std::string_view view : views) sorted.emplace_back(view);
  lines = std::move(sorted);
}

}  // namespace quintavel

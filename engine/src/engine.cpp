/*
 * Hands each run to the plain reference searcher or the fast one, and holds the helpers around a
 * run: limiting a sweep's range, ordering result lines and writing times as text. A line is
 * ordered by its leading number first and by the bytes after it second; both the pairwise
 * comparison and the bulk sort read that number through the same parser. The formatting works on
 * decimal digits as text, so rounding and the choice of notation do not depend on the C library's
 * locale.
 */
#include "quintavel/engine.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fast.h"
#include "search_state.h"

namespace quintavel {

SolveResult Solve(const Problem& problem, std::int32_t target, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  if (options.Reference) return SolveReference(problem, target, window, stopped, options.Monitor);
  return SolveFast(problem, target, window, stopped, options);
}

// The fast path leaves `stopped` true on return, even after a full run. A flag still set on entry
// skips the search and reports the whole range as unreached, so it must be cleared before each
// call.
SweepResult Sweep(const Problem& problem, std::int32_t low, std::int32_t high, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  if (options.Reference) {
    return SweepReference(problem, low, high, window, stopped, options.Monitor);
  }
  return SweepFast(problem, low, high, window, stopped, options);
}

// A `high` below the raised `low` is left alone, which makes the range empty: -5 and -2 become {0,
// -2}.
std::pair<std::int32_t, std::int32_t> BoundRange(std::int32_t low, std::int32_t high) {
  low = std::max(low, std::int32_t{0});
  // The sum is taken in 64 bits because `low` may be near the 32-bit maximum.
  const std::int64_t top = std::min<std::int64_t>(std::int64_t{low} + kMaxRangeSpan,
                                                  std::numeric_limits<std::int32_t>::max());
  if (high > top) high = static_cast<std::int32_t>(top);
  return {low, high};
}

namespace {

// The leading number of a line (after blanks) and the position where the rest begins.
std::int64_t LeadingNumber(std::string_view line, std::size_t& rest) {
  std::size_t k = 0;
  while (k < line.size() && line[k] == ' ') ++k;
  const bool negative = k < line.size() && line[k] == '-';
  if (negative) ++k;
  std::int64_t value = 0;
  for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
    // Digits past the bound are consumed but no longer counted, so the value stays below 11 * 2^40
    // and the difference of two such numbers cannot overflow. Without any digit the result is 0.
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
  std::uint64_t key = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    key <<= 8;
    // The shift above runs past the end too, so a short text fills the high bytes: "AB" gives
    // 0x4142 followed by twelve zero hex digits. The unsigned cast keeps bytes above 127 from
    // sign-extending over the rest of the key.
    if (at + k < text.size()) key |= static_cast<unsigned char>(text[at + k]);
  }
  return key;
}

}  // namespace

void SortLines(std::vector<std::string_view>& lines) {
  // Each line's leading number and the first sixteen bytes of the rest are read once; the
  // comparisons look at the lines themselves only when those are equal.
  struct Keyed {
    std::int64_t number;
    std::uint64_t head;
    std::uint64_t next;
    std::uint32_t rest;
    // Position in `lines`, which must keep its order until the sorted copy is built, since `less`
    // looks lines up by it.
    std::uint32_t index;
  };
  std::vector<Keyed> keys(lines.size());
  std::int64_t low = INT64_MAX;
  std::int64_t high = INT64_MIN;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::size_t rest = 0;
    const std::int64_t number = LeadingNumber(lines[k], rest);
    keys[k] = {number, BytesKey(lines[k], rest), BytesKey(lines[k], rest + 8),
               static_cast<std::uint32_t>(rest), static_cast<std::uint32_t>(k)};
    low = std::min(low, number);
    high = std::max(high, number);
  }
  auto less = [&](const Keyed& a, const Keyed& b) {
    if (a.number != b.number) return a.number < b.number;
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    const std::string_view x = lines[a.index].substr(a.rest);
    const std::string_view y = lines[b.index].substr(b.rest);
    // The first sixteen bytes are known to tie here; the min keeps substr from throwing on shorter
    // rests.
    return x.substr(std::min<std::size_t>(16, x.size())) <
           y.substr(std::min<std::size_t>(16, y.size()));
  };
  // The empty test comes first: without lines, `high - low` would overflow on its starting values.
  if (!lines.empty() && high - low < 4 * static_cast<std::int64_t>(lines.size()) + 16) {
    // Numbers from a narrow range, as a sweep lists one line per target: placed by counting,
    // then each group of equal numbers sorted by the rest of its lines.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(high - low) + 2, 0);
    // Counting one place higher turns the sums into group starts. Numbers 5, 7, 5 count as {0, 2,
    // 0, 1} and sum to {0, 2, 2, 3}; placing then moves the first three to the group ends 2, 2, 3.
    for (const Keyed& k : keys) ++start[static_cast<std::size_t>(k.number - low) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<Keyed> placed(keys.size());
    for (const Keyed& k : keys) placed[start[static_cast<std::size_t>(k.number - low)]++] = k;
    // `start` now holds the end of each group.
    for (std::size_t b = 0, first = 0; b + 1 < start.size(); first = start[b++]) {
      if (start[b] - first > 1) std::sort(placed.begin() + first, placed.begin() + start[b], less);
    }
    keys = std::move(placed);
  } else {
    std::sort(keys.begin(), keys.end(), less);
  }
  std::vector<std::string_view> sorted(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) sorted[k] = lines[keys[k].index];
  lines = std::move(sorted);
}

void SortLines(std::vector<std::string>& lines) {
  // The views point into `lines`, so the strings are copied out before it is replaced.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  SortLines(views);
  std::vector<std::string> sorted;
  sorted.reserve(lines.size());
  for (const std::string_view view : views) sorted.emplace_back(view);
  lines = std::move(sorted);
}

std::string FormatGeneral(double value, char decimalPoint) {
  if (value == 0) return "0";
  // The decimal digits first, then rounded to four significant digits, halves away from zero.
  char buffer[64];
  // Twenty decimals give 21 digits, so the fifth one, which decides the rounding, is present.
  std::snprintf(buffer, sizeof buffer, "%.20e", value);
  const std::string text(buffer);
  std::string result;
  std::size_t k = 0;
  if (text[k] == '-') {
    result += '-';
    ++k;
  }
  std::string digits;
  for (; k < text.size() && text[k] != 'e'; ++k) {
    // Skips the decimal point, whichever character the locale uses.
    if (text[k] >= '0' && text[k] <= '9') digits += text[k];
  }
  int exponent = std::atoi(text.c_str() + k + 1);
  const bool roundUp = digits[4] >= '5';
  digits.resize(4);
  if (roundUp) {
    int d = 3;
    while (d >= 0 && digits[d] == '9') digits[d--] = '0';
    if (d >= 0) {
      ++digits[d];
    } else {
      // All four digits were nines: 9999.6 becomes 1000 with exponent 4 and prints as "1E4".
      digits = "1000";
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Plain notation covers exponents -4 to 3, tested after rounding since a carry can raise the
  // exponent.
  if (exponent >= -4 && exponent < 4) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      // Puts back zeros trimmed above: 20 is held as "2" and needs two whole digits.
      if (digits.size() < whole) digits.append(whole - digits.size(), '0');
      result += digits.substr(0, whole);
      if (digits.size() > whole) {
        result += decimalPoint;
        result += digits.substr(whole);
      }
    } else {
      result += '0';
      result += decimalPoint;
      // 0.00012 has exponent -4 and gets three zeros before "12".
      result.append(static_cast<std::size_t>(-exponent - 1), '0');
      result += digits;
    }
  } else {
    result += digits[0];
    if (digits.size() > 1) {
      result += decimalPoint;
      result += digits.substr(1);
    }
    result += 'E';
    result += std::to_string(exponent);
  }
  return result;
}

std::string FormatElapsed(double seconds, char decimalPoint) {
  // The unit is chosen before rounding, so 0.99996 seconds reads "1000 ms".
  if (seconds >= 1) return "Zeit " + FormatGeneral(seconds, decimalPoint) + " s";
  return "Zeit " + FormatGeneral(seconds * 1000, decimalPoint) + " ms";
}

}  // namespace quintavel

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

SweepResult Sweep(const Problem& problem, std::int32_t low, std::int32_t high, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options) {
  if (options.Reference) {
    return SweepReference(problem, low, high, window, stopped, options.Monitor);
  }
  return SweepFast(problem, low, high, window, stopped, options);
}

std::pair<std::int32_t, std::int32_t> BoundRange(std::int32_t low, std::int32_t high) {
  low = std::max(low, std::int32_t{0});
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

void SortLines(std::vector<std::string_view>& lines) {
  // The leading numbers are read once, not at every comparison.
  std::vector<std::int64_t> numbers(lines.size());
  std::vector<std::size_t> rests(lines.size());
  std::int64_t low = INT64_MAX;
  std::int64_t high = INT64_MIN;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    numbers[k] = LeadingNumber(lines[k], rests[k]);
    low = std::min(low, numbers[k]);
    high = std::max(high, numbers[k]);
  }
  std::vector<std::uint32_t> order(lines.size());
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    return numbers[a] != numbers[b] ? numbers[a] < numbers[b]
                                    : lines[a].substr(rests[a]) < lines[b].substr(rests[b]);
  };
  if (!lines.empty() && high - low < 4 * static_cast<std::int64_t>(lines.size()) + 16) {
    // Numbers from a narrow range, as a sweep lists one line per target: placed by counting,
    // then each group of equal numbers sorted by the rest of its lines.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(high - low) + 2, 0);
    for (const std::int64_t n : numbers) ++start[static_cast<std::size_t>(n - low) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (std::uint32_t k = 0; k < lines.size(); ++k) {
      order[start[static_cast<std::size_t>(numbers[k] - low)]++] = k;
    }
    // `start` now holds the end of each group.
    for (std::size_t b = 0, first = 0; b + 1 < start.size(); first = start[b++]) {
      if (start[b] - first > 1) std::sort(order.begin() + first, order.begin() + start[b], less);
    }
  } else {
    for (std::uint32_t k = 0; k < lines.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), less);
  }
  std::vector<std::string_view> sorted(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) sorted[k] = lines[order[k]];
  lines = std::move(sorted);
}

void SortLines(std::vector<std::string>& lines) {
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
      digits = "1000";
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= -4 && exponent < 4) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() < whole) digits.append(whole - digits.size(), '0');
      result += digits.substr(0, whole);
      if (digits.size() > whole) {
        result += decimalPoint;
        result += digits.substr(whole);
      }
    } else {
      result += '0';
      result += decimalPoint;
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
  if (seconds >= 1) return "Zeit " + FormatGeneral(seconds, decimalPoint) + " s";
  return "Zeit " + FormatGeneral(seconds * 1000, decimalPoint) + " ms";
}

}  // namespace quintavel

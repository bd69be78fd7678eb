/*
 * Translates lines of one solving run to keys and back through tables that the constructor fills
 * once. It gives each distinct starting number a code, then spells out every pair of codes for
 * WriteLine. Encode checks the target part and drops it, so a key can be read only by a codec with
 * the same target and numbers; Decode puts that part back.
 */
#include "lines/line_keys.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lines/line_text.h"

namespace quintavel {
namespace {

constexpr std::uint8_t kEnd = 0;
constexpr std::uint8_t kOpen = LineKeyCodec::kOpen;
constexpr std::uint8_t kClose = LineKeyCodec::kClose;

}  // namespace

LineKeyCodec::LineKeyCodec(const Problem& problem, std::int32_t target) {
  char prefix[32];
  prefix_.assign(prefix, static_cast<std::size_t>(WriteTargetPart(prefix, target, false)));
  std::memcpy(prefixText_.data(), prefix_.data(), prefix_.size());
  std::vector<std::pair<std::string, std::int32_t>> numbers;
  for (int k = 0; k < problem.NumberCount; ++k) {
    const std::int32_t value = problem.Numbers[static_cast<std::size_t>(k)];
    std::string text = std::to_string(value);
    // A repeated number gets one code, or equal lines could have different keys. Numbers 10, 2, 10
    // leave "10" and "2", which sort in that order and get codes 7 and 8.
    if (std::find(numbers.begin(), numbers.end(), std::pair{text, value}) == numbers.end()) {
      numbers.emplace_back(std::move(text), value);
    }
  }
  std::sort(numbers.begin(), numbers.end());  // by text: the order of their bytes
  for (const auto& [text, value] : numbers) {
    const auto code = static_cast<std::uint8_t>(kFirstNumber + distinct_);
    texts_[code] = text;
    values_[static_cast<std::size_t>(distinct_)] = value;
    codes_[static_cast<std::size_t>(distinct_++)] = code;
  }
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned first = byte >> 4;
    const unsigned second = byte & 15;
    std::string text = texts_[first];
    // A first code of 0 ends the line, so the second adds nothing. If 7 stands for "10", byte 0x71
    // gives "10 * " and byte 0x70 gives "10" with last set.
    if (first != kEnd) text += texts_[second];
    TokenPair& pair = pairs_[byte];
    std::memcpy(pair.text, text.data(), text.size());
    pair.size = static_cast<std::uint8_t>(text.size());
    pair.last = first == kEnd || second == kEnd;
  }
}

LineKey LineKeyCodec::Encode(std::string_view line) const {
  if (!line.starts_with(prefix_)) throw std::logic_error("a line of another target");
  KeyWriter key;
  const auto put = [&](std::uint8_t code) {
    // Checked before Put, which would write past its two words at token 33.
    if (key.Tokens() == 32) throw std::logic_error("a line of more than 32 tokens");
    key.Put(code);
  };
  const char* at = line.data() + prefix_.size();
  const char* const end = line.data() + line.size();
  while (at < end) {
    switch (*at) {
      case '(':
        put(kOpen);
        ++at;
        break;
      case ')':
        put(kClose);
        ++at;
        break;
      case ' ':
        if (end - at < 3) throw std::logic_error("a line that ends in an operator");
        put(OperatorCode(at[1]));
        at += 3;
        break;
      default: {
        // A minus here is a sign: an operator's minus follows a blank and is consumed with it
        // above.
        const bool negative = *at == '-';
        const char* digit = at + (negative ? 1 : 0);
        std::int64_t value = 0;
        for (; digit < end && *digit >= '0' && *digit <= '9'; ++digit)
          value = value * 10 + (*digit - '0');
        if (digit == at + (negative ? 1 : 0))
          throw std::logic_error("an unknown character in a line");
        at = digit;
        if (negative) value = -value;
        // Searched here because NumberCode returns the last code for an unknown value, which would
        // hide the error.
        int k = 0;
        while (k < distinct_ && values_[static_cast<std::size_t>(k)] != value) ++k;
        if (k == distinct_)
          throw std::logic_error("a line with a number that is no starting number");
        put(codes_[static_cast<std::size_t>(k)]);
      }
    }
  }
  return key.Key();
}

void LineKeyCodec::Decode(const LineKey& key, std::string& out) const {
  out = prefix_;
  for (int t = 0; t < 32; ++t) {
    const unsigned code = key.Token(t);
    // A key of 32 tokens has no end code; the loop's bound stops it.
    if (code == kEnd) break;
    out += texts_[code];
  }
}

}  // namespace quintavel

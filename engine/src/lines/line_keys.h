// A solving run's lines kept as 128-bit keys that sort like their text.
//
// Every line of a solving run starts with the same "<target> = ", and the rest is a sequence of
// tokens: "(", ")", the four operators with their blanks, and the starting numbers. That makes
// at most 31 tokens (nine numbers, eight operators, and a pair of parentheses for each of the
// seven steps that can be enclosed), and at most sixteen different ones: each takes four bits.
// Their codes are chosen so that the keys order like the texts' bytes:
//   - after a number or ")": the end of the line (0) < " * " < " + " < " - " < " / " < ")",
//     as the blank (0x20) comes before ")" and '*' < '+' < '-' < '/';
//   - where a number may stand: "(" < the numbers, in the order of their texts ('(' is 0x28,
//     a minus sign 0x2D, digits from 0x30); a number's text before a longer one that it begins
//     ("1" before "12"), as what follows a number (a blank, ")" or the end) comes before a digit.
// So the key is the whole line: equal keys are equal lines, and the list's order is the keys'
// order. A line takes 16 bytes instead of its text's 40 to 60, and no text is kept at all.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quintavel/engine.h"

namespace quintavel {

struct LineKey {
  std::uint64_t high = 0;  // the first sixteen tokens, the first one in the top four bits
  std::uint64_t low = 0;   // the next sixteen

  friend auto operator<=>(const LineKey&, const LineKey&) = default;
  // No line has the key 0: it marks a free slot.
  bool Empty() const { return (high | low) == 0; }
  // Token `t` (from 0), four bits; 0 past the end of the line.
  unsigned Token(int t) const {
    const std::uint64_t word = t < 16 ? high : low;
    return static_cast<unsigned>(word >> (60 - 4 * (t & 15))) & 15;
  }
};

// Writes a key token by token.
class KeyWriter {
 public:
  void Put(std::uint8_t code) {
    words_[tokens_ >> 4] |= std::uint64_t{code} << (60 - 4 * (tokens_ & 15));
    ++tokens_;
  }
  LineKey Key() const { return {words_[0], words_[1]}; }
  int Tokens() const { return tokens_; }

 private:
  std::uint64_t words_[2] = {0, 0};
  int tokens_ = 0;
};

class LineKeyCodec {
 public:
  static constexpr std::uint8_t kClose = 5;
  static constexpr std::uint8_t kOpen = 6;

  LineKeyCodec(const Problem& problem, std::int32_t target);

  static std::uint8_t OperatorCode(char op) {
    return op == '*' ? 1 : op == '+' ? 2 : op == '-' ? 3 : 4;
  }
  // The operator of a code, or 0 for a code that is none.
  static char OperatorOf(unsigned code) { return code >= 1 && code <= 4 ? "*+-/"[code - 1] : '\0'; }
  // The code of a starting number.
  std::uint8_t NumberCode(std::int32_t value) const {
    int k = 0;
    while (k + 1 < distinct_ && values_[static_cast<std::size_t>(k)] != value) ++k;
    return codes_[static_cast<std::size_t>(k)];
  }

  // The key of a line of this run. Throws std::logic_error for a text that is none (another
  // target part, a number that is no starting number, too many tokens).
  LineKey Encode(std::string_view line) const;
  // The line of a key, into `out`.
  void Decode(const LineKey& key, std::string& out) const;
  // Writes the lines of keys[0..count), each followed by `end`, from `out` on while at least
  // kLineTextRoom bytes are left before `limit`; moves `out` past them and returns how many went.
  std::size_t WriteKeys(const LineKey* keys, std::size_t count, char*& out, const char* limit,
                        LineEnd end) const {
    char* at = out;
    std::size_t k = 0;
    for (; k < count && static_cast<std::size_t>(limit - at) >= kLineTextRoom; ++k) {
      at = WriteLine(keys[k], at, end);
    }
    out = at;
    return k;
  }
  // Writes the line of a key and its end at `out`, which has room for kLineTextRoom bytes;
  // returns where they end. Two tokens at a time, from a table of their texts.
  char* WriteLine(const LineKey& key, char* out, LineEnd end) const {
    std::memcpy(out, prefixText_.data(), prefixText_.size());  // whole: one wide copy
    out += prefix_.size();
    for (int b = 0; b < 16; ++b) {
      const std::uint64_t word = b < 8 ? key.high : key.low;
      const TokenPair& pair = pairs_[(word >> (56 - 8 * (b & 7))) & 0xff];
      std::memcpy(out, pair.text, sizeof pair.text);  // the whole slot: fewer, wider copies
      out += pair.size;
      if (pair.last) break;
    }
    if (end == LineEnd::CrLf) *out++ = '\r';
    *out++ = '\n';
    return out;
  }

 private:
  static constexpr int kFirstNumber = 7;

  // The text of one byte of a key: two tokens, or one and the end of the line.
  struct alignas(32) TokenPair {  // one to a half cache line
    char text[24];                // two numbers of eleven characters at most
    std::uint8_t size = 0;
    bool last = false;  // the line ends in this byte
  };

  std::string prefix_;  // "<target> = "
  // The same, with room to spare: eleven characters of a number and " = " at most.
  std::array<char, 16> prefixText_{};
  // By code: the end, the operators, ")", "(", then the numbers.
  std::array<std::string, 16> texts_{"", " * ", " + ", " - ", " / ", ")", "("};
  std::array<std::int32_t, kMaxNumbers> values_{};  // the distinct starting numbers
  std::array<std::uint8_t, kMaxNumbers> codes_{};   // and their codes
  int distinct_ = 0;
  std::array<TokenPair, 256> pairs_{};
};

}  // namespace quintavel

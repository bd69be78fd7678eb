// Numbers and messages as the window shows them.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "quintavel/engine.h"

namespace quintavel {

// Gives four significant digits without trailing zeros: plain notation for decimal exponents -4 to
// 3, otherwise a form like 1.5E-7.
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
    // Keeping digits alone drops the decimal separator, whichever one the C locale makes snprintf
    // write.
    if (text[k] >= '0' && text[k] <= '9') digits += text[k];
  }
  int exponent = 0;
  // from_chars accepts a minus sign but rejects a plus, so the plus is stepped over.
  std::from_chars(text.data() + k + 1 + (text[k + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  const bool roundUp = digits[4] >= '5';
  digits.resize(4);
  if (roundUp) {
    // The carry runs left through nines; if all four are nines, 9999.5 becomes 1000 with exponent
    // 4 and prints as 1E4.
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

  // Tested after rounding, since a carry can raise the exponent out of the plain range.
  if (exponent >= -4 && exponent < 4) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      // Puts back zeros stripped above that belong to the whole part: 1200 arrives as "12" and
      // needs four places.
      if (digits.size() < whole) digits.append(whole - digits.size(), '0');
      result += digits.substr(0, whole);
      if (digits.size() > whole) {
        result += decimalPoint;
        result += digits.substr(whole);
      }
    } else {
      result += '0';
      result += decimalPoint;
      // For 0.00123 the exponent is -3, giving two zeros before "123".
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

// `solving` only picks the noun that follows the count.
std::string OutOfMemoryMessage(std::int64_t lines, bool solving) {
  return "Nicht genug Arbeitsspeicher: die Suche wurde nach " + std::to_string(lines) +
         (solving ? " Lösungen" : " Einträgen") + " angehalten.";
}

// The unit is chosen before rounding, so 0.99999 seconds shows as "1000 ms".
std::string FormatElapsed(double seconds, char decimalPoint) {
  if (seconds >= 1) return "Zeit " + FormatGeneral(seconds, decimalPoint) + " s";
  return "Zeit " + FormatGeneral(seconds * 1000, decimalPoint) + " ms";
}

}  // namespace quintavel

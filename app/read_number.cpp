#include "read_number.h"

#include <algorithm>

namespace quintavel::app {
namespace {

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool IsDecimal(QChar c) {
  return c.unicode() >= '0' && c.unicode() <= '9';
}

}  // namespace

std::int32_t ReadNumber(QStringView text) {
  qsizetype k = 0;
  while (k < text.size() && text[k] == u' ') ++k;
  const QStringView rest = text.mid(k);

  bool negative = false;
  bool hex = false;
  qsizetype p = 0;
  if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
    negative = rest[0] == u'-';
    p = 1;
    if (p >= rest.size() || !IsDecimal(rest[p])) return 0;
  } else if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) {
    hex = true;
    p = 1;
  } else if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) {
    hex = true;
    p = 2;
  }

  if (hex) {
    // Eight significant hexadecimal digits fill the 32-bit pattern; a ninth is not taken, while
    // leading zeros cost nothing.
    std::uint32_t value = 0;
    for (; p < rest.size(); ++p) {
      const int digit = HexDigit(rest[p]);
      if (digit < 0 || value > 0x0FFFFFFFu) break;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
  }

  // Gathered in 64 bits and held at 2^31, the first value out of range on either side.
  constexpr std::int64_t kCap = std::int64_t{1} << 31;
  std::int64_t value = 0;
  for (; p < rest.size() && IsDecimal(rest[p]); ++p) {
    value = std::min(value * 10 + (rest[p].unicode() - '0'), kCap);
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kCap - 1));
}

}  // namespace quintavel::app

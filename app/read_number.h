// The lenient reading of a number from an edit box: any text gives a number, nothing fails.
#pragma once

#include <QStringView>
#include <cstdint>

namespace quintavel::app {

// Leading blanks are skipped; "+" or "-" must be followed by a decimal digit; "$", "x", "X",
// "0x" and "0X" start a hexadecimal 32-bit pattern (no sign, at most eight digits are taken).
// The scan ends quietly at the first character that does not fit and keeps what it has read,
// sign included. Decimal values beyond the signed 32-bit range stop at the nearest end.
std::int32_t ReadNumber(QStringView text);

}  // namespace quintavel::app

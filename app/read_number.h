// The lenient reading of a number from an edit box: any text gives a number, nothing fails.
#pragma once

#include <QStringView>
#include <cstdint>

namespace quintavel::app {

// Leading blanks are skipped; "+" or "-" must be followed by a decimal digit; "$", "x", "X",
// "0x" and "0X" start a hexadecimal 32-bit pattern (no sign): its digits are taken while the
// value read so far is at most 0FFFFFFF, so leading zeros do not count ("$0000000012" is 18).
// The scan ends quietly at the first character that does not fit and keeps what it has read,
// sign included. Decimal values beyond the signed 32-bit range stop at the nearest end.
std::int32_t ReadNumber(QStringView text);

}  // namespace quintavel::app

// ReadNumber: every text gives a number; the table covers each way a scan can end.
#include "read_number.h"

#include <QTest>

using quintavel::app::ReadNumber;

class ReadNumberTest : public QObject {
  Q_OBJECT

 private slots:
  void reads_data();
  void reads();
};

void ReadNumberTest::reads_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint32>("expected");

  QTest::newRow("empty") << "" << 0;
  QTest::newRow("plain") << "17" << 17;
  QTest::newRow("leading blanks") << "   17" << 17;
  QTest::newRow("plus") << "+17" << 17;
  QTest::newRow("leading zero") << "017" << 17;
  QTest::newRow("minus") << "-17" << -17;
  QTest::newRow("letters after") << "17abc" << 17;
  QTest::newRow("blank after") << "17 " << 17;
  QTest::newRow("comma") << "17,5" << 17;
  QTest::newRow("point") << "17.5" << 17;
  QTest::newRow("minus, letters after keeps the sign") << "-17abc" << -17;
  QTest::newRow("minus, blank after keeps the sign") << "-17 " << -17;
  QTest::newRow("target with letter") << "-14x" << -14;
  QTest::newRow("letters") << "abc" << 0;
  // A sign must be followed directly by a decimal digit; a blank, a letter or a hex prefix there
  // gives 0.
  QTest::newRow("lone minus") << "-" << 0;
  QTest::newRow("minus blank digits") << "- 17" << 0;
  QTest::newRow("plus letter") << "+x1F" << 0;
  QTest::newRow("lone blank") << " " << 0;
  QTest::newRow("tab is no blank") << "\t17" << 0;
  // The two hex digits give 1 * 16 + 15 = 31.
  QTest::newRow("dollar hex") << "$1F" << 31;
  QTest::newRow("x hex") << "x1F" << 31;
  QTest::newRow("0X hex, lower digits") << "0X1f" << 31;
  QTest::newRow("0x hex after blanks") << "  0xff" << 255;
  QTest::newRow("hex stops at G") << "$1G" << 1;
  QTest::newRow("minus dollar") << "-$1F" << 0;
  QTest::newRow("lone dollar") << "$" << 0;
  QTest::newRow("0x without digits") << "0x" << 0;
  // Eight hex digits fill all 32 bits and the pattern is read as signed, so this is -1 and not a
  // clamped maximum.
  QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
  QTest::newRow("hex sign bit") << "$80000000" << qint32(INT32_MIN);
  // The scan takes at most eight significant hex digits: 12345678 is kept and the 9 left out.
  QTest::newRow("hex ninth digit not taken") << "$123456789" << 0x12345678;
  // Eight zeros come first; counting them would use up the limit and give 0.
  QTest::newRow("hex leading zeros not counted") << "$0000000012" << 0x12;
  QTest::newRow("largest") << "2147483647" << qint32(INT32_MAX);
  QTest::newRow("smallest") << "-2147483648" << qint32(INT32_MIN);
  // Decimal values beyond the range clamp to its nearest end. Wrapping to 32 bits would turn the
  // eleven nines below into 1215752191.
  QTest::newRow("one above largest") << "2147483648" << qint32(INT32_MAX);
  QTest::newRow("one below smallest") << "-2147483649" << qint32(INT32_MIN);
  QTest::newRow("eleven nines") << "99999999999" << qint32(INT32_MAX);
  QTest::newRow("minus eleven nines") << "-99999999999" << qint32(INT32_MIN);
  QTest::newRow("huge, letters after") << "99999999999999999999x" << qint32(INT32_MAX);
  // The low 32 bits of 4294967296 are all zero, so a wrapped result would be 0.
  QTest::newRow("huge negative, blank after") << "-4294967296 " << qint32(INT32_MIN);
  // U+0663 is the Arabic-Indic digit three, a digit to Unicode but not to this scan, so the result
  // is 1 and not 13.
  QTest::newRow("non-ASCII digit") << QString::fromUtf8("1\u0663") << 1;
}

void ReadNumberTest::reads() {
  QFETCH(QString, text);
  QFETCH(qint32, expected);
  QCOMPARE(ReadNumber(text), expected);
}

QTEST_APPLESS_MAIN(ReadNumberTest)
#include "read_number_test.moc"

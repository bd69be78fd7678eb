/*
 * Checks how numbers and elapsed times are turned into text, and how result lines are sorted. The
 * formatting tests compare against fixed strings, with the decimal mark passed in by the caller.
 * The sorting tests first pin the order on short hand-written lists, then compare SortLines on
 * large random input with std::sort under LineLess.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "quintavel/engine.h"

namespace quintavel {
namespace {

// Rounding comes before the choice of notation: 9999.4 stays 9999, but 9999.6 carries to 1E4. The
// tie 12345 goes up to 1,235E4, and trailing zeros are dropped.
TEST(FormatGeneral, FourSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},           {2.5, "2,5"},
      {12.3, "12,3"},     {500, "500"},
      {1, "1"},           {12345, "1,235E4"},
      {9999.4, "9999"},   {9999.6, "1E4"},
      {0.0001, "0,0001"}, {0.00001234, "1,234E-5"},
      {3.14159, "3,142"}, {1234.56, "1235"},
      {0.5, "0,5"},       {100000, "1E5"},
      {-2.5, "-2,5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneral(c.value, ','), c.text) << c.value;
  EXPECT_EQ(FormatGeneral(2.5, '.'), "2.5");
}

// Below one second the value is scaled by 1000, so 0.0123 reads 12,3 ms; zero also counts as
// milliseconds.
TEST(FormatElapsed, SecondsFromOneSecondOn) {
  EXPECT_EQ(FormatElapsed(2.5, ','), "Zeit 2,5 s");
  EXPECT_EQ(FormatElapsed(1.0, ','), "Zeit 1 s");
  EXPECT_EQ(FormatElapsed(0.0123, ','), "Zeit 12,3 ms");
  EXPECT_EQ(FormatElapsed(0.5, ','), "Zeit 500 ms");
  EXPECT_EQ(FormatElapsed(12345.0, ','), "Zeit 1,235E4 s");
  EXPECT_EQ(FormatElapsed(0.0, ','), "Zeit 0 ms");
}

// Numbers compare by value, so 99999999 precedes 100000000 although its first byte is larger. At
// equal 14, "(" sorts before "1".
TEST(LineOrder, ByLeadingNumberThenBytes) {
  std::vector<std::string> lines = {
      "      10 = -", "       9 = 3 * 3", "100000000 = -", "       0 = 1 - 1",
      "14 = 1 * 14",  "14 = (1 + 2) * 5", "-3 = 1 - 4",    "99999999 = 1",
  };
  SortLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"-3 = 1 - 4", "       0 = 1 - 1", "       9 = 3 * 3",
                                             "      10 = -", "14 = (1 + 2) * 5", "14 = 1 * 14",
                                             "99999999 = 1", "100000000 = -"}));
}

TEST(LineOrder, NarrowRangesAreSortedTheSameWay) {
  // Numbers close together take another way through the sort; equal numbers still order by text.
  std::vector<std::string_view> lines = {"       2 = b", "1 = z", "       2 = a",  "       0 = -",
                                         "1 = y",        "3 = 1", "       2 = (a)"};
  SortLines(lines);
  EXPECT_EQ(lines,
            (std::vector<std::string_view>{"       0 = -", "1 = y", "1 = z", "       2 = (a)",
                                           "       2 = a", "       2 = b", "3 = 1"}));
}

TEST(LineOrder, ManyLinesWithLongCommonBeginnings) {
  // Enough lines for the sort to split its work; texts that agree on their first 16, 32 or more
  // bytes, end at every length, or repeat; also all of them beginning alike, some ending there.
  std::mt19937 rng(7);
  const std::string beginnings[] = {"100 = ((1 + (5 - (4 - 2))) + 6) * ", "100 = ((1 + (5 - 3",
                                    "100 = ", "99 = ((1 + (5 - (4 - 2))) + 6) * ", "-7 = ("};
  // With spread 1 no number is inserted; otherwise one goes before the beginning's own digits, so
  // 57 makes "57100 = ". With kinds 1 only the first beginning is used.
  for (const auto& [spread, kinds] : {std::pair{1, 5}, std::pair{1 << 30, 5}, std::pair{1, 1}}) {
    std::vector<std::string> lines;
    for (int k = 0; k < 150000; ++k) {
      std::string line = beginnings[rng() % kinds];
      if (spread > 1) line.insert(0, std::to_string(static_cast<std::int32_t>(rng() % spread)));
      const int extra = static_cast<int>(rng() % 24);
      // At least two in three added characters are "(", which keeps shared beginnings long.
      for (int e = 0; e < extra; ++e)
        line.push_back("()+-*/ 0123456789"[rng() % 3 == 0 ? rng() % 17 : 0]);
      lines.push_back(line);
    }
    std::vector<std::string> expected = lines;
    std::sort(expected.begin(), expected.end(), LineLess);
    SortLines(lines);
    EXPECT_EQ(lines, expected) << "spread " << spread;
  }
}

}  // namespace
}  // namespace quintavel

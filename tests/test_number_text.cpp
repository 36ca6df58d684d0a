// The general number format and the locale-independent reader.
#include <gtest/gtest.h>

#include "NumberText.h"

using namespace TarnUtils;

// The expectations show trailing zeros dropped, at most 15 significant digits (1234567890123456
// rounds to 1.23456789012346E15), and an exponent form for tiny values such as 1.5E-6, while
// 0.00001 stays plain.
TEST(FormatGeneral, TableOfCases) {
  const struct {
    Extended value;
    const char* expected;
  } cases[] = {{0, "0"},
               {45, "45"},
               {-45, "-45"},
               {1.5L, "1.5"},
               {1.50L, "1.5"},
               {12.5L, "12.5"},
               {0.1L, "0.1"},
               {0.00001L, "0.00001"},
               {0.0000015L, "1.5E-6"},
               {0.000001L, "1E-6"},
               {123456789012345.0L, "123456789012345"},
               {1234567890123456.0L, "1.23456789012346E15"},
               {1e20L, "1E20"},
               {2.0L / 3, "0.666666666666667"},
               {100, "100"},
               {0.0123L, "0.0123"}};
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.value), c.expected);
  // The second argument takes the place of the decimal point, in the exponent form too.
  EXPECT_EQ(FormatGeneral(12.5L, ','), "12,5");
  EXPECT_EQ(FormatGeneral(0.0000015L, ','), "1,5E-6");
}

TEST(ParseReal, AcceptsPlainNumbersOnly) {
  const struct {
    const char* text;
    bool ok;
    Extended value;
  } cases[] = {{"12.5", true, 12.5L}, {"-3", true, -3},    {"+0.25", true, 0.25L},
               {" 7 ", true, 7},      {"1e3", true, 1000}, {".5", true, 0.5L},
               {"1,5", false, 0},     {"", false, 0},      {"abc", false, 0},
               {"1.2.3", false, 0},   {"inf", false, 0},   {"nan", false, 0},
               {"1e99999", false, 0}, {"0x10", false, 0},  {"5x", false, 0}};
  // A comma, hexadecimal, infinity, NaN, trailing text and an overflowing exponent are refused,
  // while surrounding spaces, a sign and a bare leading point are accepted.
  for (const auto& c : cases) {
    // The value starts at -123 so that a failed parse can be seen to leave it untouched.
    Extended value = -123;
    EXPECT_EQ(ParseReal(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok)
      EXPECT_EQ(value, c.value) << c.text;
    else
      EXPECT_EQ(value, -123) << "a failed parse keeps the value: " << c.text;
  }
}

// The general number format and locale-independent parsing.
#include "NumberText.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

namespace TarnUtils {

std::string FormatGeneral(Extended value, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  // 15 significant digits as d.dddddddddddddde[+-]x, in the classic locale.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::scientific << std::setprecision(14) << value;
  const std::string text = out.str();
  const std::size_t e = text.find('e');
  // With precision 14 the text is d.dddddddddddddde±xx, so the first digit and the 14 after the
  // point make 15 digits: 1234.5 gives "1.23450000000000e+03", digits "123450000000000" and
  // exponent 3, which the loop below trims to "12345".
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  const int exponent = std::atoi(text.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= -5 && exponent < 15) {
    std::string result;
    if (exponent < 0) {
      // 0.00125 has exponent -3, so two zeros follow "0" and the separator, then the digits "125".
      result =
          "0" + std::string(1, separator) + std::string(std::size_t(-exponent - 1), '0') + digits;
    } else {
      const std::size_t integerDigits = std::size_t(exponent) + 1;
      if (digits.size() <= integerDigits) {
        // Whole numbers are padded with zeros: 1500 has digits "15" and 4 integer digits, giving
        // "1500".
        result = digits + std::string(integerDigits - digits.size(), '0');
      } else {
        // 12345 with exponent 3 splits into "1234" and "5".
        result = digits.substr(0, integerDigits) + separator + digits.substr(integerDigits);
      }
    }
    return sign + result;
  }
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += separator + digits.substr(1);
  // Used when the exponent is below -5 or at least 15, as in 0.0000015 written "1.5E-6".
  return sign + mantissa + "E" + std::to_string(exponent);
}

bool ParseReal(const std::string& text, Extended& value) {
  // Only the characters of a plain decimal number reach the stream, so words such as
  // "inf" or "nan" and hexadecimal forms are refused.
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  // begin was found, so a last non-blank exists and end lies past begin.
  const std::size_t end = text.find_last_not_of(" \t") + 1;
  const std::string body = text.substr(begin, end - begin);
  if (body.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  std::istringstream in(body);
  in.imbue(std::locale::classic());
  Extended parsed = 0;
  in >> parsed;
  // If the stream stops before the end, as for "1.2.3" or "1-2", the text is refused, as are
  // results that are not finite.
  if (in.fail() || !in.eof() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

}  // namespace TarnUtils

// Numbers as text the way the tool shows them.
#pragma once

#include <string>

#include "Extended.h"

namespace TarnUtils {

// The general format: up to 15 significant digits, trailing zeros dropped, fixed notation
// unless the magnitude is below 0.00001 or needs more than 15 integer digits, where it is
// scientific ("1.5E-6", "1E20"). `separator` is the decimal separator to use.
std::string FormatGeneral(Extended value, char separator = '.');

// Reads a real number written with a point, whatever the locale: optional sign, digits,
// fraction, exponent; blanks around it allowed. Returns false for anything else, and for
// values that are not finite.
bool ParseReal(const std::string& text, Extended& value);

}  // namespace TarnUtils

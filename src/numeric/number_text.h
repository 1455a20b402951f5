// Printing doubles as text.
#ifndef OMBRIX_NUMERIC_NUMBER_TEXT_H_
#define OMBRIX_NUMERIC_NUMBER_TEXT_H_

#include <string>

namespace ombrix::numeric {

// The program's number text: the shortest decimal digits that read back to
// the same double (the nearest such string on ties), in positional notation
// and never in exponent form. "NaN", "+Inf", "-Inf"; negative zero is "-0".
// Examples: 3 -> "3", 0.025 -> "0.025", 1.5e-7 -> "0.00000015",
// 2^60 -> "1152921504606847000".
std::string FormatNumber(double v);

// The compact form of log lines: the same shortest digits, but in exponent
// form (mantissa, "e", sign, at least two exponent digits) when the decimal
// exponent is below -4 or at least 6. Examples: 0.5 -> "0.5",
// 1e-05 -> "1e-05", 2500000 -> "2.5e+06".
std::string FormatCompact(double v);

}  // namespace ombrix::numeric

#endif  // OMBRIX_NUMERIC_NUMBER_TEXT_H_

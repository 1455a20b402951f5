// Reading numbers from text, as every input of the program does: option
// values, positional arguments and data lists.
#ifndef OMBRIX_NUMERIC_NUMBER_READ_H_
#define OMBRIX_NUMERIC_NUMBER_READ_H_

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace ombrix::numeric {

// The reason texts that the option parser shows after a failed conversion.
inline constexpr const char kParseError[] = "parse error";
inline constexpr const char kRangeError[] = "value out of range";

// Reads a whole word as the nearest double. Accepted: an optional sign;
// decimal digits with an optional point and exponent ("e"/"E"); or "0x"/"0X",
// hexadecimal digits with an optional point and a mandatory binary exponent
// ("p"/"P"); a single "_" between two digits (or after the base prefix);
// "inf"/"infinity" (optionally signed) and "nan" in any letter case.
// Fails with kInvalidArgument ("parse error") for any other text and with
// kOutOfRange ("value out of range") when the magnitude exceeds the largest
// double. A value too small for a double becomes zero or a subnormal.
Result<double> ReadFloat(std::string_view word);

// Reads a whole word as a signed 64-bit integer: an optional sign, then
// decimal digits, or digits after "0x"/"0X", "0o"/"0O", "0b"/"0B", or a
// leading "0" (octal); a single "_" between digits or after the prefix.
// Same failures as ReadFloat; kOutOfRange when the value does not fit.
Result<int64_t> ReadInt64(std::string_view word);

// Reads a strict decimal integer: an optional sign and decimal digits only,
// within the signed 64-bit range. Fails with kInvalidArgument otherwise.
Result<int64_t> ReadDecimalInt64(std::string_view word);

}  // namespace ombrix::numeric

#endif  // OMBRIX_NUMERIC_NUMBER_READ_H_

#include "numeric/number_read.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ombrix::numeric {
namespace {

char Lower(char c) { return static_cast<char>(c | 0x20); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'f'; }

// Underscores may stand only between two digits, or between a base prefix and
// a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && IsHexLetter(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

bool EqualsIgnoreCase(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

// "inf", "infinity" (optionally signed) and "nan" (unsigned), any case.
bool ReadSpecial(std::string_view s, double* out) {
  if (EqualsIgnoreCase(s, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') sign = -1;
    s.remove_prefix(1);
  }
  if (EqualsIgnoreCase(s, "inf") || EqualsIgnoreCase(s, "infinity")) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// Checks the decimal or hexadecimal float syntax of the whole word.
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (IsDigit(c) || (hex && IsHexLetter(c))) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoresOk(s);
}

// Unsigned magnitude with base detection; `s` carries no sign.
Result<uint64_t> ReadUnsigned(std::string_view s) {
  if (s.empty()) return Error::InvalidArgument(kParseError);
  const std::string_view s0 = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return Error::InvalidArgument(kParseError);
    }
    if (d >= base) return Error::InvalidArgument(kParseError);
    if (n >= cutoff) return Error::OutOfRange(kRangeError);
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return Error::OutOfRange(kRangeError);
    n = n1;
  }
  if (underscores && !UnderscoresOk(s0)) {
    return Error::InvalidArgument(kParseError);
  }
  return n;
}

}  // namespace

Result<double> ReadFloat(std::string_view word) {
  double value = 0;
  if (ReadSpecial(word, &value)) return value;
  if (!IsFloatSyntax(word)) return Error::InvalidArgument(kParseError);
  // The common case, plain decimal digits: std::from_chars rounds
  // correctly, needs no copy and ignores the locale.
  const bool plain = word.find_first_of("_xX") == std::string_view::npos;
  if (plain) {
    const char* first = word.data();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    auto [end, ec] = std::from_chars(first, word.data() + word.size(), value);
    if (ec == std::errc() && end == word.data() + word.size()) return value;
    // Out of range: strtod below tells overflow from underflow.
  }
  std::string cleaned;
  cleaned.reserve(word.size());
  for (char c : word) {
    if (c != '_') cleaned.push_back(c);
  }
  // strtod reads both notations and rounds correctly; the program never
  // changes the C locale, so the decimal point is always '.'.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(cleaned.c_str(), &end);
  if (errno == ERANGE && std::isinf(value)) {
    return Error::OutOfRange(kRangeError);
  }
  return value;  // underflow yields zero or a subnormal, which is no error
}

Result<int64_t> ReadInt64(std::string_view word) {
  if (word.empty()) return Error::InvalidArgument(kParseError);
  bool negative = false;
  std::string_view digits = word;
  if (word[0] == '+' || word[0] == '-') {
    negative = word[0] == '-';
    digits.remove_prefix(1);
  }
  Result<uint64_t> magnitude = ReadUnsigned(digits);
  if (!magnitude.ok()) return magnitude.error();
  const uint64_t limit = uint64_t{1} << 63;
  const uint64_t u = magnitude.value();
  if (!negative && u >= limit) return Error::OutOfRange(kRangeError);
  if (negative && u > limit) return Error::OutOfRange(kRangeError);
  if (negative) return static_cast<int64_t>(0 - u);
  return static_cast<int64_t>(u);
}

Result<int64_t> ReadDecimalInt64(std::string_view word) {
  std::string_view digits = word;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Error::InvalidArgument(kParseError);
  for (char c : digits) {
    if (!IsDigit(c)) return Error::InvalidArgument(kParseError);
  }
  // Leading zeros are decimal here, so strip the "0" prefix meaning of
  // ReadInt64 by reading the digits with base 10 directly.
  const uint64_t limit = uint64_t{1} << 63;
  const bool negative = word[0] == '-';
  uint64_t n = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return Error::OutOfRange(kRangeError);
    n = n * 10 + d;
  }
  if (!negative && n == limit) return Error::OutOfRange(kRangeError);
  if (negative) return static_cast<int64_t>(0 - n);
  return static_cast<int64_t>(n);
}

}  // namespace ombrix::numeric

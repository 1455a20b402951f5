#include "numeric/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ombrix::numeric {
namespace {

// Shortest round-trip digits of a finite double: value = 0.DIGITS x 10^point.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int point = 0;
};

Digits ShortestDigits(double v) {
  // std::to_chars without precision gives the shortest digits that read
  // back to the same double; scientific form makes them easy to pick out.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  int exponent = 0;  // p points at 'e'; from_chars takes no '+'
  const char* e = p + 1;
  if (e < end && *e == '+') ++e;
  std::from_chars(e, end, exponent);
  d.point = exponent + 1;
  return d;
}

const char* SpecialText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return nullptr;
}

std::string Positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  if (d.digits == "0") return out + "0";
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.point), std::string::npos);
  }
  return out;
}

}  // namespace

std::string FormatNumber(double v) {
  if (const char* special = SpecialText(v)) return special;
  return Positional(ShortestDigits(v));
}

std::string FormatCompact(double v) {
  if (const char* special = SpecialText(v)) return special;
  const Digits d = ShortestDigits(v);
  const int exponent = d.point - 1;
  if (d.digits == "0" || (exponent >= -4 && exponent < 6)) {
    return Positional(d);
  }
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

}  // namespace ombrix::numeric

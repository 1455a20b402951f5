/*
 * Decodes and checks UTF-8 and trims text; IsValidUtf8 and TrimSpace both walk the string with
 * DecodeUtf8, advancing by the length it returns.
 */
#include "common/text.h"

namespace ombrix {

size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  // The caller must pass i < s.size(); only the bytes after the lead byte are checked against the
  // size.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c0 = b(0);
  size_t len;
  uint32_t min;
  if (c0 < 0x80) {
    *cp = c0;
    return 1;
  } else if ((c0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *cp = c0 & 0x1F;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *cp = c0 & 0x0F;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *cp = c0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(k) & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below min 0x80, and returns 0; a lead F5
  // passes the prefix test but yields 0x140000, above 0x10FFFF.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

bool IsValidUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool IsUnicodeSpace(uint32_t cp) {
  return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  size_t first = s.size();  // start of the first character that is not space
  size_t end = 0;           // end of the last one
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(s, i, &cp);
    const bool space = len != 0 && IsUnicodeSpace(cp);
    if (len == 0) len = 1;  // a byte that is not UTF-8 is a character of its own
    if (!space) {
      if (first == s.size()) first = i;
      end = i + len;
    }
    i += len;
  }
  // When all is space or s is empty, first stays s.size() and an empty view at the end of s is
  // returned.
  return first == s.size() ? s.substr(s.size()) : s.substr(first, end - first);
}

std::string_view TrimChars(std::string_view s, std::string_view chars) {
  const size_t start = s.find_first_not_of(chars);
  if (start == std::string_view::npos) return s.substr(s.size());
  // find_last_not_of cannot return npos here, since start already found a byte that is kept.
  return s.substr(start, s.find_last_not_of(chars) - start + 1);
}

}  // namespace ombrix

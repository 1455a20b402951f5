/*
 * Escapes text for several readers: Quote walks UTF-8 with DecodeUtf8 and escapes by code point,
 * while the other functions work byte by byte.
 */
#include "common/quote.h"

#include <cstdint>
#include <cstdio>

#include "common/text.h"

namespace ombrix {
namespace {

// Printable means: not a control, not a space other than U+0020, not a
// format character, not private use and not a non-character. Unassigned code
// points count as printable (no Unicode tables are carried for them).
bool IsPrintable(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
      (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
      (cp >= 0xFFF9 && cp <= 0xFFFB)) {
    return false;
  }
  if ((cp >= 0x0600 && cp <= 0x0605) || cp == 0x061C || cp == 0x06DD || cp == 0x070F ||
      cp == 0x180E || cp == 0x110BD || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 ||
      (cp >= 0xE0020 && cp <= 0xE007F)) {
    return false;
  }
  // From U+F0000 on every code point is escaped, always as \U.
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  // The mask catches the last two code points of every plane, e.g. U+1FFFE and U+1FFFF; the second
  // test is the block U+FDD0 to U+FDEF.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  return true;
}

void AppendHex(std::string* out, const char* format, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  *out += buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, &cp);
    // A byte that starts no valid sequence is escaped alone and decoding resumes at the next byte,
    // so a truncated sequence gives one \x per byte.
    if (len == 0) {
      AppendHex(&out, "\\x%02x", static_cast<uint8_t>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(cp)) {
          // Printable characters keep their own bytes, the len bytes at i.
          out.append(s, i, len);
        } else if (cp < 0x80) {
          AppendHex(&out, "\\x%02x", cp);
        } else if (cp < 0x10000) {
          AppendHex(&out, "\\u%04x", cp);
        } else {
          AppendHex(&out, "\\U%08x", cp);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string SpaceEscaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == ' ') {
      out += "\\x20";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DoubleQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool ShellPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-:@%,=").find(c) != std::string_view::npos;
}

std::string ShellWord(std::string_view value) {
  // An empty value is never plain, so it becomes '' and still stays one word.
  bool plain = !value.empty();
  for (char c : value) plain = plain && ShellPlain(c);
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out.append(buf);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace ombrix

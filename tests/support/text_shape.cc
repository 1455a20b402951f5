#include "support/text_shape.h"

namespace ombrix::testing {
namespace {

bool SameAt(char c, char p) {
  if (p == '?') return true;
  if (p == '#') return c >= '0' && c <= '9';
  return c == p;
}

}  // namespace

// Glob matching with one point to return to: the last '*' and where its
// run would end next. Linear for patterns without '*', quadratic at worst.
bool HasShape(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && SameAt(text[t], pattern[p])) {
      ++t;
      ++p;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string WithoutLogPrefix(std::string_view line) {
  if (line.size() >= kLogPrefix.size() && HasShape(line.substr(0, kLogPrefix.size()), kLogPrefix)) {
    line.remove_prefix(kLogPrefix.size());
  }
  return std::string(line);
}

}  // namespace ombrix::testing

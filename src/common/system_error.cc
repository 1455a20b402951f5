/*
 * Turns errno values into message text: strerror's text with a lowered first letter, and the "OP
 * PATH: reason" form.
 */
#include "common/system_error.h"

#include <cctype>
#include <cstring>

namespace ombrix {

std::string SystemReason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
  return text;
}

std::string PathError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + SystemReason(err);
}

}  // namespace ombrix

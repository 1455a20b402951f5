// Quoting text for messages, in the usual escaped double-quoted form.
#ifndef OMBRIX_COMMON_QUOTE_H_
#define OMBRIX_COMMON_QUOTE_H_

#include <string>
#include <string_view>

namespace ombrix {

// Returns `s` in double quotes. A double quote or backslash gets a backslash;
// \a \b \f \n \r \t \v stand for those controls; other non-printable
// characters are escaped as \xHH (single bytes and invalid UTF-8), \uHHHH or
// \UHHHHHHHH (code points). Printable UTF-8 passes unchanged.
std::string Quote(std::string_view s);

// Whether `s` is well-formed UTF-8 (no surrogates, nothing above U+10FFFF,
// no overlong forms).
bool IsValidUtf8(std::string_view s);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_QUOTE_H_

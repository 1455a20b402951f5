// Reading text: UTF-8 sequences, white space, trimming.
#ifndef OMBRIX_COMMON_TEXT_H_
#define OMBRIX_COMMON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrix {

// Decodes the UTF-8 sequence that starts at s[i]: returns its length and
// puts the code point in *cp, or returns 0 when the bytes there are not one
// well-formed sequence (truncated, overlong, a surrogate, above U+10FFFF).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp);

// Whether all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// Unicode's white space: \t \n \v \f \r, the blank, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsUnicodeSpace(uint32_t cp);

// `s` without Unicode white space at either end (bytes that are not UTF-8
// count as other characters).
std::string_view TrimSpace(std::string_view s);

// `s` without the bytes listed in `chars` at either end.
std::string_view TrimChars(std::string_view s, std::string_view chars);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_TEXT_H_

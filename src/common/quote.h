// Quoting and escaping text: for messages, for the definitions of the
// system service, for shell scripts and for JSON.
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

// `value` in double quotes, with a backslash before each double quote in it.
std::string DoubleQuoted(std::string_view value);

// `value` with every blank written as the four characters \x20.
std::string SpaceEscaped(std::string_view value);

// Whether `c` means nothing to the shell anywhere in a word.
bool ShellPlain(char c);

// `value` as one shell word: unchanged when it holds only characters with
// no meaning to the shell, else in single quotes ('\'' for a quote inside).
std::string ShellWord(std::string_view value);

// `s` as a JSON string: in double quotes, with \" \\ and \u00XX for the
// control characters.
std::string JsonString(std::string_view s);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_QUOTE_H_

// Comparing text whose parts vary from run to run (dates, times, process
// ids) without std::regex, which takes seconds to compile in every test
// file that includes it.
#ifndef OMBRIX_TESTS_SUPPORT_TEXT_SHAPE_H_
#define OMBRIX_TESTS_SUPPORT_TEXT_SHAPE_H_

#include <string>
#include <string_view>

namespace ombrix::testing {

// Whether all of `text` has the shape of `pattern`, in which '#' stands for
// one decimal digit, '?' for any one character and '*' for any run of
// characters (none included); every other character stands for itself.
bool HasShape(std::string_view text, std::string_view pattern);

// The line logger's prefix, "YYYY/MM/DD HH:MM:SS ", as a HasShape pattern.
inline constexpr std::string_view kLogPrefix = "####/##/## ##:##:## ";

// `line` without the line logger's date and time in front; unchanged when
// it does not start with them.
std::string WithoutLogPrefix(std::string_view line);

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_TEXT_SHAPE_H_

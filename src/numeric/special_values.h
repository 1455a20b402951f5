// The special doubles by name.
#ifndef OMBRIX_NUMERIC_SPECIAL_VALUES_H_
#define OMBRIX_NUMERIC_SPECIAL_VALUES_H_

#include <limits>

namespace ombrix::numeric {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace ombrix::numeric

#endif  // OMBRIX_NUMERIC_SPECIAL_VALUES_H_

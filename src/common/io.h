// Writing to file descriptors.
#ifndef OMBRIX_COMMON_IO_H_
#define OMBRIX_COMMON_IO_H_

#include <string_view>

#include "common/result.h"

namespace ombrix {

// Writes all of `text` to `fd`, going on after an interruption or a partial
// write. A failure carries the system's reason ("no space left on device").
Status WriteAll(int fd, std::string_view text);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_IO_H_

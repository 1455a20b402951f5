// Texts for failures of system calls.
#ifndef OMBRIX_COMMON_SYSTEM_ERROR_H_
#define OMBRIX_COMMON_SYSTEM_ERROR_H_

#include <string>

namespace ombrix {

// The system's text for an errno value, starting with a small letter
// ("address already in use", "no such file or directory").
std::string SystemReason(int err);

// "OP PATH: reason", the form of a failed file operation.
std::string PathError(const std::string& op, const std::string& path, int err);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_SYSTEM_ERROR_H_

#include "common/version.h"

namespace ombrix {

// OMBRIX_VERSION is defined for this one source by the build, so that a new
// version recompiles nothing else.
const char kVersion[] = OMBRIX_VERSION;

}  // namespace ombrix

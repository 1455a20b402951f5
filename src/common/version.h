// The program's version, as an operator reads it in the Debian package, the
// manual page and the build information. Its one home is the newest entry of
// debian/changelog, which the build reads.
#ifndef OMBRIX_COMMON_VERSION_H_
#define OMBRIX_COMMON_VERSION_H_

namespace ombrix {

// The version of this build, e.g. "1.0.0": the whole version of the newest
// debian/changelog entry.
extern const char kVersion[];

}  // namespace ombrix

#endif  // OMBRIX_COMMON_VERSION_H_

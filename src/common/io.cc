#include "common/io.h"

#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"

namespace ombrix {

Status WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Internal(SystemReason(errno));
    if (n == 0) return Error::Internal(SystemReason(EIO));
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace ombrix

/*
 * Builds the service description: the port argument and the path the running executable resolves
 * to.
 */
#include "service/service_description.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace ombrix::service {

std::string RunningExecutable() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is kept for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

ServiceDescription DescribeService(int64_t port) {
  ServiceDescription d;
  d.arguments = {"-port=" + std::to_string(port)};
  d.executable = RunningExecutable();
  return d;
}

}  // namespace ombrix::service

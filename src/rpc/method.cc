/*
 * Builds the kUnimplemented error for a path that no method matches. It tells a malformed path
 * from an unknown service or method by comparing the path's service part with that of every table
 * entry.
 */
#include "rpc/method.h"

#include "common/quote.h"

namespace ombrix::rpc {
namespace {

// The service part of a well-formed path ("/service/method").
std::string_view ServiceOf(std::string_view path) { return path.substr(1, path.rfind('/') - 1); }

}  // namespace

Error MethodTable::NotFound(std::string_view path) const {
  const size_t slash = path.rfind('/');
  // An empty path is checked before path[0] is read; slash 0, as in "/svc", leaves no method part.
  if (path.empty() || path[0] != '/' || slash == 0) {
    return Error::Unimplemented("malformed method name: " + Quote(path));
  }
  const std::string_view service = ServiceOf(path);
  const std::string_view method = path.substr(slash + 1);
  for (const Method& m : methods_) {
    if (ServiceOf(m.path) == service) {
      return Error::Unimplemented("unknown method " + std::string(method) + " for service " +
                                  std::string(service));
    }
  }
  return Error::Unimplemented("unknown service " + std::string(service));
}

}  // namespace ombrix::rpc

// The methods a gRPC server answers, as data: each a path and a handler.
// The protocol layer routes a call by its :path and hands the handler the
// request message; it knows nothing else of any method.
#ifndef OMBRIX_RPC_METHOD_H_
#define OMBRIX_RPC_METHOD_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"

namespace ombrix::rpc {

// A unary method's work: the reply message for a request message, or the
// error the call ends with (its code becomes the gRPC status, its message
// grpc-message). Lines for the log go to `log`.
using MethodHandler = Result<std::string> (*)(std::string_view request, LineBatch& log);

struct Method {
  std::string_view path;  // "/package.Service/Method"; the text must outlive the table
  MethodHandler handler;
};

class MethodTable {
 public:
  MethodTable(std::initializer_list<Method> methods) : methods_(methods) {}

  size_t size() const { return methods_.size(); }
  // The methods' paths, in the table's order.
  std::vector<std::string_view> Paths() const {
    std::vector<std::string_view> paths;
    for (const Method& m : methods_) paths.push_back(m.path);
    return paths;
  }
  // The place of `method` (one of this table's) in the table; size() for
  // null.
  size_t IndexOf(const Method* method) const {
    return method == nullptr ? methods_.size() : static_cast<size_t>(method - methods_.data());
  }

  // The method whose path is exactly `path`, or null.
  const Method* Find(std::string_view path) const {
    for (const Method& m : methods_) {
      if (m.path == path) return &m;
    }
    return nullptr;
  }

  // Why no method answers `path` (kUnimplemented): "malformed method name:
  // %q" (no leading slash, or no slash after it), "unknown service %v" when
  // no method belongs to that service, otherwise "unknown method %v for
  // service %v"; the service is everything between the leading slash and
  // the last one.
  Error NotFound(std::string_view path) const;

 private:
  std::vector<Method> methods_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_METHOD_H_

// The methods a gRPC server answers, as data: each a path and a handler.
// The protocol layer routes a call by its :path and hands the handler the
// request message; it knows nothing else of any method.
//
// A handler's contract, for both kinds: it runs on the event loop that
// received the call, concurrently with itself on every other loop (one per
// core), and it blocks its loop (every connection of it) while it runs. It
// must therefore be short and never wait; whatever it shares with other
// calls it guards itself (the log batch it is given belongs to its loop).
#ifndef OMBRIX_RPC_METHOD_H_
#define OMBRIX_RPC_METHOD_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "rpc/limits.h"

namespace ombrix::rpc {

// Where the server stands, as a streaming method sees it.
enum class ServerPhase {
  kServing,
  kDraining,  // stopping: no new connection, the calls started are answered
};

// What a handler is told beside the request.
struct CallContext {
  const Limits& limits;
  ServerPhase phase;       // the server's, now
  bool first_step = true;  // a streaming method: the first call of its stream
};

// A unary method's work: the reply message for a request message, or the
// error the call ends with (its code becomes the gRPC status, its message
// grpc-message). Lines for the log go to `log`.
using UnaryHandler = Result<std::string> (*)(std::string_view request, const CallContext& context,
                                             LineBatch& log);

// What a server-streaming method sends at one step: `messages` in order,
// then, with `end`, the status the stream ends with (its code and message).
struct StreamOutput {
  std::vector<std::string> messages;
  std::optional<Error> end;
};

// A server-streaming method's work: called once the request message is
// complete (first_step), and again with the new phase each time the
// server's phase changes while the stream is open. An error ends the call at
// once with that status (after the messages of earlier steps).
using StreamHandler = Result<StreamOutput> (*)(std::string_view request, const CallContext& context,
                                               LineBatch& log);

struct Method {
  std::string_view path;           // "/package.Service/Method"; the text must outlive the table
  UnaryHandler handler = nullptr;  // a unary method, or
  StreamHandler stream = nullptr;  // a server-streaming one
};

class MethodTable {
 public:
  MethodTable(std::initializer_list<Method> methods) : methods_(methods) {}
  explicit MethodTable(std::vector<Method> methods) : methods_(std::move(methods)) {}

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

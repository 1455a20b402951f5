#include "rpc/server.h"

#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <string_view>

#include "quantile/quantile.grpc.pb.h"
#include "rpc/listener.h"
#include "rpc/quantile_call.h"

// The library consumes the grpc-encoding header itself: it never reaches
// the call's client metadata. This accessor of libgrpc (declared only in its
// internal headers) reports the compression the call's messages arrive
// with, so the program can refuse compressed requests with its own status.
grpc_compression_algorithm grpc_call_test_only_get_compression_algorithm(
    grpc_call* call);

namespace ombrix::rpc {
namespace {

// The library's message limit sits above ours, so that the program itself
// answers every request up to this size with its own text; beyond it the
// library refuses the message with the same status code.
constexpr int kLibraryReceiveLimit = 16 * 1024 * 1024;

grpc::Status ToGrpcStatus(const Error& e) {
  grpc::StatusCode code = grpc::StatusCode::INTERNAL;
  switch (e.code) {
    case ErrorCode::kInvalidArgument: code = grpc::StatusCode::INVALID_ARGUMENT; break;
    case ErrorCode::kOutOfRange: code = grpc::StatusCode::OUT_OF_RANGE; break;
    case ErrorCode::kNotFound: code = grpc::StatusCode::NOT_FOUND; break;
    case ErrorCode::kFailedPrecondition: code = grpc::StatusCode::FAILED_PRECONDITION; break;
    case ErrorCode::kUnavailable: code = grpc::StatusCode::UNAVAILABLE; break;
    case ErrorCode::kInternal: code = grpc::StatusCode::INTERNAL; break;
    case ErrorCode::kUnimplemented: code = grpc::StatusCode::UNIMPLEMENTED; break;
    case ErrorCode::kResourceExhausted: code = grpc::StatusCode::RESOURCE_EXHAUSTED; break;
  }
  return grpc::Status(code, e.message);
}

// The compression the client declared for its messages, empty for none.
std::string IncomingEncoding(grpc::ServerContextBase& ctx) {
  const grpc_compression_algorithm algorithm =
      grpc_call_test_only_get_compression_algorithm(ctx.c_call());
  if (algorithm == GRPC_COMPRESS_NONE) return "";
  const char* name = nullptr;
  if (!grpc_compression_algorithm_name(algorithm, &name)) return "unknown";
  return name;
}

// The whole call on the request bytes: the reply bytes or the status.
Result<std::string> Answer(grpc::ServerContextBase& ctx,
                           const grpc::ByteBuffer& request, LineLogger& log) {
  if (std::string encoding = IncomingEncoding(ctx); !encoding.empty()) {
    return CompressionNotInstalled(encoding);
  }
  // One contiguous view of the payload; the slice owns the bytes meanwhile.
  grpc::Slice payload;
  if (!request.DumpToSingleSlice(&payload).ok()) payload = grpc::Slice();
  return AnswerGetQuantile(std::string_view(reinterpret_cast<const char*>(payload.begin()),
                                            payload.size()),
                           log);
}

void SetReply(const std::string& bytes, grpc::ByteBuffer* out) {
  grpc::Slice slice(bytes);
  *out = grpc::ByteBuffer(&slice, 1);
}

// GetQuantile, with the payload decoded here rather than by the library so
// that every failure carries the program's own text.
class QuantileService final
    : public quantile::Quantile::WithRawCallbackMethod_GetQuantile<
          quantile::Quantile::Service> {
 public:
  explicit QuantileService(LineLogger& log) : log_(log) {}

  grpc::ServerUnaryReactor* GetQuantile(grpc::CallbackServerContext* ctx,
                                        const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    Result<std::string> reply = Answer(*ctx, *request, log_);
    if (reply.ok()) {
      SetReply(reply.value(), response);
      reactor->Finish(grpc::Status::OK);
    } else {
      reactor->Finish(ToGrpcStatus(reply.error()));
    }
    return reactor;
  }

 private:
  LineLogger& log_;
};

// Every path the method table does not hold: unknown services and methods,
// malformed names, and the GetQuantile path written without its leading
// slash, which still names the method.
class FallbackService final : public grpc::CallbackGenericService {
 public:
  explicit FallbackService(LineLogger& log) : log_(log) {}

  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* ctx) override {
    return new Call(ctx, log_);
  }

 private:
  class Call final : public grpc::ServerGenericBidiReactor {
   public:
    Call(grpc::GenericCallbackServerContext* ctx, LineLogger& log)
        : ctx_(ctx), log_(log) {
      const Status route = RouteMethod(ctx->method());
      if (!route.ok()) {
        Finish(ToGrpcStatus(route.error()));
        return;
      }
      StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL,
                            "grpc: error unmarshalling request: no message"));
        return;
      }
      Result<std::string> reply = Answer(*ctx_, request_, log_);
      if (!reply.ok()) {
        Finish(ToGrpcStatus(reply.error()));
        return;
      }
      SetReply(reply.value(), &response_);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }

    void OnDone() override { delete this; }

   private:
    grpc::GenericCallbackServerContext* ctx_;
    LineLogger& log_;
    grpc::ByteBuffer request_, response_;
  };

  LineLogger& log_;
};

// The library's own diagnostics are not the program's log.
void DiscardLibraryLog(gpr_log_func_args*) {}

}  // namespace

void ServeQuantile(int64_t port, LineLogger& log) {
  gpr_set_log_function(DiscardLibraryLog);
  Result<Listener> listener = Listener::Open(port);
  if (!listener.ok()) log.Fatal("failed to listen: " + listener.error().message);

  QuantileService service(log);
  FallbackService fallback(log);
  grpc::ServerBuilder builder;
  auto acceptor = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
      grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  builder.RegisterCallbackGenericService(&fallback);
  builder.SetMaxReceiveMessageSize(kLibraryReceiveLimit);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) log.Fatal("failed to serve: the gRPC server did not start");

  log.Log("server listening at " + listener.value().address());
  for (;;) {
    Result<int> conn = listener.value().Accept();
    if (!conn.ok()) log.Fatal("failed to serve: " + conn.error().message);
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters p;
    p.listener_fd = listener.value().fd();
    p.fd = conn.value();
    acceptor->HandleNewConnection(&p);
  }
}

}  // namespace ombrix::rpc

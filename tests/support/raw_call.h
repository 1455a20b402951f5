// One unary gRPC call with raw payload bytes, through a generic stub.
#ifndef OMBRIX_TESTS_SUPPORT_RAW_CALL_H_
#define OMBRIX_TESTS_SUPPORT_RAW_CALL_H_

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <string>

#include "quantile/quantile.pb.h"

namespace ombrix::testing {

// The encoded request for Beta(alpha, beta) at p.
inline std::string QuantileRequestBytes(double alpha, double beta, double p) {
  quantile::QuantileRequest r;
  r.set_alpha(alpha);
  r.set_beta(beta);
  r.set_p(p);
  return r.SerializeAsString();
}

struct RawReply {
  grpc::Status status;
  std::string bytes;  // the reply payload when the status is OK
};

// Calls `method` with `payload` and waits for the answer (deadline 20 s).
inline RawReply RawCall(grpc::GenericStub& stub, const std::string& method,
                        const std::string& payload,
                        grpc_compression_algorithm compression = GRPC_COMPRESS_NONE) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  if (compression != GRPC_COMPRESS_NONE) ctx.set_compression_algorithm(compression);
  grpc::Slice slice(payload);
  grpc::ByteBuffer request(&slice, 1), response;
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(&ctx, method, request, &cq);
  call->StartCall();
  RawReply reply;
  call->Finish(&response, &reply.status, reinterpret_cast<void*>(1));
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  grpc::Slice out;
  if (reply.status.ok() && response.DumpToSingleSlice(&out).ok()) {
    reply.bytes.assign(reinterpret_cast<const char*>(out.begin()), out.size());
  }
  return reply;
}

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_RAW_CALL_H_

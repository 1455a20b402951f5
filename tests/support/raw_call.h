// One unary gRPC call with raw payload bytes, through a generic stub.
#ifndef OMBRIX_TESTS_SUPPORT_RAW_CALL_H_
#define OMBRIX_TESTS_SUPPORT_RAW_CALL_H_

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <string>

#include "quantile/quantile.pb.h"
#include "support/h2_frames.h"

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

// Makes `batches` x 100 GetQuantile calls on one raw connection to
// 127.0.0.1:`port`, each batch sent at once and its answers awaited: as many
// "Received" lines for the server's log. A call not answered OK fails it.
inline ::testing::AssertionResult CallInBatches(int port, int batches) {
  RawConnection conn(port);
  if (!conn.Send(ClientPreface())) return ::testing::AssertionFailure() << "no connection";
  int32_t stream = 1;
  for (int batch = 0; batch < batches; ++batch) {
    std::string frames;
    for (int i = 0; i < 100; ++i, stream += 2) {
      frames += UnaryCallFrames(stream, QuantileRequestBytes(1, 1, (i + 0.5) / 100));
    }
    if (!conn.Send(frames) || !conn.WaitFor(stream - 2, 10)) {
      return ::testing::AssertionFailure() << "stream " << stream - 2 << " not answered";
    }
    if (conn.frames().Stream(stream - 2).GrpcStatus() != 0) {
      return ::testing::AssertionFailure() << "stream " << stream - 2 << " not OK";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_RAW_CALL_H_

// Asks a running server for the quantile of Beta(2, 3) at 0.5 and prints
// the answer; exit status 1 when the call fails.
// usage: rpc_probe HOST:PORT
#include <grpcpp/grpcpp.h>

#include <cstdio>

#include "quantile/quantile.grpc.pb.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto stub =
      quantile::Quantile::NewStub(grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
  quantile::QuantileRequest request;
  request.set_alpha(2);
  request.set_beta(3);
  request.set_p(0.5);
  quantile::QuantileReply reply;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  const grpc::Status status = stub->GetQuantile(&ctx, request, &reply);
  if (!status.ok()) {
    std::printf("error %d %s\n", status.error_code(), status.error_message().c_str());
    return 1;
  }
  std::printf("%.17g\n", reply.result());
  return 0;
}

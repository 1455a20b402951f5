// The ceiling for the RPC benchmark: a grpc++ callback-API server whose
// GetQuantile answers a constant, with nothing else on the path.
// usage: ceiling_server PORT
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quantile/quantile.grpc.pb.h"

namespace {

class ConstantService final : public quantile::Quantile::CallbackService {
  grpc::ServerUnaryReactor* GetQuantile(grpc::CallbackServerContext* ctx,
                                        const quantile::QuantileRequest*,
                                        quantile::QuantileReply* reply) override {
    reply->set_result(0.5);
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ConstantService service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(std::string("127.0.0.1:") + argv[1], grpc::InsecureServerCredentials(),
                           &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  std::fprintf(stderr, "listening at %d\n", port);
  server->Wait();
}

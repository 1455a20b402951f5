// A closed-loop gRPC load: a fixed number of GetQuantile calls in flight,
// spread over a number of channels, for a fixed time. Prints calls/s,
// latency percentiles, the calls by status code and the client's own CPU
// time per call. Each channel has connections of its own: one to its
// target, or, with POLICY round_robin, one to every address of the target
// (ipv4:ADDRESS:PORT,ADDRESS:PORT,... or a name), its calls spread over
// them.
// usage: load_client TARGET CHANNELS IN_FLIGHT SECONDS [POLICY]
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quantile/quantile.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shared {
  std::mutex mu;
  std::condition_variable done_cv;
  int active = 0;
  std::vector<double> latencies_us;
  std::map<int, long> by_code;
  Clock::time_point deadline;
  grpc::ByteBuffer request;
};

class Slot {
 public:
  Slot(grpc::GenericStub* stub, Shared* shared) : stub_(stub), shared_(shared) {}

  void Start() {
    ctx_ = std::make_unique<grpc::ClientContext>();
    start_ = Clock::now();
    stub_->UnaryCall(ctx_.get(), "/quantile.Quantile/GetQuantile", grpc::StubOptions(),
                     &shared_->request, &response_, [this](grpc::Status status) { Done(status); });
  }

 private:
  void Done(const grpc::Status& status) {
    const auto now = Clock::now();
    bool again;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->latencies_us.push_back(
          std::chrono::duration<double, std::micro>(now - start_).count());
      ++shared_->by_code[status.error_code()];
      again = now < shared_->deadline;
      if (!again && --shared_->active == 0) shared_->done_cv.notify_all();
    }
    if (again) Start();
  }

  grpc::GenericStub* stub_;
  Shared* shared_;
  std::unique_ptr<grpc::ClientContext> ctx_;
  grpc::ByteBuffer response_;
  Clock::time_point start_;
};

// User + system CPU time of this process so far, in microseconds.
double CpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: %s TARGET CHANNELS IN_FLIGHT SECONDS [POLICY]\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  const int connections = std::atoi(argv[2]);
  const int in_flight = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  const std::string policy = argc == 6 ? argv[5] : "pick_first";

  quantile::QuantileRequest req;
  req.set_alpha(5148);
  req.set_beta(53);
  req.set_p(0.025);
  const std::string bytes = req.SerializeAsString();
  Shared shared;
  grpc::Slice slice(bytes);
  shared.request = grpc::ByteBuffer(&slice, 1);

  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  for (int c = 0; c < connections; ++c) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // connections of its own
    args.SetInt("ombrix.connection", c);
    args.SetServiceConfigJSON("{\"loadBalancingConfig\": [{\"" + policy + "\": {}}]}");
    auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
    stubs.push_back(std::make_unique<grpc::GenericStub>(channel));
  }
  std::vector<std::unique_ptr<Slot>> slots;
  for (int i = 0; i < in_flight; ++i) {
    slots.push_back(std::make_unique<Slot>(stubs[i % connections].get(), &shared));
  }
  const double cpu_start = CpuMicroseconds();
  const auto start = Clock::now();
  shared.deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  shared.active = in_flight;
  for (auto& s : slots) s->Start();
  {
    std::unique_lock<std::mutex> lock(shared.mu);
    shared.done_cv.wait(lock, [&] { return shared.active == 0; });
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuMicroseconds() - cpu_start;
  auto& lat = shared.latencies_us;
  std::sort(lat.begin(), lat.end());
  const auto pct = [&](double q) { return lat[static_cast<size_t>(q * (lat.size() - 1))]; };
  std::printf("calls/s %.0f  p50 %.0f us  p99 %.0f us  calls %zu  codes", lat.size() / elapsed,
              pct(0.5), pct(0.99), lat.size());
  for (const auto& [code, n] : shared.by_code) std::printf(" %d:%ld", code, n);
  std::printf("  cpu %.1f us/call\n", cpu / std::max<size_t>(lat.size(), 1));
  return 0;
}

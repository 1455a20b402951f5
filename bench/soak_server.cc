// The quantile server as the executable runs it (the same server object,
// the same logger on standard error, SIGPIPE ignored), on a port the system
// chooses, for the soak benchmark, which reads what only the process
// itself can see: each line on standard input is answered on standard
// output with "timers N connections M", the loops' pending timers and open
// connections. End of input stops the server; the exit status is 0, or 1
// when serving failed.
// usage: soak_server
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "common/io.h"
#include "common/line_logger.h"
#include "host/service_host.h"
#include "rpc/server.h"

int main() {
  ombrix::KeepStandardStreamsOpen();
  std::signal(SIGPIPE, SIG_IGN);
  ombrix::LineLogger& log = ombrix::LineLogger::Stderr();
  ombrix::rpc::Server server(0, ombrix::host::ServiceMethods(), log);
  ombrix::Status served;
  std::thread serving([&] { served = server.Serve(); });
  for (std::string line; std::getline(std::cin, line);) {
    std::printf("timers %zu connections %zu\n", server.PendingTimers(), server.OpenConnections());
    std::fflush(stdout);
  }
  server.Stop();
  serving.join();
  if (!served.ok()) log.Log(served.error().message);
  log.Flush(std::chrono::seconds(1));
  return served.ok() ? 0 : 1;
}

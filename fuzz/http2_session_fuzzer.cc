// Arbitrary bytes from a client into one server HTTP/2 session, in pieces,
// with time moving on and the session's timers firing, and at the end the
// client's half-close: the session must neither crash nor leak, and its
// budgets and the timers must be whole again once it is gone.
#include <fcntl.h>

#include <string>
#include <string_view>

#include "common/line_logger.h"
#include "host/service_host.h"
#include "rpc/http2_session.h"
#include "rpc/timer_heap.h"

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ombrix::rpc::Clock;
  static ombrix::LineLogger* log = new ombrix::LineLogger(open("/dev/null", O_WRONLY));
  if (size < 2) return 0;
  // The first byte chooses the piece size and whether the preface is
  // given, so that most inputs reach the frames.
  const size_t piece = 1 + data[0] % 64;
  const bool preface = (data[1] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  static const ombrix::rpc::Limits limits;
  static const ombrix::rpc::MethodTable methods = ombrix::host::ServiceMethods();
  ombrix::rpc::MessageBudget budget(8 << 20);
  ombrix::rpc::TimerHeap timers;
  {
    ombrix::LineBatch batch(*log);
    ombrix::rpc::Http2Session session(limits, methods, budget, batch, &timers, 1);
    Clock::time_point now{};
    std::string out;
    bool reading = !preface || session.Receive(kPreface, now);
    while (reading && !input.empty()) {
      const std::string_view chunk = input.substr(0, piece);
      input.remove_prefix(chunk.size());
      now += std::chrono::milliseconds(7);
      reading = session.Receive(chunk, now);
      while (ombrix::rpc::TimerHeap::Timer* t = timers.PopDue(now)) {
        session.CheckDeadline(t->stream, now);
      }
      out.clear();
      session.Produce(out, 1 << 20);
    }
    session.ClientClosed(now);
    out.clear();
    session.Produce(out, SIZE_MAX);
    batch.Flush();
  }
  if (budget.used() != 0 || timers.size() != 0) __builtin_trap();
  return 0;
}

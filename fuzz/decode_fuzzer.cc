// Request decoding, method routing and the whole answer to a payload.
#include <fcntl.h>

#include <string_view>

#include "common/line_logger.h"
#include "quantile_service/quantile_method.h"

// Feeds each input to the request decoder, to the method table's lookup and its not-found answer,
// and to the full GetQuantile answer, trapping when a successful answer is not exactly 9 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The logger lives for the whole run and writes to /dev/null, so each input's batch has
  // somewhere to flush.
  static ombrix::LineLogger* log = new ombrix::LineLogger(open("/dev/null", O_WRONLY));
  ombrix::LineBatch batch(*log);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ombrix::quantile_service::DecodeQuantileRequest(bytes);
  static const ombrix::rpc::MethodTable methods{ombrix::quantile_service::kGetQuantileMethod};
  if (methods.Find(bytes) == nullptr) (void)methods.NotFound(bytes);
  static const ombrix::rpc::Limits limits;
  ombrix::Result<std::string> reply = ombrix::quantile_service::AnswerGetQuantile(
      bytes, {limits, ombrix::rpc::ServerPhase::kServing}, batch);
  if (reply.ok() && reply.value().size() != 9) __builtin_trap();
  batch.Flush();
  return 0;
}

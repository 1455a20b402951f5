// Request decoding, method routing and the whole answer to a payload.
#include <fcntl.h>

#include <string_view>

#include "common/line_logger.h"
#include "rpc/quantile_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ombrix::LineLogger* log = new ombrix::LineLogger(open("/dev/null", O_WRONLY));
  ombrix::LineBatch batch(*log);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ombrix::rpc::DecodeQuantileRequest(bytes);
  static const ombrix::rpc::MethodTable methods{ombrix::rpc::kGetQuantileMethod};
  if (methods.Find(bytes) == nullptr) (void)methods.NotFound(bytes);
  ombrix::Result<std::string> reply = ombrix::rpc::AnswerGetQuantile(bytes, batch);
  if (reply.ok() && reply.value().size() != 9) __builtin_trap();
  batch.Flush();
  return 0;
}

#include "rpc/quantile_call.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "distribution/beta.h"
#include "numeric/number_text.h"

namespace ombrix::rpc {
namespace {

// The protobuf runtime's nesting limit, kept for groups.
constexpr int kMaxGroupDepth = 100;

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Reads the protobuf wire format: varints of at most ten bytes, fixed
// fields, and length-delimited fields that fit the input.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return pos_ == bytes_.size(); }

  std::optional<uint64_t> Varint() {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == bytes_.size()) return std::nullopt;
      const auto byte = static_cast<uint8_t>(bytes_[pos_++]);
      // The tenth byte holds only bit 63.
      if (i == 9 && byte > 1) return std::nullopt;
      value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  bool Skip(uint64_t n) {
    if (n > bytes_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  std::optional<double> Double() {
    if (bytes_.size() - pos_ < 8) return std::nullopt;
    // Little-endian on the wire, as on every machine this builds for.
    double v;
    std::memcpy(&v, bytes_.data() + pos_, 8);
    pos_ += 8;
    return v;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

std::string Value(double v) { return numeric::FormatCompact(v); }

}  // namespace

Result<QuantileRequest> DecodeQuantileRequest(std::string_view bytes) {
  const Error invalid = Error::Internal("proto: cannot parse invalid wire-format data");
  WireReader in(bytes);
  std::optional<double> fields[3];
  uint32_t groups[kMaxGroupDepth];  // field numbers of the open groups
  int depth = 0;
  while (!in.done()) {
    const std::optional<uint64_t> tag = in.Varint();
    if (!tag || *tag > UINT32_MAX) return invalid;
    const auto number = static_cast<uint32_t>(*tag >> 3);
    const auto wire_type = static_cast<uint32_t>(*tag & 7);
    if (number == 0) return invalid;
    bool ok = true;
    switch (wire_type) {
      case kVarint:
        ok = in.Varint().has_value();
        break;
      case kFixed64:
        if (depth == 0 && number <= 3) {
          fields[number - 1] = in.Double();
          ok = fields[number - 1].has_value();
        } else {
          ok = in.Skip(8);
        }
        break;
      case kLengthDelimited: {
        const std::optional<uint64_t> length = in.Varint();
        ok = length && *length <= INT32_MAX && in.Skip(*length);
        break;
      }
      case kStartGroup:
        ok = depth < kMaxGroupDepth;
        if (ok) groups[depth++] = number;
        break;
      case kEndGroup:
        ok = depth > 0 && groups[depth - 1] == number;
        if (ok) --depth;
        break;
      case kFixed32:
        ok = in.Skip(4);
        break;
      default:
        ok = false;
    }
    if (!ok) return invalid;
  }
  if (depth != 0) return invalid;
  static constexpr const char* kNames[3] = {"alpha", "beta", "p"};
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]) {
      return Error::Internal(std::string("proto: required field quantile.QuantileRequest.") +
                             kNames[i] + " not set");
    }
  }
  return QuantileRequest{*fields[0], *fields[1], *fields[2]};
}

std::string EncodeQuantileReply(double result) {
  std::string bytes(9, '\x09');  // field 1, wire type 1
  std::memcpy(&bytes[1], &result, 8);
  return bytes;
}

Result<double> GetQuantile(const QuantileRequest& request, LineBatch& log) {
  const double alpha = request.alpha, beta = request.beta, p = request.p;
  std::string line;
  line.reserve(96);
  line.append("Received: ").append(Value(alpha)).append(", ");
  line.append(Value(beta)).append(", ").append(Value(p));
  log.Add(line);
  if (Status domain = distribution::CheckBetaDomain(alpha, beta, p); !domain.ok()) {
    return domain.error();
  }
  return distribution::BetaQuantile(alpha, beta, p);
}

Result<std::string> AnswerGetQuantile(std::string_view message, LineBatch& log) {
  Result<QuantileRequest> request = DecodeQuantileRequest(message);
  if (!request.ok()) {
    return Error::Internal("grpc: error unmarshalling request: " + request.error().message);
  }
  Result<double> result = GetQuantile(request.value(), log);
  if (!result.ok()) return result.error();
  return EncodeQuantileReply(result.value());
}

}  // namespace ombrix::rpc

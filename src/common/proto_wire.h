// The protocol buffers wire format, read by hand: the program's messages
// are small and their error texts its own.
#ifndef OMBRIX_COMMON_PROTO_WIRE_H_
#define OMBRIX_COMMON_PROTO_WIRE_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrix::proto_wire {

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

  // `n` bytes, which stay in the input.
  std::optional<std::string_view> Bytes(uint64_t n) {
    if (n > bytes_.size() - pos_) return std::nullopt;
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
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

// Reads the fields of a message in order. Each field outside any group is
// offered to `visit(number, wire_type, reader)` with the reader at its
// value: the visitor reads the value and returns whether it was well formed,
// or returns nullopt to have it skipped. Fields inside groups are skipped.
// False for malformed bytes: a truncated field, a tag beyond 32 bits, field
// number 0, wire type 6 or 7, an unbalanced group, groups nested deeper
// than `max_group_depth`, or a value the visitor refused.
template <typename Visit>
bool ReadFields(std::string_view bytes, int max_group_depth, Visit visit) {
  WireReader in(bytes);
  std::vector<uint32_t> groups;  // field numbers of the open groups
  while (!in.done()) {
    const std::optional<uint64_t> tag = in.Varint();
    if (!tag || *tag > UINT32_MAX) return false;
    const auto number = static_cast<uint32_t>(*tag >> 3);
    const auto wire_type = static_cast<uint32_t>(*tag & 7);
    if (number == 0) return false;
    if (groups.empty() && wire_type != kStartGroup && wire_type != kEndGroup) {
      if (const std::optional<bool> taken = visit(number, wire_type, in)) {
        if (!*taken) return false;
        continue;
      }
    }
    bool ok = true;
    switch (wire_type) {
      case kVarint:
        ok = in.Varint().has_value();
        break;
      case kFixed64:
        ok = in.Skip(8);
        break;
      case kLengthDelimited: {
        const std::optional<uint64_t> length = in.Varint();
        ok = length && *length <= INT32_MAX && in.Skip(*length);
        break;
      }
      case kStartGroup:
        ok = static_cast<int>(groups.size()) < max_group_depth;
        if (ok) groups.push_back(number);
        break;
      case kEndGroup:
        ok = !groups.empty() && groups.back() == number;
        if (ok) groups.pop_back();
        break;
      case kFixed32:
        ok = in.Skip(4);
        break;
      default:
        ok = false;
    }
    if (!ok) return false;
  }
  return groups.empty();
}

}  // namespace ombrix::proto_wire

#endif  // OMBRIX_COMMON_PROTO_WIRE_H_

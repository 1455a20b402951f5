// The GetQuantile method in process: request decoding, the answer and its
// log line, the reply's encoding, and its routing by the server's table.
#include "quantile_service/quantile_method.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

namespace ombrix::quantile_service {
namespace {

// One field of wire type 1: a single tag byte holding the number shifted left 3 with 1 in the low
// bits, then the double's 8 bytes in host memory order. For example, Fixed64(1, 2) starts with
// byte 9. One byte holds the tag only for numbers below 16.
std::string Fixed64(uint32_t number, double value) {
  std::string bytes(1, static_cast<char>(number << 3 | 1));
  char raw[8];
  std::memcpy(raw, &value, 8);
  return bytes + std::string(raw, 8);
}

// A varint as the wire writes it.
std::string Varint(uint64_t v) {
  std::string out;
  // Seven bits per byte, lowest group first, with the high bit set on every byte but the last;
  // Varint(300) gives 0xAC then 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// Tag(5, 3) opens group 5 and Tag(5, 4) closes it; the varint form lets field numbers go past the
// one-byte limit of Fixed64.
std::string Tag(uint64_t number, int wire_type) { return Varint(number << 3 | wire_type); }

TEST(DecodeQuantileRequest, FollowsTheProtobufWireRules) {
  // Each field is 9 bytes, so abp is 27, and cutting it to 26 leaves the last double one byte
  // short. Fixed64(0, 9).substr(1) drops the tag byte to give 8 bare value bytes.
  const std::string a = Fixed64(1, 2), b = Fixed64(2, 3), p = Fixed64(3, 0.5);
  const std::string abp = a + b + p;
  const std::string invalid = "proto: cannot parse invalid wire-format data";
  const std::string no_alpha = "proto: required field quantile.QuantileRequest.alpha not set";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: decodes to alpha 2, beta 3, p 0.5
  };
  const Case kCases[] = {
      {"the three fields", abp, ""},
      {"in any order", p + a + b, ""},
      {"unknown varint field", abp + Tag(7, 0) + Varint(300), ""},
      {"unknown 32-bit field", Tag(9, 5) + "abcd" + abp, ""},
      {"unknown length-delimited field", Tag(4, 2) + Varint(3) + "xyz" + abp, ""},
      {"unknown group, with a field 1 inside it", Tag(5, 3) + Fixed64(1, 9) + Tag(5, 4) + abp, ""},
      {"largest field number", abp + Tag(536870911, 1) + std::string(8, '\0'), ""},
      {"alpha as a varint", Tag(1, 0) + Varint(2) + b + p, no_alpha},
      // 536870913 = 2^29 + 1: its tag needs 33 bits. Cut to 32 bits it
      // would read as field 1.
      {"field number above 2^29 - 1", Tag(536870913, 1) + Fixed64(0, 9).substr(1) + b + p, invalid},
      {"field number 0", Tag(0, 1) + std::string(8, '\0') + abp, invalid},
      {"wire type 6", abp + Tag(4, 6), invalid},
      {"wire type 7", abp + Tag(4, 7), invalid},
      {"end of a group never opened", abp + Tag(5, 4), invalid},
      {"group left open", abp + Tag(5, 3), invalid},
      {"group closed by another number", Tag(5, 3) + Tag(6, 4) + abp, invalid},
      {"length beyond the input", abp + Tag(4, 2) + Varint(10) + "short", invalid},
      {"varint of eleven bytes", abp + Tag(4, 0) + std::string(10, '\xff') + "\x01", invalid},
      {"truncated double", abp.substr(0, 26), invalid},
      {"tag cut short", abp + "\x80", invalid},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<QuantileRequest> r = DecodeQuantileRequest(c.bytes);
    if (c.error.empty()) {
      // The streamed message shows the decoder's reason when a case that should decode is refused.
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().alpha, 2);
      EXPECT_EQ(r.value().beta, 3);
      EXPECT_EQ(r.value().p, 0.5);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(DecodeQuantileRequest, GroupsNestUpToOneHundredDeep) {
  const std::string abp = Fixed64(1, 2) + Fixed64(2, 3) + Fixed64(3, 0.5);
  // Opens groups numbered 10, 11, … and closes them in reverse, so each end matches the innermost
  // open group. The three fields come after all groups are closed, so depth alone decides the
  // outcome: 100 is accepted and 101 refused.
  auto nested = [&](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += Tag(10 + i, 3);
      close = Tag(10 + i, 4) + close;
    }
    return open + close + abp;
  };
  EXPECT_TRUE(DecodeQuantileRequest(nested(100)).ok());
  EXPECT_FALSE(DecodeQuantileRequest(nested(101)).ok());
}

// The "Received" line's numbers: the shortest digits, in exponent form
// below 1e-4 and from 1e+6 on, with at least two exponent digits and a
// sign; whatever the answer, the line is written.
TEST(GetQuantile, TheReceivedLineUsesTheCompactNumberText) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double alpha, beta, p;
    const char* line;
  };
  const Case kCases[] = {
      {1e+99, 2.5e+10, 1e-10, "Received: 1e+99, 2.5e+10, 1e-10"},
      {1e-10, 2.5e+10, 1e+99, "Received: 1e-10, 2.5e+10, 1e+99"},
      {5e-324, 1.7976931348623157e+308, 1e-100,
       "Received: 5e-324, 1.7976931348623157e+308, 1e-100"},
      {123456, 1e+06, 0.0001, "Received: 123456, 1e+06, 0.0001"},
      {1234567, 0.00012345, 1e+21, "Received: 1.234567e+06, 0.00012345, 1e+21"},
      {-2.5e-05, nan, inf, "Received: -2.5e-05, NaN, +Inf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // memfd_create gives an anonymous in-memory file for the logger to write to; pread at offset 0
    // reads it back without depending on the file offset.
    const int fd = memfd_create("log", 0);
    LineLogger logger(fd);
    LineBatch batch(logger);
    static_cast<void>(GetQuantile({c.alpha, c.beta, c.p}, batch));
    // The line is read back only after Flush, so the batch has handed its text to the logger.
    batch.Flush();
    std::string text(256, '\0');
    text.resize(static_cast<size_t>(pread(fd, text.data(), text.size(), 0)));
    close(fd);
    // The comparison starts at character 20, so whatever the first 20 characters of the line hold
    // is not checked; only the text from "Received:" to the newline is.
    ASSERT_GT(text.size(), 20u);
    EXPECT_EQ(text.substr(20), std::string(c.line) + "\n");
  }
}

TEST(EncodeQuantileReply, IsTagAndEightLittleEndianBytes) {
  EXPECT_EQ(EncodeQuantileReply(0.25), std::string("\x09\0\0\0\0\0\0\xd0\x3f", 9));
}

TEST(GetQuantileMethod, IsRoutedByItsPathAlone) {
  // A table built from this one method. Find succeeds only for the exact path, and NotFound
  // chooses the message by shape. A path without a leading slash or a second part is malformed; a
  // known service gets the unknown method named; anything else is an unknown service, taken as the
  // whole text between the first and last slash, as "a/quantile.Quantile" shows.
  const rpc::MethodTable table{kGetQuantileMethod};
  ASSERT_NE(table.Find("/quantile.Quantile/GetQuantile"), nullptr);
  EXPECT_EQ(table.Find("/quantile.Quantile/GetQuantile")->handler, AnswerGetQuantile);
  struct Case {
    const char* path;
    const char* error;
  };
  const Case kCases[] = {
      {"quantile.Quantile/GetQuantile", "malformed method name: \"quantile.Quantile/GetQuantile\""},
      {"/GetQuantile", "malformed method name: \"/GetQuantile\""},
      {"/quantile.Quantile/Median", "unknown method Median for service quantile.Quantile"},
      {"/foo.Bar/GetQuantile", "unknown service foo.Bar"},
      {"/a/quantile.Quantile/GetQuantile", "unknown service a/quantile.Quantile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(table.Find(c.path), nullptr);
    EXPECT_EQ(table.NotFound(c.path).message, c.error);
  }
}

}  // namespace
}  // namespace ombrix::quantile_service

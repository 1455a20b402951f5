// The health service in process: its messages on the wire, and what Check
// and Watch answer for each name while serving and while draining.
#include "health/health_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ombrix::health {
namespace {

using rpc::ServerPhase;

// Builds a check request that holds only the service name: a tag byte, then the name's length as a
// single byte, then the name. One byte can hold the length only while the name is shorter than 128
// bytes, as every name in these tests is.
std::string Request(std::string_view service) {
  return std::string{'\x0a', static_cast<char>(service.size())} + std::string(service);
}

TEST(HealthMessages, FollowTheProto3WireRules) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* service;  // null: malformed
  };
  const Case kCases[] = {
      {"empty: the default name", "", ""},
      {"one name", Request("quantile.Quantile"), "quantile.Quantile"},
      {"the last one wins", Request("a") + Request("b"), "b"},
      {"unknown fields skipped",
       std::string("\x10\x05\x19", 3) + std::string(8, 'x') + Request("q"), "q"},
      {"a group skipped", std::string("\x1b\x08\x01\x1c", 4) + Request("g"), "g"},
      {"truncated name",
       std::string("\x0a\x05"
                   "ab",
                   4),
       nullptr},
      {"field number 0", std::string("\x02\x00", 2), nullptr},
      {"unbalanced group", std::string("\x1b", 1), nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> r = DecodeCheckRequest(c.bytes, 100);
    if (c.service == nullptr) {
      ASSERT_FALSE(r.ok());
      // Every malformed case, whatever rule it breaks, gives the same message, so the test cannot
      // tell which check rejected it.
      EXPECT_EQ(r.error().message, "proto: cannot parse invalid wire-format data");
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), c.service);
    }
  }
  // The unknown status encodes to no bytes at all, because proto3 leaves out a field that holds
  // its zero value; each other status is one tag byte followed by its number.
  EXPECT_EQ(EncodeCheckResponse(ServingStatus::kUnknown), "");
  EXPECT_EQ(EncodeCheckResponse(ServingStatus::kServing), std::string("\x08\x01"));
  EXPECT_EQ(EncodeCheckResponse(ServingStatus::kNotServing), std::string("\x08\x02"));
  EXPECT_EQ(EncodeCheckResponse(ServingStatus::kServiceUnknown), std::string("\x08\x03"));
}

TEST(HealthCheck, KnownNamesFollowThePhaseAndOthersAreNotFound) {
  const rpc::Limits limits;
  // The logger writes to /dev/null, so nothing reaches the test's output; the test inspects the
  // batch, and the descriptor is closed at the end.
  const int fd = open("/dev/null", O_WRONLY);
  LineLogger logger(fd);
  LineBatch log(logger);
  struct Case {
    const char* service;
    ServerPhase phase;
    std::string reply;  // empty: NOT_FOUND
  };
  // Only the empty name and quantile.Quantile are known, and names are matched case by case, so
  // quantile.quantile is not found; the health service's own name is not one of the known names.
  const Case kCases[] = {
      {"", ServerPhase::kServing, "\x08\x01"},
      {"quantile.Quantile", ServerPhase::kServing, "\x08\x01"},
      {"", ServerPhase::kDraining, "\x08\x02"},
      {"quantile.Quantile", ServerPhase::kDraining, "\x08\x02"},
      {"grpc.health.v1.Health", ServerPhase::kServing, ""},
      {"quantile.quantile", ServerPhase::kDraining, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    // The second argument pairs the limits with the phase, and for a known name the phase alone
    // decides between serving and not serving.
    const Result<std::string> r = AnswerCheck(Request(c.service), {limits, c.phase}, log);
    if (c.reply.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, ErrorCode::kNotFound);
      EXPECT_EQ(r.error().message, "unknown service");
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), c.reply);
    }
  }
  EXPECT_TRUE(log.empty());  // no line for a health call
  // A request that is cut short fails with the decoder's message behind the prefix this call adds,
  // and not with NOT_FOUND.
  const Result<std::string> bad = AnswerCheck("\x0a\x09", {limits, ServerPhase::kServing}, log);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
  close(fd);
}

// Each row: the name, the phase, whether it is the stream's first step,
// the messages sent and whether the stream then ends (UNAVAILABLE).
TEST(HealthWatch, TellsEachChangeAndEndsWithTheDrain) {
  const rpc::Limits limits;
  const int fd = open("/dev/null", O_WRONLY);
  LineLogger logger(fd);
  LineBatch log(logger);
  struct Case {
    const char* name;
    const char* service;
    ServerPhase phase;
    // Whether this call opens the stream. Only an opening call reports an unknown name; a later
    // call for that name while draining sends nothing except the end.
    bool first;
    std::vector<std::string> messages;
    bool ends;
  };
  const Case kCases[] = {
      {"serving", "", ServerPhase::kServing, true, {"\x08\x01"}, false},
      {"drain starts", "quantile.Quantile", ServerPhase::kDraining, false, {"\x08\x02"}, true},
      {"opened in a drain", "", ServerPhase::kDraining, true, {"\x08\x02"}, true},
      {"unknown", "other", ServerPhase::kServing, true, {"\x08\x03"}, false},
      {"unknown, drain starts", "other", ServerPhase::kDraining, false, {}, true},
      {"unknown, opened in a drain", "other", ServerPhase::kDraining, true, {"\x08\x03"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<rpc::StreamOutput> r =
        AnswerWatch(Request(c.service), {limits, c.phase, c.first}, log);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().messages, c.messages);
    ASSERT_EQ(r.value().end.has_value(), c.ends);
    if (c.ends) {
      // The drain ends the stream whatever the name, with UNAVAILABLE and a fixed message.
      EXPECT_EQ(r.value().end->code, ErrorCode::kUnavailable);
      EXPECT_EQ(r.value().end->message, "the server is shutting down");
    }
  }
  EXPECT_TRUE(log.empty());
  close(fd);
}

}  // namespace
}  // namespace ombrix::health

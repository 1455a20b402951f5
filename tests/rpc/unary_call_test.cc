// The gRPC layer's pieces apart from any method, in process: routing by
// the method table, one call of a small fake method from its headers to
// its response, grpc-timeout, grpc-message encoding and the message
// budgets.
#include "rpc/unary_call.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "rpc/method.h"

namespace ombrix::rpc {
namespace {

// The fake service: Echo answers the request bytes reversed and logs their
// count; Refuse fails with the request as its message, InvalidArgument
// when it starts with 'i', Internal otherwise.
Result<std::string> Echo(std::string_view request, const CallContext&, LineBatch& log) {
  // Each call adds one line with the request's byte count;
  // HandsTheMethodItsMessageWhateverThePieces later finds "echo 6\n" in the flushed log, so the
  // line reaches the log with a newline after it.
  log.Add("echo " + std::to_string(request.size()));
  // Copying through the reverse iterators gives the bytes back to front, so "abcdef" becomes
  // "fedcba" and "0123456789" becomes "9876543210".
  return std::string(request.rbegin(), request.rend());
}

Result<std::string> Refuse(std::string_view request, const CallContext&, LineBatch&) {
  // The emptiness check keeps request[0] in range; an empty request falls through to Internal with
  // an empty message.
  if (!request.empty() && request[0] == 'i') return Error::InvalidArgument(std::string(request));
  return Error::Internal(std::string(request));
}

// Follow streams one message, the request's size, and stays open.
Result<StreamOutput> Follow(std::string_view request, const CallContext&, LineBatch&) {
  // A stream that has only just opened carries one message, the size in decimal: a 4096-byte
  // request gives "4096".
  StreamOutput out;
  out.messages.push_back(std::to_string(request.size()));
  return out;
}

// Each row is a path, a unary handler and, for Follow, a streaming handler in third place with no
// unary one; Find matches whole paths, so "/test.Fake/echo" is not Echo.
const MethodTable kFake{{"/test.Fake/Echo", Echo},
                        {"/test.Fake/Refuse", Refuse},
                        {"/test.Fake/Follow", nullptr, Follow}};

// Frames a message as gRPC does: one flag byte, then the length as four bytes with the most
// significant first, then the bytes. "abcdef" gives 0, 0, 0, 0, 6 and then abcdef, 11 bytes in
// all.
std::string Prefixed(std::string_view message, char flag = 0) {
  std::string out(1, flag);
  const auto n = static_cast<uint32_t>(message.size());
  // The shifts run 24, 16, 8, 0, and the cast to char keeps only the low eight bits of each step,
  // so each pushed byte is one byte of the length.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  return out + std::string(message);
}

// The cases show the routing rules: a path must begin with '/' and hold a second '/'; the service
// is everything between the first and last '/', so "/a/test.Fake/Echo" names service
// "a/test.Fake", and an empty method name is reported with two spaces.
TEST(MethodTable, FindsExactPathsAndNamesWhatIsMissing) {
  EXPECT_EQ(kFake.Find("/test.Fake/Echo")->handler, Echo);
  EXPECT_EQ(kFake.Find("/test.Fake/Refuse")->handler, Refuse);
  struct Case {
    const char* path;
    const char* error;
  };
  const Case kCases[] = {
      {"test.Fake/Echo", "malformed method name: \"test.Fake/Echo\""},
      {"/Echo", "malformed method name: \"/Echo\""},
      {"", "malformed method name: \"\""},
      {"/test.Fake/echo", "unknown method echo for service test.Fake"},
      {"/test.Fake/", "unknown method  for service test.Fake"},
      {"/test.Other/Echo", "unknown service test.Other"},
      {"/a/test.Fake/Echo", "unknown service a/test.Fake"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kFake.Find(c.path), nullptr);
    const Error e = kFake.NotFound(c.path);
    EXPECT_EQ(e.code, ErrorCode::kUnimplemented);
    EXPECT_EQ(e.message, c.error);
  }
}

// One call of the fake service, fed as the session feeds it.
class CallTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so log_fd_ already holds the memory file when logger_
  // is given it.
  CallTest() : logger_(log_fd_), batch_(logger_) {}
  ~CallTest() override { close(log_fd_); }

  // emplace destroys any call from an earlier Start before building the new one, so the returned
  // reference lasts only until the next Start or call_.reset().
  UnaryCall& Start(const std::string& path,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    call_.emplace(limits_, kFake, budget_);
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{":method", "POST"},
                                                          {":scheme", "http"},
                                                          {":path", path},
                                                          {"content-type", "application/grpc"}}) {
      call_->AddHeader(name, value);
    }
    for (const auto& [name, value] : extra) call_->AddHeader(name, value);
    // The headers end at t0_, so a grpc-timeout is measured from t0_: "100m" gives a deadline of
    // t0_ plus 100 ms.
    call_->EndHeaders(t0_, false);
    return *call_;
  }

  // pread reads from offset 0 without moving the file position, so Log can be called more than
  // once; the text is cut to the bytes read, at most 4096.
  std::string Log() {
    batch_.Flush();
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(pread(log_fd_, text.data(), text.size(), 0)));
    return text;
  }

  const Clock::time_point t0_ = Clock::now();
  Limits limits_;
  // 1 << 20 is 1048576 bytes, far above every request these tests send.
  MessageBudget budget_{1 << 20};
  // memfd_create makes a file that lives only in memory, so the log needs no path on disk.
  int log_fd_ = memfd_create("log", 0);
  LineLogger logger_;
  LineBatch batch_;
  std::optional<UnaryCall> call_;
};

// Each pass cuts the 11-byte frame at a point from 0 to 11. The call decides only once a whole
// message has arrived, so with cut 11 it has decided after the first piece and the second piece is
// empty.
TEST_F(CallTest, HandsTheMethodItsMessageWhateverThePieces) {
  const std::string framed = Prefixed("abcdef");
  for (size_t cut = 0; cut <= framed.size(); ++cut) {
    SCOPED_TRACE(cut);
    UnaryCall& call = Start("/test.Fake/Echo");
    call.AddData(framed.substr(0, cut), t0_, batch_);
    EXPECT_EQ(call.decided(), cut == framed.size());
    call.AddData(framed.substr(cut), t0_, batch_);
    std::optional<CallResponse> r = call.TakeResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, GrpcStatus::kOk);
    EXPECT_EQ(r->reply, "fedcba");
    // A response is handed over once; a second TakeResponse gives nothing.
    EXPECT_FALSE(call.TakeResponse().has_value());  // taken once
  }
  EXPECT_NE(Log().find("echo 6\n"), std::string::npos);
}

// Routing failures and the method's own errors both end as HTTP 200 with the gRPC status and
// message; Refuse's "invalid x" starts with 'i', so it gives InvalidArgument.
TEST_F(CallTest, EndsWithWhatTheMethodOrTheRoutingSays) {
  struct Case {
    const char* path;
    std::string message;
    GrpcStatus status;
    const char* text;
  };
  const Case kCases[] = {
      {"/test.Fake/Refuse", "invalid x", GrpcStatus::kInvalidArgument, "invalid x"},
      {"/test.Fake/Refuse", "broken", GrpcStatus::kInternal, "broken"},
      {"/test.Fake/Median", "", GrpcStatus::kUnimplemented,
       "unknown method Median for service test.Fake"},
      {"/quantile.Quantile/GetQuantile", "", GrpcStatus::kUnimplemented,
       "unknown service quantile.Quantile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    UnaryCall& call = Start(c.path);
    call.AddData(Prefixed(c.message), t0_, batch_);
    call.EndStream();
    std::optional<CallResponse> r = call.TakeResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->message, c.text);
    EXPECT_EQ(r->http_status, 200);
  }
}

// Limits are read when Start builds the call, so they are set before it. Only the first 5 bytes
// arrive: the flag and the length. The length, 11, already exceeds 10, so the call is refused with
// no payload bytes, and the answer is held until t0_ plus the 7 ms early_answer_hold.
TEST_F(CallTest, HoldsToTheLimitsItIsGiven) {
  limits_.max_request_bytes = 10;
  limits_.max_header_list_bytes = 400;
  limits_.early_answer_hold = std::chrono::milliseconds(7);
  UnaryCall& big = Start("/test.Fake/Echo");
  big.AddData(Prefixed("0123456789A").substr(0, 5), t0_, batch_);
  // Refused before its message is complete: held for the client to end.
  EXPECT_FALSE(big.TakeResponse().has_value());
  ASSERT_TRUE(big.hold_until().has_value());
  EXPECT_EQ(*big.hold_until(), t0_ + std::chrono::milliseconds(7));
  big.CheckDeadline(t0_ + std::chrono::milliseconds(7));
  std::optional<CallResponse> r = big.TakeResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, GrpcStatus::kResourceExhausted);
  EXPECT_EQ(r->message, "grpc: received message larger than max (11 vs. 10)");

  // Exactly 10 bytes fit, so max_request_bytes is an inclusive limit.
  UnaryCall& fits = Start("/test.Fake/Echo");
  fits.AddData(Prefixed("0123456789"), t0_, batch_);
  ASSERT_TRUE(fits.decided());
  EXPECT_EQ(fits.TakeResponse()->reply, "9876543210");

  // The header list counts each field as name plus value plus 32: :method 43, :scheme 43, :path
  // 52, content-type 60 and x-pad 337, which sum to 535 against the limit of 400.
  UnaryCall& long_headers = Start("/test.Fake/Echo", {{"x-pad", std::string(300, 'p')}});
  long_headers.EndStream();
  r = long_headers.TakeResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, GrpcStatus::kResourceExhausted);
  EXPECT_EQ(r->message, "grpc: request header list larger than max (535 vs. 400)");
}

// "100m" is 100 milliseconds. The first 6 bytes of the 8-byte frame hold one payload byte, so the
// message stays incomplete; at 99 ms the call is still open, and at exactly 100 ms the deadline
// has passed.
TEST_F(CallTest, EndsAtItsDeadline) {
  UnaryCall& call = Start("/test.Fake/Echo", {{"grpc-timeout", "100m"}});
  ASSERT_TRUE(call.deadline().has_value());
  EXPECT_EQ(*call.deadline(), t0_ + std::chrono::milliseconds(100));
  call.AddData(Prefixed("abc").substr(0, 6), t0_, batch_);
  call.CheckDeadline(t0_ + std::chrono::milliseconds(99));
  EXPECT_FALSE(call.decided());
  call.CheckDeadline(t0_ + std::chrono::milliseconds(100));
  std::optional<CallResponse> r = call.TakeResponse();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, GrpcStatus::kDeadlineExceeded);
  EXPECT_EQ(r->message, "grpc: deadline exceeded");
  // A message complete after its deadline is not handed to the method.
  UnaryCall& late = Start("/test.Fake/Echo", {{"grpc-timeout", "1m"}});
  late.AddData(Prefixed("abc"), t0_ + std::chrono::milliseconds(1), batch_);
  EXPECT_EQ(late.TakeResponse()->status, GrpcStatus::kDeadlineExceeded);
  EXPECT_EQ(Log(), "");
}

// A streaming call keeps its request while its stream is open: the
// request's bytes stay drawn from the message budget until the stream ends,
// so that open streams cannot hold more than the budgets allow.
TEST_F(CallTest, AnOpenStreamKeepsItsRequestsShareOfTheBudget) {
  // Only the payload counts toward the budget: a 4096-byte request uses 4096, not the 4101 bytes
  // of its frame.
  const std::string request(4096, 'r');
  UnaryCall& call = Start("/test.Fake/Follow");
  call.AddData(Prefixed(request), t0_, batch_);
  ASSERT_TRUE(call.streaming());
  std::optional<CallResponse> first = call.TakeResponse();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->messages, std::vector<std::string>{"4096"});
  EXPECT_EQ(budget_.used(), 4096);
  // Destroying the call ends its stream and gives its 4096 bytes back to the budget.
  call_.reset();  // the stream ends with its call
  EXPECT_EQ(budget_.used(), 0);
}

// A valid value is one to eight decimal digits followed by one unit among H, M, S, m, u and n.
// Units are case-sensitive ("1s" fails), nine digits fail, and signs and fractions are refused;
// "2M" is 120 seconds.
TEST(ParseGrpcTimeout, ReadsOneToEightDigitsAndAUnit) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  struct Case {
    const char* text;
    int64_t ns;  // -1: malformed
  };
  const Case kCases[] = {
      {"1S", 1000000000},
      {"250m", 250000000},
      {"7u", 7000},
      {"99999999n", 99999999},
      {"2M", 120000000000},
      {"1H", 3600000000000},
      {"0m", 0},
      {"", -1},
      {"S", -1},
      {"123456789m", -1},
      {"1s", -1},
      {"-1S", -1},
      {"1.5S", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto d = ParseGrpcTimeout(c.text);
    if (c.ns < 0) {
      EXPECT_FALSE(d.has_value());
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(duration_cast<nanoseconds>(*d).count(), c.ns);
    }
  }
  // The longest hours value stays far from overflowing a time point.
  EXPECT_GT(ParseGrpcTimeout("99999999H")->count(), 0);
}

// Printable ASCII passes unchanged except '%'. Every other byte, each byte of a multibyte UTF-8
// character included, becomes '%' and two uppercase hex digits, so '%' gives %25 and 0x7f gives
// %7F.
TEST(PercentEncode, KeepsPrintableAsciiButPercent) {
  EXPECT_EQ(PercentEncode("unknown service a b"), "unknown service a b");
  EXPECT_EQ(PercentEncode("100%\n\xc3\xa9~\x7f"), "100%25%0A%C3%A9~%7F");
}

// A reservation must fit both this budget's own limit and its parent's, and a refusal changes
// neither. Traced: first takes 60 (process at 60); first asks 30 more, 90 > 80; second asks 50,
// process would reach 110 > 100; second takes 40 (process 100); first frees 60 (process 40);
// second takes 40 more (second 80, process 80).
TEST(MessageBudget, ReservesFromTheConnectionAndTheProcess) {
  MessageBudget process(100);
  MessageBudget first(80, &process), second(80, &process);
  EXPECT_TRUE(first.Reserve(60));
  EXPECT_FALSE(first.Reserve(30));   // the connection's own limit
  EXPECT_FALSE(second.Reserve(50));  // the process's limit
  EXPECT_EQ(second.used(), 0);       // nothing kept from a refusal
  EXPECT_TRUE(second.Reserve(40));
  first.Release(60);
  EXPECT_EQ(process.used(), 40);
  EXPECT_TRUE(second.Reserve(40));
}

}  // namespace
}  // namespace ombrix::rpc

/*
 * Tests request handling at three depths: the middleware chain through Router::Serve without
 * sockets, the endpoints called directly with a body, and a running HttpServer reached over
 * loopback. The fixtures build routes whose operations count calls or echo the bet, so a test can
 * tell whether a request got through as well as what was answered. Log text is checked through
 * temporary files or by capturing stderr around the call that writes it. Server tests listen on a
 * port the system picks, run the server on its own thread, and stop it before joining that thread.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf/config.h"
#include "pb/auth2/auth2.pb.h"
#include "pb/slot/slot.pb.h"
#include "src/Auth/controller/auth.h"
#include "src/MOSVEK/controller/slot.h"
#include "src/MOSVEK/route/fd_limit.h"
#include "src/MOSVEK/route/listen_address.h"
#include "src/MOSVEK/route/middleware.h"
#include "src/MOSVEK/route/server.h"
#include "src/MOSVEK/route/setup.h"
#include "tests/http_client.h"

namespace route {
namespace {

using ::testing::HasSubstr;

// Returns everything written to `f` so far. The flush and rewind are needed because the stream was
// last used for writing, and C requires repositioning before it is read.
std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Builds a request as the router would receive it, with a fixed Host that the CORS cases compare
// origins against. The path is the target up to '?', without percent-decoding, and must be cut out
// before the target is moved away.
Request MakeRequest(
    std::string method, std::string target,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    std::string body = {}) {
  Request r;
  r.method = std::move(method);
  r.path = target.substr(0, target.find('?'));
  r.target = std::move(target);
  r.header.Add("Host", "game.example:8080");
  for (auto& [k, v] : headers) r.header.Add(k, v);
  r.body = std::move(body);
  r.remote = "10.1.2.3:4567";
  return r;
}

// Holds copies, because the hook is handed string views and the test looks at the alert after
// Serve has returned.
struct Alert {
  std::string service, message;
  int64_t t;
};

// The standard chain with a spin route whose operation is given by the test;
// logs go to temporary files, alerts to a list.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access_ = std::tmpfile();
    recovery_ = std::tmpfile();
    // This is a process-wide setting, and the alert test expects to find it as the service name.
    conf::ServerName = "unit-server";
  }
  void TearDown() override {
    std::fclose(access_);
    std::fclose(recovery_);
  }

  // Routers built here write to the fixture's files and may append to its alert list, so they must
  // be gone before TearDown. Keeping each router local to the test body ensures that.
  Router Build(controller::Operation<slot::SpinReq, slot::SpinRet> spin,
               const AlertHook& alert = nullptr) {
    RouterOptions o;
    o.access_log = access_;
    o.recovery_log = recovery_;
    // An empty std::function tests false, so leaving the argument out selects the hook that
    // records into alerts_.
    o.alert = alert
                  ? alert
                  : [this](std::string_view s, std::string_view m, int64_t t) {
                      alerts_.push_back({std::string(s), std::string(m), t});
                    };
    return SetupRouter(
        {{"/mosvek/slot/spin", controller::Spin(std::move(spin))}}, o);
  }

  // An operation that counts its calls and answers err "ok".
  controller::Operation<slot::SpinReq, slot::SpinRet> Counting() {
    return [this](const utils::Header&, const slot::SpinReq&) {
      ++calls_;
      slot::SpinRet r;
      r.set_err("ok");
      return r;
    };
  }

  std::FILE* access_ = nullptr;
  std::FILE* recovery_ = nullptr;
  std::vector<Alert> alerts_;
  int calls_ = 0;
};

TEST_F(ChainTest, CorsAnswersPreflightsAndMarksForeignOrigins) {
  Router router = Build(Counting());
  struct Case {
    const char* method;
    const char* path;
    const char* origin;  // nullptr: no Origin header
    int want_status;
    bool want_allow_origin;
    bool want_allow_headers;
    bool want_handler;
  } cases[] = {
      {"POST", "/mosvek/slot/spin", nullptr, 200, false, false, true},
      {"POST", "/mosvek/slot/spin", "http://other.example", 200, true, false,
       true},
      {"POST", "/mosvek/slot/spin", "http://game.example:8080", 200, false,
       false, true},
      {"POST", "/mosvek/slot/spin", "https://game.example:8080", 200, false,
       false, true},
      {"POST", "/mosvek/slot/spin", "http://game.example", 200, true, false,
       true},
      {"POST", "/mosvek/slot/spin", "ftp://game.example:8080", 200, true, false,
       true},
      {"OPTIONS", "/mosvek/slot/spin", "http://other.example", 204, true, true,
       false},
      {"OPTIONS", "/no/such/path", "http://other.example", 204, true, true,
       false},
      {"OPTIONS", "/mosvek/slot/spin", "https://game.example:8080", 404, false,
       false, false},
      {"OPTIONS", "/mosvek/slot/spin", nullptr, 404, false, false, false},
      {"GET", "/mosvek/slot/spin", "http://other.example", 404, true, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " +
                 (c.origin ? c.origin : "-"));
    // One router serves all cases, so the count starts again for each.
    calls_ = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.origin) headers.emplace_back("Origin", c.origin);
    Response res = router.Serve(MakeRequest(c.method, c.path, headers));
    EXPECT_EQ(res.status, c.want_status);
    // A header that was not set is expected to read as an empty string, which lets one comparison
    // cover both outcomes.
    EXPECT_EQ(res.GetHeader("Access-Control-Allow-Origin"),
              c.want_allow_origin ? "*" : "");
    EXPECT_EQ(res.GetHeader("Access-Control-Allow-Headers"),
              c.want_allow_headers ? "*" : "");
    // Only an answered preflight tells the browser how long to cache it.
    EXPECT_EQ(res.GetHeader("Access-Control-Max-Age"),
              c.want_status == 204 ? "7200" : "");
    EXPECT_EQ(calls_, c.want_handler ? 1 : 0);
    if (c.want_status == 204) {
      EXPECT_EQ(res.body, "");
    }
  }
}

// Method and path must match exactly: a lower-case method, a trailing slash or one capital letter
// is enough to miss the route. A query does not matter, because the path leaves it out.
TEST_F(ChainTest, RequestsWithoutARouteGet404) {
  Router router = Build(Counting());
  for (auto [method, path] : {std::pair{"GET", "/mosvek/slot/spin"},
                              {"post", "/mosvek/slot/spin"},
                              {"POST", "/mosvek/slot/spin/"},
                              {"POST", "/mosvek/slot/Spin"},
                              {"POST", "/"}}) {
    Response res = router.Serve(MakeRequest(method, path));
    EXPECT_EQ(res.status, 404) << method << " " << path;
    EXPECT_EQ(res.body, "404 page not found");
    EXPECT_EQ(res.GetHeader("Content-Type"), "text/plain");
  }
  EXPECT_EQ(calls_, 0);
  Response ok = router.Serve(MakeRequest("POST", "/mosvek/slot/spin?x=1"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.GetHeader("Content-Type"), "application/x-protobuf");
}

// Follows one exception through the error handler: the client sees an empty 200, while the log and
// the alert hook both carry the text of the failure.
TEST_F(ChainTest, OperationFailureAnswers200EmptyAndIsLoggedAndAlerted) {
  Router router =
      Build([](const utils::Header&, const slot::SpinReq&) -> slot::SpinRet {
        throw std::runtime_error("boom at 7");
      });
  ::testing::internal::CaptureStderr();
  Response res = router.Serve(MakeRequest(
      "POST", "/mosvek/slot/spin?a=b", {{"Origin", "http://other.example"}}));
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // The operation threw before there was a reply, so no content type was set either.
  EXPECT_EQ(res.GetHeader("Content-Type"), "");
  EXPECT_EQ(res.GetHeader("Access-Control-Allow-Origin"),
            "*");  // set before the failure
  EXPECT_THAT(logged, HasSubstr("服务异常: boom at 7"));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].service, "unit-server");
  // The alert names the path, so the request's "?a=b" must not show up in it.
  EXPECT_EQ(alerts_[0].message,
            "服务异常: \n地址: /mosvek/slot/spin\n内容: boom at 7");
  EXPECT_EQ(alerts_[0].t, 0);
  EXPECT_EQ(ReadAll(recovery_), "");  // the outer recovery never saw it
}

TEST_F(ChainTest, FailuresOutsideTheHandlerAnswer500) {
  // A throwing alert hook escapes the error handler; it only runs for a
  // failing operation, so make one fail.
  Router router = Build(
      [](const utils::Header&, const slot::SpinReq&) -> slot::SpinRet {
        throw std::runtime_error("first");
      },
      [](std::string_view, std::string_view, int64_t) {
        throw std::runtime_error("alert hook down");
      });
  ::testing::internal::CaptureStderr();
  Response res = router.Serve(MakeRequest(
      "POST", "/mosvek/slot/spin", {{"Origin", "http://other.example"}}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.GetHeader("Access-Control-Allow-Origin"), "*");
  std::string recovered = ReadAll(recovery_);
  // The report holds the hook's own exception and not "first", which the error handler had already
  // caught when it called the hook.
  EXPECT_THAT(recovered, HasSubstr("panic recovered:\nalert hook down\n"));
  // The access log wraps the recovery layer, so its line shows the status that recovery put in
  // place.
  EXPECT_THAT(ReadAll(access_), HasSubstr("| 500 |"));
}

TEST_F(ChainTest, AccessLineDescribesEachRequestOnOneLine) {
  Router router = Build(Counting());
  router.Serve(MakeRequest("GET", "/x?q=1"));
  // A raw line break in the target would let a client write a log line of its own. The break has
  // to come out as the four characters \x0a, which keeps the forged text inside the quotes of one
  // line.
  router.Serve(MakeRequest("POST", "/mosvek/slot/spin\n[HTTP] forged"));
  std::string log = ReadAll(access_);
  std::regex line(
      R"(\[HTTP\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| (\d{3}) \| +[0-9.]+(ns|µs|ms|s) \| +10\.1\.2\.3 \| (\w+) +("[^\n]*")\n)");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end;
       ++it) {
    // Group 2, the latency unit, is left out because it depends on how fast the machine ran. The
    // other groups are status, method and quoted target.
    seen.push_back((*it)[1].str() + " " + (*it)[3].str() + " " +
                   (*it)[4].str());
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        "404 GET \"/x?q=1\"",
                        "404 POST \"/mosvek/slot/spin\\x0a[HTTP] forged\""));
}

// The unit is the largest one in which the value reaches 1, and trailing zeros are dropped.
// 999,999,999 ns is one short of a second and so stays in milliseconds with all six decimals,
// while 61 seconds is not split into minutes.
TEST(Latency, GoDurationText) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {{0, "0ns"},           {850, "850ns"},
               {1000, "1µs"},        {52300, "52.3µs"},
               {1250000, "1.25ms"},  {999999999, "999.999999ms"},
               {2500000000, "2.5s"}, {61000000000, "61s"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatLatency(nanoseconds(c.ns)), c.want) << c.ns;
}

// Every route decodes with the handlers' shared steps; a body that cannot be
// read or decoded never reaches the operation.
class EndpointTest : public ::testing::Test {
 protected:
  // Builds every route around one recorder, so the same checks run against each request type. Each
  // reply has a field set, which makes its encoding non-empty and tells an operation's reply from
  // the empty one given for a bad body. Callers rely on the order: spin is at index 1.
  std::vector<Route> RecordingRoutes() {
    auto rec = [this](auto reply) {
      // The generic parameter lets one lambda take any request message, and the reply is captured
      // by value because the local messages end with this function.
      return [this, reply](const utils::Header& h, const auto& in) {
        ++calls_;
        last_header_ = h;
        // The encoded size includes unknown fields a message has kept, so it shows whether the
        // decoder dropped them.
        last_request_size_ = in.ByteSizeLong();
        return reply;
      };
    };
    slot::SpinRet spin;
    spin.set_err("called");
    slot::GetInfoRet info;
    info.set_uid("called");
    slot::GetFreeInfoRet free_info;
    free_info.set_status(9);
    slot::HeartRet heart;
    heart.set_code(9);
    slot::PlayerSelectRet select;
    select.set_err("called");
    slot::BuyFreeRet buy;
    buy.set_count(9);
    auth::AuthResult login;
    login.ret.set_token("called");
    return {
        {"/auth/auth", controller::Auth(rec(login))},
        {"/mosvek/slot/spin", controller::Spin(rec(spin))},
        {"/mosvek/slot/getInfo", controller::GetInfo(rec(info))},
        {"/mosvek/slot/getFreeInfo", controller::GetFreeInfo(rec(free_info))},
        {"/mosvek/slot/playerSelect", controller::PlayerSelect(rec(select))},
        {"/mosvek/slot/buyFree", controller::BuyFree(rec(buy))},
        {"/mosvek/slot/heart", controller::Heart(rec(heart))},
    };
  }

  int calls_ = 0;
  utils::Header last_header_;
  // Starts at a value no test expects, so a recorded 0 shows that an operation really ran.
  size_t last_request_size_ = 99;
};

TEST_F(EndpointTest, EmptyBodyReachesTheOperationAsAZeroMessageWithAllHeaders) {
  for (const Route& r : RecordingRoutes()) {
    calls_ = 0;
    utils::Header h;
    h.Add("UID", "100001");
    h.Add("gt", "MOSVEK");
    h.Add("Token", "tk");
    // Repeats the first name in other letter case. Both fields must reach the operation, and the
    // lookup must return the earlier value, "100001".
    h.Add("uid", "second");
    std::string reply = r.endpoint(h, controller::Body{"", ""});
    EXPECT_EQ(calls_, 1) << r.path;
    EXPECT_EQ(last_request_size_, 0u) << r.path;
    EXPECT_EQ(last_header_.fields(), h.fields()) << r.path;
    EXPECT_EQ(utils::GetUid(last_header_), "100001");
    EXPECT_NE(reply, "") << r.path;  // the operation's reply, encoded
  }
}

TEST_F(EndpointTest, UnknownFieldsAreNotKept) {
  // 2,000 empty fields of a number no request declares, around a bet.
  std::string unknown;
  // The length is passed explicitly because the bytes end in a zero, at which a plain C string
  // would stop.
  for (int i = 0; i < 1000; ++i) unknown += std::string("\xa2\x06\x00", 3);
  slot::SpinReq bet;
  bet.set_bet(2);
  // The bet sits between 1,000 unknown fields on either side, so dropping them must not disturb a
  // known field before or after.
  const std::string body = unknown + bet.SerializeAsString() + unknown;
  for (const Route& r : RecordingRoutes()) {
    SCOPED_TRACE(r.path);
    calls_ = 0;
    r.endpoint({}, controller::Body{unknown, ""});
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(last_request_size_, 0u);
  }
  const Route spin = RecordingRoutes()[1];
  ASSERT_EQ(spin.path, "/mosvek/slot/spin");
  // The recorded size must equal that of the bet alone; a single retained unknown field would make
  // it larger.
  spin.endpoint({}, controller::Body{body, ""});
  EXPECT_EQ(last_request_size_, bet.ByteSizeLong());
}

// Sends each route a body that cannot be decoded, then one whose reading already failed. Spin
// alone answers with an encoded error text and the other routes with an empty reply. Both failures
// are logged, and neither may reach the operation.
TEST_F(EndpointTest, BadBodiesGetTheEmptyReplyAndAnErrorLine) {
  slot::SpinRet unmarshal, unread;
  unmarshal.set_err("unmarshal body error");
  unread.set_err("read body error");
  // Matches a second form of the decode error, with a date in front and a space before "proto:".
  // The test expects it from getInfo and from no other route.
  const std::regex std_line(
      R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} unmarshal body error proto: cannot parse invalid wire-format data\n)");
  for (const Route& r : RecordingRoutes()) {
    SCOPED_TRACE(r.path);
    const bool spin = r.path == "/mosvek/slot/spin";
    calls_ = 0;
    ::testing::internal::CaptureStderr();
    std::string reply = r.endpoint({}, controller::Body{"\x0a\xff\xff", ""});
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, spin ? unmarshal.SerializeAsString() : "");
    EXPECT_THAT(logged, HasSubstr("unmarshal body errorproto: cannot parse"));
    EXPECT_EQ(std::regex_search(logged, std_line),
              r.path == "/mosvek/slot/getInfo");

    ::testing::internal::CaptureStderr();
    // The second member of Body carries the read error, so the empty first member must not be
    // taken for a valid empty message.
    reply = r.endpoint({}, controller::Body{"", kBodyTooLarge});
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, spin ? unread.SerializeAsString() : "");
    EXPECT_THAT(logged,
                HasSubstr("read body errorhttp: request body too large"));
    EXPECT_EQ(calls_, 0);
  }
}

// An empty address means port 80, while an empty port after a colon means 0. The port stays text,
// so leading zeros and service names survive, but a number above 65535 is rejected. An IPv6 host
// needs brackets around it, as its own colons would otherwise hide where the port starts.
TEST(ListenAddress, SplitTable) {
  struct Case {
    const char* in;
    const char* host;  // nullptr: rejected
    const char* port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080"},
      {":8080", "", "8080"},
      {"", "", "80"},
      {"[::1]:80", "::1", "80"},
      {"localhost:http", "localhost", "http"},
      {"127.0.0.1:", "127.0.0.1", "0"},
      {"127.0.0.1:65535", "127.0.0.1", "65535"},
      {"127.0.0.1:99999", nullptr, nullptr},  // would wrap to 34463
      {"127.0.0.1:65536", nullptr, nullptr},
      {":000000080", "", "000000080"},
      {":99999999999999999999", nullptr, nullptr},
      {"8080", nullptr, nullptr},
      {"::1:80", nullptr, nullptr},
      {"[::1:80", nullptr, nullptr},
      {"a]:80", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto got = SplitHostPort(c.in);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.status().code(), utils::StatusCode::kInvalidArgument);
      // The message has to quote the rejected input, so that whoever set the address can recognize
      // it.
      EXPECT_THAT(got.status().message(), HasSubstr(c.in));
      continue;
    }
    // Stops the test on failure, because the lines below read through the result.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
  }
}

// The Beast server in this process on a free loopback port, with a 64-byte
// body limit and a spin route that records the decoded bet.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RouterOptions o;
    o.access_log = access_ = std::tmpfile();
    router_ = SetupRouter({{"/mosvek/slot/spin",
                            controller::Spin([this](const utils::Header&,
                                                    const slot::SpinReq& in) {
                              ++calls_;
                              slot::SpinRet r;
                              r.set_bet(static_cast<float>(in.bet()));
                              return r;
                            })}},
                          o);
    server_ = std::make_unique<HttpServer>(
        router_, ServerOptions{.threads = 2, .max_body_bytes = 64});
    // Port 0 lets the system choose a free port, which tests then read from port().
    const utils::Status listening = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(listening.ok()) << listening.message();
    // Listening comes first, so clients can connect as soon as SetUp returns, even if Run has not
    // begun yet.
    runner_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    // Run returns once stopped, so the join can finish. The access file is closed last, because
    // the server's threads may write to it until then.
    server_->Stop();
    runner_.join();
    server_.reset();
    std::fclose(access_);
  }

  // A non-zero bet takes 9 bytes, and padding adds its own length plus 2 for tag and length byte.
  // `pad` must stay below 128, where the length still fits that one byte.
  static std::string SpinBody(double bet, size_t pad = 0) {
    slot::SpinReq req;
    req.set_bet(bet);
    std::string body = req.SerializeAsString();
    if (pad > 0) {  // an unknown length-delimited field, skipped by the decoder
      body += '\x7a';
      body += static_cast<char>(pad);
      body += std::string(pad, 'p');
    }
    return body;
  }
  static slot::SpinRet Decode(const e2e::HttpReply& r) {
    slot::SpinRet ret;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ret.ParseFromString(r.body));
    return ret;
  }

  std::FILE* access_ = nullptr;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::thread runner_;
  // Atomic because the server's threads raise it while the test thread reads it.
  std::atomic<int> calls_{0};
};

// All five requests share one connection. The values 1, 2.5 and 4 are exact as floats, so the
// echoed bet can be compared for equality.
TEST_F(HttpServerTest, KeepAliveCarriesSeveralRequests) {
  e2e::HttpConnection c(server_->port());
  ASSERT_TRUE(c.connected());
  for (double bet : {1.0, 2.5, 4.0}) {
    e2e::HttpReply r = c.Call("POST", "/mosvek/slot/spin", {}, SpinBody(bet));
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.Header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(Decode(r).bet(), static_cast<float>(bet));
  }
  EXPECT_EQ(calls_, 3);
  // "%6D" is 'm', so this names the spin path, and the 404 comes from the method.
  e2e::HttpReply missing =
      c.Call("GET", "/%6Dosvek/slot/spin");  // decoded path
  EXPECT_EQ(missing.status, 404);
  // "%73" is 's', so this reaches the spin route. The broken escape sits in the query, which is
  // not decoded and must not fail the request.
  e2e::HttpReply decoded =
      c.Call("POST", "/mosvek/slot/%73pin?x=%zz", {}, SpinBody(3));
  EXPECT_EQ(decoded.status, 200);
  EXPECT_EQ(calls_, 4);
}

TEST_F(HttpServerTest, BodyAtTheLimitIsServedAndAboveItTakesTheReadErrorPath) {
  // Nine bytes of bet and two of padding header leave 53 bytes to fill: 9 + 2 + 53 = 64, exactly
  // the limit.
  std::string at_limit = SpinBody(2, 64 - 9 - 2);
  ASSERT_EQ(at_limit.size(), 64u);
  e2e::HttpConnection c(server_->port());
  e2e::HttpReply ok = c.Call("POST", "/mosvek/slot/spin", {}, at_limit);
  ASSERT_EQ(ok.status, 200) << ok.error;
  EXPECT_EQ(Decode(ok).bet(), 2.0f);

  ::testing::internal::CaptureStderr();
  // One byte more, on the connection that was just kept alive. The handler still answers, but with
  // its read error, and the server then closes the connection.
  e2e::HttpReply over = c.Call("POST", "/mosvek/slot/spin", {}, at_limit + "x");
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(over.status, 200) << over.error;
  EXPECT_EQ(Decode(over).err(), "read body error");
  EXPECT_THAT(logged, HasSubstr("read body errorhttp: request body too large"));
  EXPECT_EQ(over.Header("Connection"), "close");
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_EQ(calls_, 1);
}

TEST_F(HttpServerTest, APathLimitHoldsForItsPathAlone) {
  // A second server over the fixture's router, so the operation's count is shared. The spin limit
  // of 20 is below the general 64 and applies; the heart limit of 1000 is above it and gives way
  // to 64.
  HttpServer limited(router_, ServerOptions{.threads = 1,
                                            .max_body_bytes = 64,
                                            .path_body_bytes = {
                                                {"/mosvek/slot/spin", 20},
                                                {"/mosvek/slot/heart", 1000}}});
  ASSERT_TRUE(limited.Listen("127.0.0.1:0").ok());
  std::thread runner([&] { limited.Run(); });
  // 9 + 2 + 9 = 20 bytes, exactly the path's limit.
  const std::string at_limit = SpinBody(2, 20 - 9 - 2);
  ASSERT_EQ(at_limit.size(), 20u);
  struct Case {
    const char* target;
    std::string body;
    int status;
    const char* err;
    bool closes;  // a body over the limit closes the connection
  };
  const Case cases[] = {
      {"/mosvek/slot/spin", at_limit, 200, "", false},
      {"/mosvek/slot/spin", at_limit + "x", 200, "read body error", true},
      {"/mosvek/slot/spin?a=b", at_limit + "x", 200, "read body error", true},
      // Other paths keep the server's limit; a path limit above it is
      // lowered to it.
      {"/mosvek/slot/other", std::string(64, 'x'), 404, "", false},
      {"/mosvek/slot/heart", std::string(64, 'x'), 404, "", false},
      {"/mosvek/slot/heart", std::string(65, 'x'), 404, "", true},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.body.size()));
    // Each case gets a fresh connection, since some of them end with the server closing it.
    e2e::HttpConnection conn(limited.port());
    const e2e::HttpReply r = conn.Call("POST", c.target, {}, c.body);
    ASSERT_EQ(r.status, c.status) << r.error;
    // The 404 replies are plain text, so decoding is limited to status 200.
    if (c.status == 200) EXPECT_EQ(Decode(r).err(), c.err);
    EXPECT_EQ(r.Header("Connection") == "close", c.closes);
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(logged, HasSubstr("read body errorhttp: request body too large"));
  limited.Stop();
  runner.join();
  // Of all the cases, the 20-byte spin body alone gets as far as the operation.
  EXPECT_EQ(calls_, 1);
}

// Chunk sizes are hexadecimal, so each "28" announces 40 bytes. One chunk fits the limit of 64 but
// two make 80, which shows that the limit counts the whole body. No length is announced up front,
// so the excess shows up during reading.
TEST_F(HttpServerTest, ChunkedBodyAboveTheLimitTakesTheReadErrorPath) {
  e2e::HttpConnection c(server_->port());
  std::string chunk(40, 'p');
  ::testing::internal::CaptureStderr();
  e2e::HttpReply r = c.CallRaw(
      "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n"
      "28\r\n" +
      chunk + "\r\n28\r\n" + chunk + "\r\n0\r\n\r\n");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(Decode(r).err(), "read body error");
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, ExpectContinueGetsAnInterimAnswer) {
  e2e::HttpConnection c(server_->port());
  std::string body = SpinBody(5);
  // Sends the header alone and waits for status 100, as a client using Expect would. The body
  // follows in a second write and gets the final answer.
  e2e::HttpReply interim = c.CallRaw(
      "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(interim.status, 100) << interim.error;
  e2e::HttpReply r = c.CallRaw(body);
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(Decode(r).bet(), 5.0f);
}

TEST_F(HttpServerTest, UnparsableRequestsGet400) {
  // The first text fails in the parser. The second is well-formed HTTP, but its path holds an
  // escape that cannot be decoded.
  for (const char* raw :
       {"NOT HTTP AT ALL\r\n\r\n",
        "POST /%zz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"}) {
    e2e::HttpConnection c(server_->port());
    e2e::HttpReply r = c.CallRaw(raw);
    EXPECT_EQ(r.status, 400) << raw << r.error;
  }
  EXPECT_EQ(calls_, 0);
}

// Requests whose end a front proxy could judge differently are refused and
// the connection closed, so a request hidden in the body is never served.
TEST_F(HttpServerTest, AmbiguousFramingIsRefusedAndCloses) {
  const std::string hidden =
      "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  // Stops right after "HTTP/", so that each case supplies its own version and headers.
  const std::string spin = "POST /mosvek/slot/spin HTTP/";
  // The cases cover unknown codings (501), chunked applied twice, chunked next to a length or
  // under HTTP/1.0, broken chunk lines, a missing or doubled Host, and folded header lines (all
  // 400). A complete spin request follows each one.
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {spin + "1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + hidden,
       501},
      {spin +
           "1.1\r\nHost: x\r\nTransfer-Encoding: chunked, "
           "identity\r\n\r\n0\r\n\r\n" +
           hidden,
       501},
      {spin +
           "1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: "
           "68\r\n\r\n" +
           hidden,
       501},
      {spin +
           "1.1\r\nHost: x\r\nTransfer-Encoding: "
           "identity\r\nTransfer-Encoding: chunked\r\n\r\n"
           "0\r\n\r\n" +
           hidden,
       501},
      {spin +
           "1.1\r\nHost: x\r\nTransfer-Encoding: chunked, "
           "chunked\r\n\r\n0\r\n\r\n" +
           hidden,
       400},
      {spin +
           "1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
           "68\r\n\r\n" +
           hidden,
       400},
      {spin + "1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       400},
      {spin + "1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" +
           hidden,
       400},
      {spin + "1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;\x01\r\n" +
           hidden,
       400},
      {spin + "1.1\r\nContent-Length: 0\r\n\r\n" + hidden, 400},
      {spin + "1.1\r\nHost: x\r\nHost: y\r\nContent-Length: 0\r\n\r\n" + hidden,
       400},
      {spin + "1.1\r\nHost: x\r\nuid: 1\r\n 2\r\nContent-Length: 0\r\n\r\n" +
           hidden,
       400},
      {spin + "1.1\r\nHost: x\r\nContent-Length:\r\n\t0\r\n\r\n" + hidden, 400},
  };
  for (const Case& c : cases) {
    e2e::HttpConnection conn(server_->port());
    e2e::HttpReply r = conn.CallRaw(c.raw);
    EXPECT_EQ(r.status, c.status) << c.raw << r.error;
    EXPECT_EQ(r.Header("Connection"), "close") << c.raw;
    EXPECT_TRUE(conn.PeerClosed()) << c.raw;
  }
  // Had the trailing request been read as a new one, it would have reached the operation and been
  // counted.
  EXPECT_EQ(calls_, 0);
}

// The counterpart to the refusals: unusual but valid framing must still work. The coding name
// ignores letter case, a chunk extension is skipped, an empty list element before "chunked" does
// not count, and HTTP/1.0 needs no Host.
TEST_F(HttpServerTest, StandardFramingIsServed) {
  const std::string body = SpinBody(7);
  char size[16];
  // Written in hexadecimal, as chunk sizes are.
  std::snprintf(size, sizeof size, "%zx", body.size());
  for (const std::string& raw :
       {"POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
        "Chunked\r\n\r\n" +
            std::string(size) + ";ext=1\r\n" + body + "\r\n0\r\n\r\n",
        "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
        ",chunked\r\n\r\n" +
            std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n",
        "POST /mosvek/slot/spin HTTP/1.0\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body}) {
    e2e::HttpConnection conn(server_->port());
    e2e::HttpReply r = conn.CallRaw(raw);
    ASSERT_EQ(r.status, 200) << raw << r.error;
    EXPECT_EQ(Decode(r).bet(), 7.0f);
  }
  EXPECT_EQ(calls_, 3);
}

TEST_F(HttpServerTest, SecondListenerOnTheSamePortFails) {
  HttpServer other(router_, {});
  utils::Status s =
      other.Listen("127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("listen tcp 127.0.0.1:"));
  // This address fails while it is being split, before any port is tried, hence the different
  // message.
  s = other.Listen("no-port-here");
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("missing port"));
}

// Raw client sockets, for connections that misbehave on purpose.
class RawSocket {
 public:
  // A failed connect leaves -1 behind, so callers check ok() before sending.
  explicit RawSocket(uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 &&
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 in the source, so a vector that grows can move its sockets without the old elements
  // closing descriptors still in use.
  RawSocket(RawSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
    // otherwise end the whole test process. A partial send also counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True when the server closes the connection (end of stream or reset)
  // within 10 seconds; bytes it sends first are skipped.
  bool ClosedByServer() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Zero means nothing arrived in 10,000 ms and a negative result is an error; neither proves
      // a close. The wait starts afresh after each piece of data.
      if (::poll(&p, 1, 10000) <= 0) return false;
      char buf[512];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly end of stream and a negative value covers a reset.
      if (n <= 0) return true;
    }
  }

 private:
  int fd_;
};

// A server with the given bounds and a spin route, started in this process.
class BoundedServer {
 public:
  explicit BoundedServer(const ServerOptions& options) {
    RouterOptions o;
    o.access_log = access_ = std::tmpfile();
    router_ = SetupRouter(
        {{"/mosvek/slot/spin",
          controller::Spin([](const utils::Header&, const slot::SpinReq& in) {
            slot::SpinRet r;
            r.set_bet(static_cast<float>(in.bet()));
            return r;
          })}},
        o);
    server_ = std::make_unique<HttpServer>(router_, options);
    listening_ = server_->Listen("127.0.0.1:0").ok();
    // A constructor cannot use fatal assertions, so the outcome is kept for listening(), and no
    // thread starts when listening failed.
    if (listening_) runner_ = std::thread([this] { server_->Run(); });
  }
  ~BoundedServer() {
    server_->Stop();
    // The thread exists only if listening succeeded, and joining an empty one would throw.
    if (runner_.joinable()) runner_.join();
    server_.reset();
    std::fclose(access_);
  }
  bool listening() const { return listening_; }
  HttpServer& server() { return *server_; }
  uint16_t port() const { return server_->port(); }
  // Waits until the server holds `n` open connections (or 20 seconds pass).
  bool AwaitOpen(int64_t n) {
    // The server accepts and drops connections on its own threads, so the count lags behind the
    // client. 2,000 rounds of 10 ms make up the 20 seconds.
    for (int i = 0; i < 2000 && server_->open_connections() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->open_connections() == n;
  }

 private:
  std::FILE* access_ = nullptr;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::thread runner_;
  bool listening_ = false;
};

// Builds a complete request as raw bytes, so that tests can cut it off at any point.
std::string SpinRequest(double bet) {
  slot::SpinReq req;
  req.set_bet(bet);
  std::string body = req.SerializeAsString();
  return "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ConnectionBounds,
     ThousandsOfIdleAndHalfSentConnectionsLeaveAFreshClientServed) {
  constexpr int64_t kEach =
      1000;  // per kind; each costs this process two descriptors
  // Three kinds of 1,000 connections, each with both ends in this process, need 6,000 descriptors.
  // A machine that cannot grant them skips the test instead of failing it.
  if (std::string warning = EnsureOpenFileLimit(6 * kEach); !warning.empty()) {
    GTEST_SKIP() << "needs more open files than this machine allows: "
                 << warning;
  }
  // Long enough that none of them times out while the rest are opened.
  const std::chrono::minutes patience(2);
  BoundedServer s(ServerOptions{
      .threads = 2, .read_timeout = patience, .header_timeout = patience});
  ASSERT_TRUE(s.listening());
  const std::string request = SpinRequest(3);
  std::vector<RawSocket> stalled;
  for (int i = 0; i < 3 * kEach; ++i) {
    RawSocket& c = stalled.emplace_back(s.port());
    ASSERT_TRUE(c.ok()) << i;
    // The remainder picks the kind: 0 sends nothing, 1 stops after "Host: x" and before its line
    // break, and 2 holds back the last 3 bytes of the body.
    if (i % 3 == 1) {
      ASSERT_TRUE(c.Send(request.substr(0, 40)));  // half a header
    }
    if (i % 3 == 2) {
      ASSERT_TRUE(
          c.Send(request.substr(0, request.size() - 3)));  // half a body
    }
  }
  // Waits until the server really holds all 3,000, so the fresh client competes with them and not
  // with a queue still being accepted.
  ASSERT_TRUE(s.AwaitOpen(3 * kEach));
  e2e::HttpConnection fresh(s.port());
  e2e::HttpReply r = fresh.CallRaw(request);
  ASSERT_EQ(r.status, 200) << r.error;
  slot::SpinRet ret;
  ASSERT_TRUE(ret.ParseFromString(r.body));
  EXPECT_EQ(ret.bet(), 3.0f);
  EXPECT_EQ(s.server().connections_refused(), 0u);
}

TEST(ConnectionBounds,
     BeyondTheLimitNewConnectionsAreClosedAndCountedWhileOpenOnesAreServed) {
  // Small enough to fill quickly, with every place held by a real client.
  constexpr int kLimit = 40;
  BoundedServer s(ServerOptions{.threads = 2, .max_connections = kLimit});
  ASSERT_TRUE(s.listening());
  std::vector<std::unique_ptr<e2e::HttpConnection>> open;
  for (int i = 0; i < kLimit; ++i) {
    open.push_back(std::make_unique<e2e::HttpConnection>(s.port()));
    // An answered request proves that the server has accepted this connection, so the limit is
    // truly reached when the loop ends.
    ASSERT_EQ(open.back()->CallRaw(SpinRequest(1)).status, 200) << i;
  }
  for (int i = 0; i < 5; ++i) {
    RawSocket extra(s.port());
    // The system completes the handshake before the server decides, so even a connection about to
    // be refused opens normally.
    ASSERT_TRUE(extra.ok());
    // The result is ignored, because the server may already have closed the connection.
    extra.Send(SpinRequest(1));
    EXPECT_TRUE(extra.ClosedByServer()) << i;
  }
  EXPECT_EQ(s.server().connections_refused(), 5u);
  for (auto& c : open) EXPECT_EQ(c->CallRaw(SpinRequest(2)).status, 200);

  open.resize(kLimit - 1);  // one leaves, so one newcomer fits
  // The server notices the departure a little later. Without this wait the newcomer could still
  // meet a full server and be refused.
  ASSERT_TRUE(s.AwaitOpen(kLimit - 1));
  e2e::HttpConnection newcomer(s.port());
  EXPECT_EQ(newcomer.CallRaw(SpinRequest(4)).status, 200);
  EXPECT_EQ(s.server().connections_refused(), 5u);
}

TEST(ConnectionBounds, StalledConnectionsAreClosed) {
  using std::chrono::milliseconds;
  // All three timeouts are 200 ms, far below the 10 seconds ClosedByServer allows, so a missing
  // timeout shows as a failure and not as a hang.
  BoundedServer s(ServerOptions{.threads = 2,
                                .read_timeout = milliseconds(200),
                                .header_timeout = milliseconds(200),
                                .idle_timeout = milliseconds(200)});
  ASSERT_TRUE(s.listening());
  const std::string request = SpinRequest(1);
  // Each case stalls at a different stage. The last one sends a whole request, so its reply
  // arrives first and is skipped while waiting for the close.
  struct Case {
    const char* what;
    std::string sent;
  } cases[] = {
      {"says nothing", ""},
      {"half a header", request.substr(0, 30)},
      {"half a body", request.substr(0, request.size() - 2)},
      {"kept alive after a request", request},
  };
  for (const Case& c : cases) {
    RawSocket conn(s.port());
    ASSERT_TRUE(conn.ok()) << c.what;
    if (!c.sent.empty()) {
      ASSERT_TRUE(conn.Send(c.sent)) << c.what;
    }
    EXPECT_TRUE(conn.ClosedByServer()) << c.what;
  }
  // A header trickled a byte at a time must still be whole in time: the
  // clock runs from its first byte, not from the latest read.
  RawSocket slow(s.port());
  ASSERT_TRUE(slow.ok());
  // 249 bytes at 20 ms each would take about 5 seconds, far beyond the 200 ms allowed, although
  // each pause on its own is well within it.
  const std::string header = "POST /mosvek/slot/spin HTTP/1.1\r\nHost: x\r\n" +
                             std::string(200, 'X') + ": 1\r\n\r\n";
  size_t sent = 0;
  while (sent < header.size() && slow.Send(header.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Stopping early means a send failed, so the server closed the connection while the header was
  // still incomplete.
  EXPECT_LT(sent, header.size());
  EXPECT_TRUE(slow.ClosedByServer());
}

}  // namespace
}  // namespace route

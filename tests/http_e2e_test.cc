// The real mosvek-server binary: command line, start-up and the HTTP face.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pb/slot/slot.pb.h"
#include "tests/server_fixture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t Count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Runs the binary once per row until it exits. No conf/server.yml is written, which is why the row
// without arguments expects an open error.
TEST(ServerCommandLine, ExitStatusesAndConfigPaths) {
  ServerTree tree;
  // The bracket never closes, so the file opens but fails in the YAML parser; the last row uses
  // it.
  tree.WriteFile("conf/bad.yml", "MOSVEK: [unclosed\n");
  const std::string conf = tree.conf_dir();
  struct Case {
    std::vector<std::string> args;
    int status;
    // Each fragment must occur somewhere in standard error; their order is not checked.
    std::vector<std::string> stderr_has;
  } cases[] = {
      // Rejected command lines: usage text, status 2, nothing read.
      {{"--port", "80"},
       2,
       {"unknown flag: --port\nUsage of ",
        "      --config string   config file (default \"" + conf +
            "/server.yml\")"}},
      // Every flag is listed with its real default (a flag is never the
      // file name).
      {{"--help"},
       2,
       {"Usage of ", "config file (default \"" + conf + "/server.yml\")",
        "--conf-dir", "--maths-dir", "--check", "--version", "[file]"}},
      {{"--conf-dir"}, 2, {"flag needs an argument: --conf-dir\nUsage of "}},
      {{"-config", "x.yml"}, 2, {"unknown shorthand flag: 'c' in -config\n"}},
      {{"x.yml", "--config"}, 2, {"flag needs an argument: --config\n"}},
      // Files that cannot be read: the resolved path is in the error text.
      {{},
       1,
       {"read config erroropen " + conf +
        "/server.yml: no such file or directory\n"}},
      {{"game.yml"}, 1, {"read config erroropen " + conf + "/game.yml: "}},
      {{"--config", "other.yml"}, 1, {"open " + conf + "/other.yml: "}},
      {{"--config=/etc/a.yml"}, 1, {"open " + conf + "/etc/a.yml: "}},
      {{"a.yml", "--port", "80", "--config", "b.yml"},
       1,
       {"open " + conf + "/b.yml: "}},
      {{"myconfig", "value"}, 1, {"open " + conf + "/myconfig: "}},
      {{"bad.yml"}, 1, {"read config errorWhile parsing config: "}},
  };
  // Start-up failures must open with a date and time, not with the bare message.
  const std::regex std_logger(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} read config error)");
  for (const auto& c : cases) {
    std::string label;
    // Brackets keep argument borders visible: {"--config", "b.yml"} shows as [--config][b.yml].
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    ExitResult r = RunToExit(tree, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& needle : c.stderr_has)
      EXPECT_THAT(r.err, HasSubstr(needle));
    // Usage errors (status 2) are not held to the timestamped form.
    if (c.status == 1) {
      EXPECT_TRUE(std::regex_search(r.err, std_logger)) << r.err;
    }
    // Diagnostics belong on standard error; even the usage text must leave standard output empty.
    EXPECT_EQ(r.out, "");
  }
}

// The YAML here is well formed, so parsing succeeds; the failure comes from Level holding a list,
// and the message must name that key.
TEST(ServerStartup, UndecodableConfigEndsStartupAbnormally) {
  ServerTree tree;
  tree.WriteFile("conf/server.yml",
                 "MOSVEK: {Server: {Listen: '127.0.0.1:1'}}\n"
                 "Logger: {Level: [debug, info]}\n");
  ExitResult r = RunToExit(tree, {});
  // Any non-zero status passes, since this ending is abnormal rather than a chosen exit code.
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("服务执行异常"));
  EXPECT_THAT(r.err, HasSubstr("'Logger.Level'"));
  EXPECT_THAT(r.err, HasSubstr("服务异常 restart"));
}

TEST(ServerStartup,
     EmptyHostListensOnAllInterfacesLogsTheStartLinesAndRunsTheSimulation) {
  ServerTree tree;
  tree.CopyShippedGameConfig();
  // The callback receives the port and returns the configuration for it. Its keys are spelled in
  // another letter case than elsewhere (mosvek, listen), so the expected name and port below also
  // show that case does not matter.
  auto server = ServerProcess::Start(tree, [](uint16_t port) {
    return "Logger: {Stdout: stdout, Level: debug}\n"
           "mosvek: {server: {listen: ':" +
           std::to_string(port) + "', name: AllIfs, simulationSpins: 20000}}\n";
  });
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Post("/mosvek/slot/heart").status, 200);
  EXPECT_TRUE(server->WaitForOutput(
      "服务器(AllIfs)启动: :" + std::to_string(server->port()) +
      "------------------"));
  EXPECT_TRUE(server->WaitForOutput("服务启动时间: "));
  // The start-up simulation runs in the background while the server answers.
  EXPECT_TRUE(server->WaitForOutput("启动大体随机模式"));
  // Finishing 20000 spins may take a while on a slow machine, hence the longer wait.
  EXPECT_TRUE(server->WaitForOutput("RTP: ", std::chrono::seconds(60)));
  EXPECT_TRUE(
      server->WaitForOutput("模拟次数:  20000", std::chrono::seconds(60)));
  EXPECT_EQ(server->Stop(), 0);
}

// One server for the endpoint tests, with a 64-byte body limit.
class HttpEndpointsTest : public ::testing::Test {
 protected:
  // Runs once for the suite. A null server is not reported here but by SetUp, in each test.
  static void SetUpTestSuite() {
    tree_ = new ServerTree;
    tree_->CopyShippedGameConfig();
    // release() passes ownership to the static pointer, which TearDownTestSuite deletes. The four
    // spaces in the extra line place it inside MOSVEK.Server.
    server_ = ServerProcess::Start(*tree_, [](uint16_t port) {
                return DefaultServerYaml(port, "    MaxBodyBytes: 64\n");
              }).release();
  }
  static void TearDownTestSuite() {
    // The server goes first, as it was started on the tree's files.
    delete server_;
    delete tree_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Everything printed since start-up, on both streams. The tests share one server, so compare
  // counts before and after instead of expecting totals.
  std::string Output() const { return server_->Stdout() + server_->Stderr(); }

  static ServerTree* tree_;
  static ServerProcess* server_;
};
ServerTree* HttpEndpointsTest::tree_ = nullptr;
ServerProcess* HttpEndpointsTest::server_ = nullptr;

// Requests without player headers still get status 200: a refusal travels inside the protobuf
// reply, not in the HTTP status.
TEST_F(HttpEndpointsTest, EveryRouteAnswersProtobufWithStatus200) {
  for (const char* path :
       {"/auth/auth", "/mosvek/slot/spin", "/mosvek/slot/getInfo",
        "/mosvek/slot/getFreeInfo", "/mosvek/slot/playerSelect",
        "/mosvek/slot/buyFree", "/mosvek/slot/heart"}) {
    HttpReply r = server_->Post(path);
    EXPECT_EQ(r.status, 200) << path << r.error;
    EXPECT_EQ(r.Header("Content-Type"), "application/x-protobuf") << path;
  }
}

TEST_F(HttpEndpointsTest, UndecodableBodiesGetTheEmptyReplyAndOneErrorLine) {
  // 0x0a is 1 * 8 + 2, field 1 with a length prefix; both 0xff bytes say that more length bytes
  // follow, and none do.
  const std::string junk = "\x0a\xff\xff";
  const std::string_view logged =
      "unmarshal body errorproto: cannot parse invalid wire-format data";
  // Of the three routes below, spin alone reports the error in its reply; the other two send an
  // empty body.
  slot::SpinRet want_spin;
  want_spin.set_err("unmarshal body error");
  struct Case {
    const char* path;
    std::string want_body;
    bool on_stderr_plain;  // also written through the plain standard logger
  } cases[] = {
      {"/mosvek/slot/spin", want_spin.SerializeAsString(), false},
      {"/mosvek/slot/buyFree", "", false},
      {"/mosvek/slot/getInfo", "", true},
  };
  // Has a space before "proto:" where `logged` has none, so this extra line does not disturb the
  // count of `logged`.
  const std::regex plain(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} unmarshal body error proto: cannot parse invalid wire-format data\n)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    size_t before = Count(Output(), logged);
    const std::string err_before = server_->Stderr();
    // The empty braces become a default sregex_iterator, the end marker. The iterators point into
    // err_before, so it has to be a named string.
    auto plain_before = std::distance(
        std::sregex_iterator(err_before.begin(), err_before.end(), plain), {});
    HttpReply r = server_->Post(c.path, {}, junk);
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, c.want_body);
    // There is no wait here: the line must already be out when the reply arrives.
    EXPECT_EQ(Count(Output(), logged), before + 1);
    std::string err = server_->Stderr();
    auto plain_after =
        std::distance(std::sregex_iterator(err.begin(), err.end(), plain), {});
    EXPECT_EQ(plain_after - plain_before, c.on_stderr_plain ? 1 : 0);
  }
}

TEST_F(HttpEndpointsTest, BodyOverTheLimitTakesTheReadErrorPath) {
  // One byte over the fixture's limit of 64.
  HttpReply r = server_->Post("/mosvek/slot/spin", {}, std::string(65, '\0'));
  ASSERT_EQ(r.status, 200) << r.error;
  slot::SpinRet ret;
  ASSERT_TRUE(ret.ParseFromString(r.body));
  EXPECT_EQ(ret.err(), "read body error");
  // One tag byte, one length byte and the 15 characters of the text make 17; any other field set
  // would make the reply longer.
  EXPECT_EQ(r.body.size(), 2 + ret.err().size());  // nothing but err
  EXPECT_TRUE(
      server_->WaitForOutput("read body errorhttp: request body too large"));
}

TEST_F(HttpEndpointsTest, UnknownMethodOrPathGets404) {
  // A known path with the wrong method, a path that merely begins a route, and PUT on the login
  // route. The first entry spells out std::pair so that the list's type can be deduced.
  for (auto [method, path] : {std::pair{"GET", "/mosvek/slot/spin"},
                              {"POST", "/mosvek/slot"},
                              {"PUT", "/auth/auth"}}) {
    HttpReply r = server_->Call(method, path);
    EXPECT_EQ(r.status, 404) << method << " " << path << r.error;
    EXPECT_EQ(r.body, "404 page not found");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  }
}

TEST_F(HttpEndpointsTest, CorsPreflightAndOrigins) {
  const Headers foreign = {{"Origin", "https://client.example"}};
  // The second path is no route, yet gets 204 instead of 404: a preflight is answered whatever its
  // path.
  for (const char* path : {"/mosvek/slot/spin", "/anything/else"}) {
    HttpReply r = server_->Call("OPTIONS", path, foreign);
    EXPECT_EQ(r.status, 204) << path << r.error;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(r.Header("Access-Control-Max-Age"), "7200");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.HasHeader("Content-Length"));  // not allowed on a 204
  }
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  // The header is expected when Origin names another host than the request's Host. The scheme does
  // not count, so http and https on the server's own address both go without; replacing Host with
  // elsewhere:1 turns the same Origin foreign.
  struct Case {
    Headers headers;
    bool want_allow_origin;
  } cases[] = {
      {foreign, true},
      {{{"Origin", "http://" + host}}, false},
      {{{"Origin", "https://" + host}}, false},
      {{{"Origin", "http://" + host}, {"Host", "elsewhere:1"}}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    HttpReply r = server_->Post("/mosvek/slot/heart", c.headers);
    EXPECT_EQ(r.status, 200) << r.error;
    // Presence is tested with HasHeader because Header() gives empty text for a missing header.
    EXPECT_EQ(r.HasHeader("Access-Control-Allow-Origin"), c.want_allow_origin)
        << (c.headers.empty() ? "no origin" : c.headers[0].second);
    if (c.want_allow_origin) {
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    }
  }
}

TEST_F(HttpEndpointsTest, AccessLineOnStandardOutput) {
  // No other test asks for this path, so a matching line must come from this request.
  ASSERT_EQ(server_->Call("GET", "/access/line?probe=1").status, 404);
  // The line may be written after the reply was sent, so wait for it before matching the whole
  // format.
  ASSERT_TRUE(server_->WaitForOutput("\"/access/line?probe=1\""));
  // The duration column may hold any text without spaces, as its value varies; status, peer
  // address, method and quoted target with its query are fixed.
  std::regex line(
      R"(\[HTTP\] [0-9/]+ - [0-9:]+ \| 404 \| +\S+ \| +127\.0\.0\.1 \| GET +"/access/line\?probe=1")");
  // Searches standard output alone, so an access line on standard error would fail.
  EXPECT_TRUE(std::regex_search(server_->Stdout(), line)) << server_->Stdout();
}

}  // namespace
}  // namespace e2e

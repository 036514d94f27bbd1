// The JSON examples of docs/PROTOCOL.md must have the shape of what the
// running server sends: the same members in the same order, values of the
// same kind, lists of the same elements. Client developers copy them.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/game/logic/registry.h"
#include "lib/game/logic/round_log.h"
#include "src/MOSVEK/operations/session_access.h"
#include "src/MOSVEK/route/server.h"
#include "src/MOSVEK/route/setup.h"
#include "tests/game_client.h"
#include "tests/game_maths.h"
#include "tests/server_fixture.h"

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string ReadDoc() {
  std::ifstream in(MOSVEK_PROTOCOL_DOC);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fenced ```json block that follows "<!-- example: `name` -->".
std::string DocumentedExample(std::string_view name) {
  const std::string doc = ReadDoc();
  const std::string marker =
      "<!-- example: " + std::string(name) + " -->\n```json\n";
  const size_t start = doc.find(marker);
  if (start == std::string::npos) return "";
  const size_t body = start + marker.size();
  const size_t end = doc.find("\n```", body);
  return end == std::string::npos ? "" : doc.substr(body, end - body);
}

const char* Kind(element e) {
  switch (e.type()) {
    case element_type::ARRAY:
      return "list";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "text";
    case element_type::BOOL:
      return "boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "?";
}

// Appends to `diffs` every place where `doc` and `live` differ in shape.
// Numbers match numbers whatever their value; an empty list matches only an
// empty list, so the documented example must show what its lists hold.
void CompareShape(element doc, element live, const std::string& path,
                  std::vector<std::string>& diffs) {
  const std::string kd = Kind(doc), kl = Kind(live);
  if (kd != kl) {
    diffs.push_back(path + ": documented " + kd + ", live " + kl);
    return;
  }
  if (kd == "object") {
    std::vector<std::string> dk, lk;
    for (auto f : doc.get_object()) dk.emplace_back(f.key);
    for (auto f : live.get_object()) lk.emplace_back(f.key);
    if (dk != lk) {
      auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& k : v) s += (s.empty() ? "" : ",") + k;
        return s;
      };
      diffs.push_back(path + ": documented members {" + join(dk) + "}, live {" +
                      join(lk) + "}");
      return;
    }
    for (const std::string& k : dk) {
      CompareShape(doc[k].value(), live[k].value(), path + "." + k, diffs);
    }
  } else if (kd == "list") {
    simdjson::dom::array da = doc.get_array(), la = live.get_array();
    if ((da.size() == 0) != (la.size() == 0)) {
      diffs.push_back(path + ": documented " + std::to_string(da.size()) +
                      " elements, live " + std::to_string(la.size()));
      return;
    }
    if (da.size() == 0) return;
    // Every element, documented or live, has the shape of the first one.
    const element first = da.at(0).value();
    size_t i = 0;
    for (element e : da)
      CompareShape(e, first, path + "[" + std::to_string(i++) + "]", diffs);
    i = 0;
    for (element e : la)
      CompareShape(first, e, path + "[" + std::to_string(i++) + "] (live)",
                   diffs);
  }
}

std::vector<std::string> ShapeDiffs(std::string_view example,
                                    std::string_view live) {
  simdjson::dom::parser dp, lp;
  element d, l;
  if (dp.parse(example.data(), example.size()).get(d) != simdjson::SUCCESS) {
    return {"the documented example is not JSON"};
  }
  if (lp.parse(live.data(), live.size()).get(l) != simdjson::SUCCESS) {
    return {"the live reply is not JSON: " + std::string(live)};
  }
  std::vector<std::string> diffs;
  CompareShape(d, l, "$", diffs);
  return diffs;
}

// Every base spin wins through a wild on reel 1 and triggers (six scatters);
// sticky-wild free spins keep those wilds. So every list of the documents
// has entries, as in the documented examples.
game_maths::Maths FullDocuments() {
  game_maths::Maths m = game_maths::Paying();
  auto& c = m.configs[0];
  c.normal.reel = c.sticky.reel = c.rain.reel =
      game_maths::Columns({1, 13, 1, 12, 12, 12});
  return m;
}

// The figures the document gives client developers (time limits, body size,
// session idleness, idempotency keys, rounds kept) are the server's: a
// changed default or limit fails here until the document says the new figure.
TEST(ProtocolDoc, FiguresAreTheServersDefaults) {
  // Lines are wrapped anywhere: one space between words.
  const std::string doc =
      std::regex_replace(ReadDoc(), std::regex("\\s+"), " ");
  const route::ServerOptions defaults;
  const auto seconds = [](std::chrono::milliseconds ms) {
    return static_cast<int64_t>(ms.count() / 1000);
  };
  const struct {
    const char* pattern;  // one number in group 1
    int64_t want;
  } figures[] = {
      {"whole header must arrive within `HeaderTimeout` \\((\\d+) seconds",
       seconds(defaults.header_timeout)},
      {"its body within (\\d+) seconds", seconds(defaults.read_timeout)},
      {"may wait `IdleTimeout` \\((\\d+) seconds",
       seconds(defaults.idle_timeout)},
      {"`MaxBodyBytes` \\((\\d+) MiB by default\\)",
       defaults.max_body_bytes >> 20},
      {"no call for (\\d+) seconds", logic::SlotRegistry::kIdleSeconds},
      {"session expired \\((\\d+) s idle\\)",
       logic::SlotRegistry::kIdleSeconds},
      {"Its value is 1 to (\\d+) characters",
       static_cast<int64_t>(mosvek::kMaxIdempotencyKeyBytes)},
      {"At least the last (\\d+) keys of a player are honoured",
       static_cast<int64_t>(logic::kKeptReplies)},
      {"keeps the player's latest (\\d+) rounds",
       static_cast<int64_t>(logic::kKeptRounds)},
      {"`limit` is 1 to (\\d+);", static_cast<int64_t>(logic::kKeptRounds)},
  };
  for (const auto& f : figures) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex(f.pattern)))
        << "the document no longer says: " << f.pattern;
    EXPECT_EQ(std::stoll(m[1]), f.want) << f.pattern;
    // No other figure for the same thing elsewhere in the document.
    const std::string rest = m.suffix();
    EXPECT_FALSE(std::regex_search(rest, std::regex(f.pattern)))
        << "said twice: " << f.pattern;
  }
  // The limit a body has is not the header's.
  EXPECT_EQ(doc.find("header and body must each arrive"), std::string::npos);
}

// The routes table lists exactly the routes the server serves: a route added
// to the server without a row, or a row left for a route gone, fails here.
TEST(ProtocolDoc, RoutesTableIsTheServersRoutes) {
  const std::string doc = ReadDoc();
  const size_t start = doc.find("\n## Routes\n");
  ASSERT_NE(start, std::string::npos) << "no Routes section";
  const size_t end = doc.find("\n## ", start + 1);
  const std::string section = doc.substr(start, end - start);
  std::vector<std::string> documented;
  const std::regex row("\n\\| `(/[^`]*)` \\|");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row);
       it != std::sregex_iterator(); ++it) {
    documented.push_back((*it)[1]);
  }
  std::vector<std::string> served;
  for (const route::Route& r : route::DefaultRoutes()) served.push_back(r.path);
  std::sort(documented.begin(), documented.end());
  std::sort(served.begin(), served.end());
  EXPECT_EQ(documented, served);
}

TEST(ProtocolDoc, ExamplesHaveTheShapeOfLiveReplies) {
  e2e::ServerTree tree;
  auto server = game_client::StartServer(tree, FullDocuments());
  ASSERT_NE(server, nullptr);
  game_client::Player p(server->port());

  slot::SpinRet trigger = p.Spin(1);
  ASSERT_EQ(trigger.err(), "");
  ASSERT_EQ(p.Select(1).err(), "");
  ASSERT_EQ(p.Spin(1).err(), "");
  const std::string customData = p.GetInfo().customdata();

  const struct {
    const char* name;
    std::string live;
  } cases[] = {
      {"spinList", trigger.spinlist()},  // a winning base spin that triggers
      {"customData", customData},        // after a sticky-wild free spin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string example = DocumentedExample(c.name);
    ASSERT_FALSE(example.empty())
        << "no example for " << c.name << " in " << MOSVEK_PROTOCOL_DOC;
    EXPECT_EQ(ShapeDiffs(example, c.live), std::vector<std::string>{})
        << c.live;
  }
}

// The grid's winGold and its combinations' winGold are each rounded to 9
// decimals on their own, as the document says: adding up the combinations'
// winGold x mul misses the grid's by at most (1 + the sum of mul) x 0.5e-9,
// and with large multipliers it does miss it. Pays of 5/47 x bet over 64
// ways, each through five x5 wilds (mul 3125).
TEST(ProtocolDoc, GridWinIsItsCombinationsWithinTheDocumentedRounding) {
  game_maths::Maths m = game_maths::Paying();
  m.baseBet = 47;
  m.odds = {{1, {{3, 5}, {4, 5}, {5, 5}, {6, 5}}}};
  for (auto& c : m.configs)
    c.normal.reel = game_maths::Columns({1, 15, 15, 15, 15, 15});
  e2e::ServerTree tree;
  auto server = game_client::StartServer(tree, m);
  ASSERT_NE(server, nullptr);
  game_client::Player p(server->port());
  for (double bet : {1.0, 0.37, 3.0}) {
    SCOPED_TRACE(bet);
    const slot::SpinRet r = p.Spin(bet);
    ASSERT_EQ(r.err(), "");
    simdjson::dom::parser parser;
    element list;
    ASSERT_EQ(parser.parse(r.spinlist()).get(list), simdjson::SUCCESS);
    const element image = list["si"].at(0);
    const double grid = double(image["winGold"]);
    double sum = 0, muls = 0;
    for (element combo : image["winCombo"].get_array()) {
      const double mul = double(combo["mul"]);
      sum += double(combo["winGold"]) * mul;
      muls += mul;
    }
    ASSERT_GT(grid, 0);
    EXPECT_GE(muls, 3125);
    EXPECT_LE(std::fabs(grid - sum), (1 + muls) * 0.5e-9) << grid << " " << sum;
    if (bet == 1.0) {
      EXPECT_NE(grid, sum) << "the rounding no longer shows";
    }
  }
}

// The comparison itself: what it must catch in a documented example.
TEST(ProtocolDoc, ShapeComparisonCatchesEveryKindOfDrift) {
  const std::string live =
      R"({"a":1,"b":[{"x":0,"y":1}],"c":null,"d":[[1,2]],"e":true})";
  const struct {
    const char* example;
    bool same;
  } cases[] = {
      {R"({"a":2.5,"b":[{"x":3,"y":4},{"x":5,"y":6}],"c":null,"d":[[7]],"e":false})",
       true},
      {R"({"b":[{"x":0,"y":1}],"a":1,"c":null,"d":[[1,2]],"e":true})",
       false},  // order
      {R"({"a":1,"b":[{"x":0,"y":1}],"c":null,"d":[[1,2]]})",
       false},  // missing
      {R"({"a":"1","b":[{"x":0,"y":1}],"c":null,"d":[[1,2]],"e":true})",
       false},  // kind
      {R"({"a":1,"b":[{"x":0}],"c":null,"d":[[1,2]],"e":true})",
       false},  // element member
      {R"({"a":1,"b":[],"c":null,"d":[[1,2]],"e":true})", false},  // empty list
      {R"({"a":1,"b":[{"x":0,"y":1}],"c":[],"d":[[1,2]],"e":true})",
       false},  // null vs list
      {R"({"a":1,"b":[{"x":0,"y":1},{"x":0}],"c":null,"d":[[1,2]],"e":true})",
       false},
      {R"({"a":1,"b":[{"x":0,"y":1}],"c":null,"d":[[1,"2"]],"e":true})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    EXPECT_EQ(ShapeDiffs(c.example, live).empty(), c.same)
        << ::testing::PrintToString(ShapeDiffs(c.example, live));
  }
}

}  // namespace

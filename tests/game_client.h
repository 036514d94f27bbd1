// A game client for end-to-end tests: a guest player who logs in over HTTP
// and calls the game operations of a running server, keeping a model of the
// session's two balances so each settlement can be checked exactly.
//
//   e2e::ServerProcess& server = ...;
//   game_client::Player p(server.port());     // logs in as a new guest
//   slot::SpinRet r = p.Spin(1);
//   EXPECT_EQ(r.balance(), p.Settle(/*cost=*/1, game_client::SpinWin(r)));
//
// Objects are meant for one thread; one keep-alive connection each.
#ifndef MOSVEK_TESTS_GAME_CLIENT_H_
#define MOSVEK_TESTS_GAME_CLIENT_H_

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/utils/money.h"
#include "pb/auth2/auth2.pb.h"
#include "pb/slot/slot.pb.h"
#include "tests/game_maths.h"
#include "tests/http_client.h"
#include "tests/server_fixture.h"

namespace game_client {

// One image of a spin reply, read back from its JSON.
struct Image {
  std::vector<std::vector<int64_t>> cards;
  double winGold = 0, totalWinGold = 0, tumbleWinGold = 0, freeGold = 0;
  int64_t freeSpins = 0, scatterCount = 0;
  bool wonFreeSpins = false;
  bool winComboNull = false;
};

// The images of a `spinList` ({"si":[...]}); an empty list when it does not
// parse (with a test failure).
inline std::vector<Image> Images(std::string_view spinList) {
  std::vector<Image> out;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(spinList.data(), spinList.size()).get(root) !=
      simdjson::SUCCESS) {
    ADD_FAILURE() << "spinList does not parse: " << spinList;
    return out;
  }
  simdjson::dom::array si;
  if (root["si"].get(si) != simdjson::SUCCESS) return out;
  for (simdjson::dom::element e : si) {
    Image img;
    for (simdjson::dom::element col : e["cards"].get_array()) {
      std::vector<int64_t> c;
      for (simdjson::dom::element v : col.get_array()) c.push_back(int64_t(v));
      img.cards.push_back(std::move(c));
    }
    img.winGold = double(e["winGold"]);
    img.totalWinGold = double(e["totalWinGold"]);
    img.tumbleWinGold = double(e["tumbleWinGold"]);
    img.freeGold = double(e["freeGold"]);
    img.freeSpins = int64_t(e["freeSpins"]);
    img.scatterCount = int64_t(e["ScatterCount"]);
    img.wonFreeSpins = bool(e["wonFreeSpins"]);
    img.winComboNull = e["winCombo"].is_null();
    out.push_back(std::move(img));
  }
  return out;
}

// The win a spin paid, in money: the line win of its image (a free spin's
// own win is its tumbleWinGold; a base spin's its totalWinGold).
inline double SpinWin(const slot::SpinRet& r, bool freeSpin) {
  std::vector<Image> images = Images(r.spinlist());
  if (images.size() != 1) {
    ADD_FAILURE() << "want one image, got " << images.size();
    return 0;
  }
  return freeSpin ? images[0].tumbleWinGold : images[0].totalWinGold;
}

// The wild cells (13, 14, 15) of a grid as (x, y, code).
inline std::vector<std::tuple<int64_t, int64_t, int64_t>> Wilds(
    const Image& img) {
  std::vector<std::tuple<int64_t, int64_t, int64_t>> w;
  for (size_t x = 0; x < img.cards.size(); ++x) {
    for (size_t y = 0; y < img.cards[x].size(); ++y) {
      int64_t c = img.cards[x][y];
      if (c >= 13 && c <= 15) w.emplace_back(int64_t(x), int64_t(y), c);
    }
  }
  return w;
}

inline int64_t CountCode(const Image& img, int64_t code) {
  int64_t n = 0;
  for (const auto& col : img.cards) {
    for (int64_t c : col) n += c == code ? 1 : 0;
  }
  return n;
}

// A logged-in guest.
class Player {
 public:
  // Logs in as a new guest of game type "MOSVEK".
  explicit Player(uint16_t port) : conn_(port) {
    auth2::AuthReq req;
    req.set_gametype("MOSVEK");
    e2e::HttpReply r =
        conn_.Call("POST", "/auth/auth", {}, req.SerializeAsString());
    auth2::AuthRet ret;
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(ret.ParseFromString(r.body));
    uid_ = ret.user().uid();
    token_ = ret.token();
    EXPECT_FALSE(uid_.empty());
    EXPECT_FALSE(token_.empty());
  }

  // Logs in with `login` (an operator's token, for instance); a refused
  // login leaves uid() empty and err() holding the reply's errCode.
  Player(uint16_t port, const auth2::AuthReq& login) : conn_(port) {
    e2e::HttpReply r =
        conn_.Call("POST", "/auth/auth", {}, login.SerializeAsString());
    auth2::AuthRet ret;
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_TRUE(ret.ParseFromString(r.body));
    uid_ = ret.user().uid();
    token_ = ret.token();
    err_ = ret.errcode();
  }
  const std::string& err() const { return err_; }

  // Another connection of the same player (its balance model starts anew).
  Player(uint16_t port, const Player& same)
      : conn_(port), uid_(same.uid_), token_(same.token_) {}

  const std::string& uid() const { return uid_; }
  const std::string& token() const { return token_; }
  e2e::Headers headers(std::string gt = "MOSVEK") const {
    return {{"uid", uid_}, {"gt", std::move(gt)}, {"token", token_}};
  }

  // Posts `req` to `path` with `headers` and decodes the reply as `Ret`.
  template <class Ret, class Req>
  Ret Call(std::string_view path, const Req& req, const e2e::Headers& headers) {
    e2e::HttpReply r =
        conn_.Call("POST", path, headers, req.SerializeAsString());
    Ret ret;
    EXPECT_EQ(r.status, 200) << path << " " << r.error;
    EXPECT_TRUE(ret.ParseFromString(r.body)) << path;
    return ret;
  }

  slot::SpinRet Spin(double bet) {
    slot::SpinReq req;
    req.set_bet(bet);
    return Call<slot::SpinRet>("/mosvek/slot/spin", req, headers());
  }
  slot::GetInfoRet GetInfo() {
    return Call<slot::GetInfoRet>("/mosvek/slot/getInfo", slot::GetInfoReq(),
                                  headers());
  }
  slot::GetFreeInfoRet GetFreeInfo() {
    return Call<slot::GetFreeInfoRet>("/mosvek/slot/getFreeInfo",
                                      slot::GetFreeInfoReq(), headers());
  }
  slot::PlayerSelectRet Select(int32_t mode) {
    slot::PlayerSelectReq req;
    req.set_select(mode);
    req.set_orderid("order-" + std::to_string(mode));
    return Call<slot::PlayerSelectRet>("/mosvek/slot/playerSelect", req,
                                       headers());
  }
  slot::BuyFreeRet Buy(double bet, int64_t count, double buyBonus = 100) {
    slot::BuyFreeReq req;
    req.set_bet(bet);
    req.set_count(count);
    req.set_buybonus(buyBonus);
    return Call<slot::BuyFreeRet>("/mosvek/slot/buyFree", req, headers());
  }

  // The model of the two balances. A spin's net goes to the first balance
  // when it covers the cost, else to the play balance; each write is rounded
  // to 9 decimals. Returns the balance sum the reply must show.
  double Settle(double cost, double win) {
    if (real_ >= cost) {
      real_ = utils::ParseFloat64((win - cost) + real_);
    } else {
      play_ = utils::ParseFloat64((win - cost) + play_);
    }
    return real_ + play_;
  }
  double balance() const { return real_ + play_; }

 private:
  e2e::HttpConnection conn_;
  std::string uid_;
  std::string token_;
  std::string err_;
  double real_ = 0;
  double play_ = 100000;
};

// A server playing `maths`, started in `tree`.
inline std::unique_ptr<e2e::ServerProcess> StartServer(
    const e2e::ServerTree& tree, const game_maths::Maths& maths) {
  game_maths::WriteFiles(maths, tree.game_dir());
  return e2e::ServerProcess::Start(tree);
}

}  // namespace game_client

#endif  // MOSVEK_TESTS_GAME_CLIENT_H_

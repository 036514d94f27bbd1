/*
 * Checks the guest login, in the GuestLoginTest cases, against a registry and memory store built
 * fresh for each, so player ids begin at 100001 and can be named outright. Replies are compared
 * with the sessions the login left in the registry, whose fields are read with the slot locked.
 * The token generator is also tested alone, and the last test goes through Auth and the
 * process-wide store.
 */
#include "src/Auth/method/auth.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lib/game/logic/registry.h"
#include "lib/game/store/session_store.h"
#include "src/Auth/method/guest_login.h"

namespace auth {
namespace {

// The digits stop at 'v', the 32nd of 0-9 and a-v, so 'w' to 'z' and capitals fail as well as a
// wrong length.
bool IsBase32Token(const std::string& t) {
  return t.size() == kTokenLength &&
         std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v');
         });
}

auth2::AuthReq Request(const std::string& game_type) {
  auth2::AuthReq req;
  req.set_gametype(game_type);
  return req;
}

TEST(GuestLoginTest, HandsOutIdsInOrderAndCreatesTheSession) {
  logic::SlotRegistry registry;
  store::MemoryStore sessions(registry);
  GuestLogin login(sessions);
  auth2::AuthReq req = Request("MOSVEK");
  req.set_uid("555");       // ignored
  req.set_password("pw");   // ignored
  req.set_platform("web");  // not echoed

  auth2::AuthRet first = login.Login(req);
  auth2::AuthRet second = login.Login(req);
  EXPECT_EQ(first.user().uid(), "100001");
  EXPECT_EQ(second.user().uid(), "100002");
  EXPECT_EQ(first.user().gametype(), "MOSVEK");
  EXPECT_EQ(first.user().password(), "");
  EXPECT_EQ(first.user().platform(), "");
  EXPECT_EQ(first.errcode(), "");
  EXPECT_TRUE(IsBase32Token(first.token())) << first.token();
  EXPECT_NE(first.token(), second.token());

  // GetSlot also makes a session that is missing, so the starting balance and bet alone would not
  // show that the login stored anything; the token checks do.
  std::shared_ptr<logic::Slot> slot = registry.GetSlot("MOSVEK", "100001");
  std::lock_guard<logic::Slot> lock(*slot);
  EXPECT_EQ(slot->GetBalance(), 100000);
  EXPECT_EQ(slot->Bet.Get(), 2);
  EXPECT_EQ(slot->Token.Get(), first.token());
  EXPECT_TRUE(logic::TokenMatches(*slot, first.token()));
  EXPECT_FALSE(logic::TokenMatches(*slot, second.token()));
}

TEST(GuestLoginTest, EmptyGameTypeOpensTheGamesSessionOthersAreRefused) {
  logic::SlotRegistry registry;
  store::MemoryStore sessions(registry);
  GuestLogin login(sessions);
  auth2::AuthRet ret = login.Login(auth2::AuthReq());
  EXPECT_EQ(ret.errcode(), "");
  EXPECT_EQ(ret.user().gametype(), "MOSVEK");
  ASSERT_TRUE(registry.HasSlot("MOSVEK", ret.user().uid()));
  EXPECT_FALSE(registry.HasSlot("", ret.user().uid()));

  // The game type is matched exactly, case included, and a name of a megabyte is refused like a
  // short one.
  for (const std::string& other : {std::string("OTHER"), std::string("mosvek"),
                                   std::string(1 << 20, 'x')}) {
    auth2::AuthRet refused = login.Login(Request(other));
    EXPECT_EQ(refused.errcode(), kUnknownGame);
    EXPECT_EQ(refused.token(), "");
    EXPECT_FALSE(refused.has_user());
  }
  // Only the first login left a session: neither the refusals nor the HasSlot lookups above made
  // one.
  EXPECT_EQ(registry.size(), 1u);
  // Refusals use no player id.
  EXPECT_EQ(login.Login(Request("MOSVEK")).user().uid(), "100002");
}

TEST(GuestLoginTest, ExistingSessionKeepsItsValuesAndGetsTheToken) {
  logic::SlotRegistry registry;
  // Makes the session beforehand under the id that the store's first login will hand out.
  std::shared_ptr<logic::Slot> early = registry.GetSlot("MOSVEK", "100001");
  {
    // The block releases the slot before Login writes the token to the same session on this
    // thread.
    std::lock_guard<logic::Slot> lock(*early);
    early->Balance.Add(-40);
  }
  store::MemoryStore sessions(registry);
  GuestLogin login(sessions);
  auth2::AuthRet ret = login.Login(Request("MOSVEK"));
  std::lock_guard<logic::Slot> lock(*early);
  // 100000 - 40 = 99960; a login that opened the session afresh would show 100000 again.
  EXPECT_EQ(early->Balance.Get(), 99960);
  EXPECT_EQ(early->Token.Get(), ret.token());
}

TEST(GuestLoginTest, ConcurrentLoginsNeverShareAnIdOrToken) {
  logic::SlotRegistry registry;
  store::MemoryStore sessions(registry);
  GuestLogin login(sessions);
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  // Each thread appends only to its own list, so the lists need no lock, and they are read only
  // after the joins.
  std::vector<std::vector<auth2::AuthRet>> rets(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        rets[t].push_back(login.Login(Request("MOSVEK")));
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> ids;
  std::set<std::string> tokens;
  for (const auto& per_thread : rets) {
    for (const auto& r : per_thread) {
      ids.insert(std::stoll(r.user().uid()));
      tokens.insert(r.token());
    }
  }
  // 4 threads of 250 logins make 1000 ids. That many distinct values with a lowest of 100001 and a
  // highest of 101000 also means that no id was skipped.
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*ids.begin(), 100001);
  EXPECT_EQ(*ids.rbegin(), 100000 + kThreads * kEach);
  EXPECT_EQ(tokens.size(), ids.size());
  EXPECT_EQ(registry.size(), ids.size());
}

TEST(TokenTest, TokensUseAllOf130BitsInBase32) {
  // Every digit position takes many values over a few hundred tokens; a
  // digit stuck at one value (a fault in the bit extraction) shows here.
  std::vector<std::set<char>> digits(kTokenLength);
  for (int i = 0; i < 400; ++i) {
    std::string t = NewToken();
    ASSERT_TRUE(IsBase32Token(t)) << t;
    for (size_t p = 0; p < t.size(); ++p) digits[p].insert(t[p]);
  }
  // A single bit stuck in a digit would leave at most 16 of the 32 values, which fails the bound
  // of more than 20, while 400 random tokens show nearly all 32.
  for (size_t p = 0; p < kTokenLength; ++p) {
    EXPECT_GT(digits[p].size(), 20u) << "digit " << p;
  }
}

TEST(AuthTest, LoginThroughTheProcessRegistry) {
  utils::Header header;
  AuthResult a = Auth(header, Request("MOSVEK"));
  AuthResult b = Auth(header, Request("MOSVEK"));
  EXPECT_EQ(a.err, "");
  // Ids are compared with each other because the store is shared by the whole process and may have
  // served earlier logins; the step of one holds as long as no other login runs in between.
  EXPECT_EQ(std::stoll(b.ret.user().uid()), std::stoll(a.ret.user().uid()) + 1);
  EXPECT_GE(std::stoll(a.ret.user().uid()), 100001);

  std::shared_ptr<logic::Slot> slot =
      logic::GetSlot("MOSVEK", a.ret.user().uid());
  std::lock_guard<logic::Slot> lock(*slot);
  EXPECT_EQ(slot->GetBalance(), 100000);
  EXPECT_EQ(slot->Token.Get(), a.ret.token());
}

}  // namespace
}  // namespace auth

/*
 * Checks session creation, locking and token comparison. ExpectDefaults walks three tables, one
 * per value type, and compares each session value's key, default, flag and owning dbo with the
 * expected row. Tests that need a session of their own use a local SlotRegistry, while the test of
 * New also uses the process-wide one, because that is the registry LoadData consults.
 */
#include "lib/game/logic/slot.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lib/game/logic/registry.h"

namespace logic {
namespace {

// One expected row: a pointer to a Slot member, so a single loop can check members by table, and
// what that member should report.
struct FloatDefault {
  const dbo::DboFloat Slot::*value;
  const char* key;
  double v;
  bool isGL;
};
struct IntDefault {
  const dbo::DboInt Slot::*value;
  const char* key;
  int64_t v;
  bool isGL;
};
struct StringDefault {
  const dbo::DboString Slot::*value;
  const char* key;
  const char* v;
  bool isGL;
};

// The caller holds the session lock, as values are read directly. The tables describe a session
// after the grant, so balance is 100000 and isAddBalance is "1", although createValues first makes
// them 0 and empty.
void ExpectDefaults(const Slot& s) {
  const FloatDefault floats[] = {
      {&Slot::Balance, "balance", 100000, false},
      {&Slot::Bet, "bet", 2, false},
      {&Slot::RealBalance, "realBalance", 0, true},
      {&Slot::SpinBalance, "spinBalance", 0, true},
      {&Slot::WinBalance, "winBalance", 0, true},
      {&Slot::Rtp, "Rtp", 0, true},
  };
  const IntDefault ints[] = {
      {&Slot::FreeSpCount, "freeSpCount", 0, false},
      {&Slot::SpinCount, "spinCount", 0, true},
      {&Slot::WinCount, "winCount", 0, true},
      {&Slot::FgCount, "FgCount", 0, false},
      {&Slot::Select, "Select", 0, false},
      {&Slot::Status, "Status", 0, false},
      {&Slot::SpinType, "SpinType", 0, false},
      {&Slot::Idx, "Idx", 0, false},
  };
  const StringDefault strings[] = {
      {&Slot::Ops, "ops", "", true},
      {&Slot::Opid, "opid", "", true},
      {&Slot::IsAddBalance, "isAddBalance", "1", false},
      {&Slot::OpToken, "optoken", "", true},
      {&Slot::Token, "token", "", true},
      {&Slot::Pic, "pic", "", false},
      {&Slot::Data, "Data", "", false},
      {&Slot::OrderID, "OrderID", "", false},
      {&Slot::DCFree, "DCFree", "", false},
  };
  for (const auto& d : floats) {
    const dbo::DboFloat& v = s.*d.value;
    EXPECT_EQ(v.k(), d.key);
    EXPECT_EQ(v.Get(), d.v) << d.key;
    EXPECT_EQ(v.isGL(), d.isGL) << d.key;
    // Each value must point back to the dbo inside this very session, not to that of another one.
    EXPECT_EQ(v.dbo(), &s.dbo) << d.key;
  }
  for (const auto& d : ints) {
    const dbo::DboInt& v = s.*d.value;
    EXPECT_EQ(v.k(), d.key);
    EXPECT_EQ(v.Get(), d.v) << d.key;
    EXPECT_EQ(v.isGL(), d.isGL) << d.key;
    EXPECT_EQ(v.dbo(), &s.dbo) << d.key;
  }
  for (const auto& d : strings) {
    const dbo::DboString& v = s.*d.value;
    EXPECT_EQ(v.k(), d.key);
    EXPECT_EQ(v.Get(), d.v) << d.key;
    EXPECT_EQ(v.isGL(), d.isGL) << d.key;
    EXPECT_EQ(v.dbo(), &s.dbo) << d.key;
  }
}

TEST(SlotTest, FirstAccessCreatesEveryValueWithItsDefault) {
  SlotRegistry registry;
  std::shared_ptr<Slot> s = registry.GetSlot("MOSVEK", "100001");
  std::lock_guard<Slot> lock(*s);
  ExpectDefaults(*s);
  EXPECT_EQ(s->GetBalance(), 100000);
  EXPECT_EQ(s->GetGameType(), "MOSVEK");
  EXPECT_EQ(s->dbo.Uid, "100001");
  // The key starts with 6, the length of "MOSVEK".
  EXPECT_EQ(s->Key(), "6:MOSVEK100001");
}

TEST(SlotTest, NewLoadsDefaultsUnlessTheProcessRegistryHoldsTheKey) {
  std::shared_ptr<Slot> fresh = New("SlotTestNew", "1");
  {
    std::lock_guard<Slot> lock(*fresh);
    ExpectDefaults(*fresh);
  }
  EXPECT_FALSE(HasSlot("SlotTestNew", "1"));  // New does not register

  // Registers player 2 in the process-wide registry, so the New below finds the key taken and
  // LoadData returns before creating values.
  GetSlot("SlotTestNew", "2");
  std::shared_ptr<Slot> shadow = New("SlotTestNew", "2");
  std::lock_guard<Slot> lock(*shadow);
  EXPECT_EQ(shadow->GetBalance(), 0);
  EXPECT_EQ(shadow->IsAddBalance.Get(), "");
  // An empty key shows that the value was never created; a created bet would report "bet" and 2.
  EXPECT_EQ(shadow->Bet.k(), "");
}

TEST(SlotTest, SaveAndHeartWaitForTheLockThenSucceed) {
  SlotRegistry registry;
  std::shared_ptr<Slot> s = registry.GetSlot("MOSVEK", "7");
  std::atomic<bool> saved{false};
  std::string save_result = "unset";
  int64_t heart_result = -1;

  s->Lock();
  std::thread saver([&] {
    save_result = s->SaveUserData();
    saved = true;
  });
  // Give the saver a chance to run; it must still be waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A slow thread start cannot fail this check: if the saver has not run yet, saved is still
  // false. A save that ignored the lock would most likely have finished during the sleep.
  EXPECT_FALSE(saved.load());
  s->Unlock();
  saver.join();
  // save_result is a plain string, so it is read only after join has ordered the saver's write
  // before this read.
  EXPECT_EQ(save_result, "");

  std::thread heart([&] { heart_result = s->Heart(); });
  heart.join();
  EXPECT_EQ(heart_result, 0);
  EXPECT_TRUE(s->try_lock());  // both released the lock
  // The successful try_lock above took the mutex, which must be released before the session is
  // destroyed.
  s->unlock();
}

TEST(SlotTest, TokenMatchesOnlyTheStoredNonEmptyToken) {
  SlotRegistry registry;
  std::shared_ptr<Slot> s = registry.GetSlot("MOSVEK", "8");
  std::lock_guard<Slot> lock(*s);
  EXPECT_FALSE(TokenMatches(*s, ""));  // no login yet: nothing matches
  EXPECT_FALSE(TokenMatches(*s, "abc"));

  s->Token.Set("abc");
  // The near misses cover a changed last character, a shorter prefix, a longer text, an empty
  // header and a difference in case only.
  struct Case {
    const char* header;
    bool match;
  } cases[] = {{"abc", true},   {"abd", false}, {"ab", false},
               {"abcd", false}, {"", false},    {"ABC", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(TokenMatches(*s, c.header), c.match) << c.header;
  }
}

}  // namespace
}  // namespace logic

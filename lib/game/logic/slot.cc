/*
 * Builds a player's session and turns registry keys back into their two parts. New goes through
 * LoadData, which skips value creation when the process-wide registry already holds the key, while
 * Fresh goes through ResetToDefaults and never asks the registry. Both paths end in createValues,
 * which binds each member to a named value and then grants the starting balance, and both do so
 * with the session mutex held.
 */
#include "lib/game/logic/slot.h"

#include "lib/game/logic/registry.h"
#include "lib/utils/header.h"

namespace logic {

std::optional<std::pair<std::string, std::string>> SplitSessionMapKey(
    std::string_view key) {
  // The first colon ends the length prefix, so later colons, as in a player id "acme:42", stay in
  // the remainder. At most nine digits are accepted, which keeps the running product below from
  // overflowing.
  const size_t colon = key.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 9) {
    return std::nullopt;
  }
  size_t length = 0;
  for (char c : key.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  const std::string_view rest = key.substr(colon + 1);
  // "6:MOSVEK100001" gives length 6 and splits into "MOSVEK" and "100001". A length equal to the
  // remainder is accepted and yields an empty player id.
  if (length > rest.size()) return std::nullopt;
  return std::pair<std::string, std::string>(rest.substr(0, length),
                                             rest.substr(length));
}

Slot::Slot(std::string_view game_type, std::string_view uid)
    : dbo(game_type, uid) {}

void Slot::LoadData() {
  std::lock_guard<std::mutex> lock(mu_);
  if (HasSlot(dbo.GameType, dbo.Uid)) return;
  createValues();
}

void Slot::createValues() {
  // Creation order of the values; the order has no effect beyond readability
  // of a session dump, it is kept stable on purpose.
  Ops = dbo.NewString("ops", "", true);
  Opid = dbo.NewString("opid", "", true);
  RealBalance = dbo.NewFloat("realBalance", 0, true);
  SpinBalance = dbo.NewFloat("spinBalance", 0, true);
  SpinCount = dbo.NewInt("spinCount", 0, true);
  WinBalance = dbo.NewFloat("winBalance", 0, true);
  WinCount = dbo.NewInt("winCount", 0, true);
  OpToken = dbo.NewString("optoken", "", true);
  Token = dbo.NewString("token", "", true);
  Rtp = dbo.NewFloat("Rtp", 0, true);
  Balance = dbo.NewFloat("balance", 0, false);
  IsAddBalance = dbo.NewString("isAddBalance", "", false);
  Bet = dbo.NewFloat("bet", 2, false);
  FreeSpCount = dbo.NewInt("freeSpCount", 0, false);
  Pic = dbo.NewString("pic", "", false);
  FgCount = dbo.NewInt("FgCount", 0, false);
  Select = dbo.NewInt("Select", 0, false);
  Data = dbo.NewString("Data", "", false);
  Status = dbo.NewInt("Status", 0, false);
  OrderID = dbo.NewString("OrderID", "", false);
  SpinType = dbo.NewInt("SpinType", 0, false);
  Idx = dbo.NewInt("Idx", 0, false);
  DCFree = dbo.NewString("DCFree", "", false);

  // The starting balance is granted once per session, and only to players
  // not played through an operator.
  if (Ops.Get().empty() && IsAddBalance.Get().empty()) {
    Balance.Add(kStartBalance);
    IsAddBalance.Set("1");
  }
}

// Clearing currency also makes OnWallet() false. storeVersion and pending are left as they were.
void Slot::ResetToDefaults() {
  createValues();
  roundBought = 0;
  roundSelected = 0;
  rounds.Clear();
  replies.Clear();
  currency.clear();
  walletTasks.Clear();
  walletDueMs = 0;
}

std::string Slot::SaveUserData() {
  std::lock_guard<std::mutex> lock(mu_);
  return {};
}

int64_t Slot::Heart() {
  std::lock_guard<std::mutex> lock(mu_);
  return 0;
}

std::shared_ptr<Slot> New(std::string_view game_type, std::string_view uid) {
  auto slot = std::make_shared<Slot>(game_type, uid);
  slot->LoadData();
  return slot;
}

std::shared_ptr<Slot> Fresh(std::string_view game_type, std::string_view uid) {
  auto slot = std::make_shared<Slot>(game_type, uid);
  // ResetToDefaults takes no lock itself, so its precondition is met here.
  std::lock_guard<Slot> lock(*slot);
  slot->ResetToDefaults();
  return slot;
}

bool TokenMatches(const Slot& slot, std::string_view header_token) {
  const std::string& token = slot.Token.Get();
  // Without this check, an empty header would equal the empty token of a session nobody has logged
  // into.
  if (token.empty()) return false;
  return utils::ConstantTimeEquals(token, header_token);
}

}  // namespace logic

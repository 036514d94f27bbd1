/*
 * Copies a session into a protobuf message and back, value by value. The two functions mirror each
 * other: a value added to only one of them would be lost on its way through the store. Wallet
 * tasks keep their order in both directions.
 */
#include "lib/game/store/record.h"

namespace store {

SessionRecord ToRecord(const logic::Slot& s) {
  SessionRecord r;
  r.set_version(s.storeVersion);
  r.set_balance(s.Balance.Get());
  r.set_realbalance(s.RealBalance.Get());
  r.set_bet(s.Bet.Get());
  r.set_spinbalance(s.SpinBalance.Get());
  r.set_winbalance(s.WinBalance.Get());
  r.set_rtp(s.Rtp.Get());
  r.set_freespcount(s.FreeSpCount.Get());
  r.set_spincount(s.SpinCount.Get());
  r.set_wincount(s.WinCount.Get());
  r.set_fgcount(s.FgCount.Get());
  r.set_select(s.Select.Get());
  r.set_status(s.Status.Get());
  r.set_spintype(s.SpinType.Get());
  r.set_idx(s.Idx.Get());
  r.set_token(s.Token.Get());
  r.set_ops(s.Ops.Get());
  r.set_opid(s.Opid.Get());
  r.set_isaddbalance(s.IsAddBalance.Get());
  r.set_optoken(s.OpToken.Get());
  r.set_pic(s.Pic.Get());
  r.set_data(s.Data.Get());
  r.set_orderid(s.OrderID.Get());
  r.set_dcfree(s.DCFree.Get());
  r.set_roundbought(s.roundBought);
  r.set_roundselected(s.roundSelected);
  r.set_currency(s.currency);
  for (const logic::WalletTask& t : s.walletTasks.all()) {
    WalletTask* w = r.add_wallettasks();
    // The kind is stored as its number, so the numbers of logic::WalletTask::Kind must stay the
    // same for records already written.
    w->set_kind(t.kind);
    w->set_tx(t.tx);
    w->set_round(t.round);
    w->set_amount(t.amount);
    w->set_createdms(t.createdMs);
    w->set_tries(t.tries);
  }
  r.set_walletduems(s.walletDueMs);
  return r;
}

// A field that the record does not carry reads as its protobuf default and overwrites the
// session's value too.
void FromRecord(const SessionRecord& r, logic::Slot& s) {
  s.storeVersion = r.version();
  s.Balance.Set(r.balance());
  s.RealBalance.Set(r.realbalance());
  s.Bet.Set(r.bet());
  s.SpinBalance.Set(r.spinbalance());
  s.WinBalance.Set(r.winbalance());
  s.Rtp.Set(r.rtp());
  s.FreeSpCount.Set(r.freespcount());
  s.SpinCount.Set(r.spincount());
  s.WinCount.Set(r.wincount());
  s.FgCount.Set(r.fgcount());
  s.Select.Set(r.select());
  s.Status.Set(r.status());
  s.SpinType.Set(r.spintype());
  s.Idx.Set(r.idx());
  s.Token.Set(r.token());
  s.Ops.Set(r.ops());
  s.Opid.Set(r.opid());
  s.IsAddBalance.Set(r.isaddbalance());
  s.OpToken.Set(r.optoken());
  s.Pic.Set(r.pic());
  s.Data.Set(r.data());
  s.OrderID.Set(r.orderid());
  s.DCFree.Set(r.dcfree());
  s.roundBought = r.roundbought();
  s.roundSelected = r.roundselected();
  s.currency = r.currency();
  // Add puts tasks into the existing list, so without this the session's earlier tasks would stay
  // beside the record's.
  s.walletTasks.Clear();
  for (const WalletTask& w : r.wallettasks()) {
    // The braces fill the task by position: kind, tx, round, amount, creation time, tries.
    s.walletTasks.Add({static_cast<logic::WalletTask::Kind>(w.kind()), w.tx(),
                       w.round(), w.amount(), w.createdms(), w.tries()});
  }
  s.walletDueMs = r.walletduems();
}

}  // namespace store

// The error codes the game's operations answer in a reply's `err`: a
// client's contract, named once here. (The login's codes are the login's:
// src/Auth/method.)
#ifndef MOSVEK_SRC_MOSVEK_OPERATIONS_REPLY_CODES_H_
#define MOSVEK_SRC_MOSVEK_OPERATIONS_REPLY_CODES_H_

namespace mosvek::code {

// A bet that cannot be played or that the session's held bet refuses; also
// a request without a player.
inline constexpr char kBadBet[] = "server.bhf";
// No balance covers the cost (also the wallet's missing funds).
inline constexpr char kNoMoney[] = "server.bz";
// The token is not the session's.
inline constexpr char kBadToken[] = "server.dlgq";
// The maths, or the session's stored series, cannot be played.
inline constexpr char kConfig[] = "server.cfg";
// A won series waits for its mode choice.
inline constexpr char kSeriesWaiting[] = "server.series";
// A mode choice with no series waiting for one.
inline constexpr char kNoFreeMode[] = "no free mode";
// An idempotency key used for another request, or still running.
inline constexpr char kKeyRefused[] = "server.idem";
inline constexpr char kKeyBusy[] = "server.idem.busy";
// The store did not answer: nothing changed, or the change may have landed.
inline constexpr char kStore[] = "server.store";
inline constexpr char kStoreUnknown[] = "server.store.unknown";
// The operator's wallet: unreachable or unclear, busy with this player's
// stake, the player blocked, a limit reached.
inline constexpr char kWallet[] = "server.wallet";
inline constexpr char kWalletBusy[] = "server.wallet.busy";
inline constexpr char kWalletBlocked[] = "server.wallet.blocked";
inline constexpr char kWalletLimit[] = "server.wallet.limit";

}  // namespace mosvek::code

#endif  // MOSVEK_SRC_MOSVEK_OPERATIONS_REPLY_CODES_H_

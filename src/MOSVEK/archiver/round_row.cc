#include "src/MOSVEK/archiver/round_row.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace archiver {
namespace {

// The latest time a timestamptz column is asked to hold: 9999-12-31
// 23:59:59.999 UTC.
constexpr int64_t kLastMs = 253402300799999;

std::string Number(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, end);
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

utils::Expected<Round> ParseRound(std::string_view stream_id,
                                  std::string_view bytes) {
  Round r;
  r.stream_id = std::string(stream_id);
  if (!r.log.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return utils::Status::InvalidArgument("not a slot.SpinLogData message");
  }
  const slot::SpinLogData& l = r.log;
  if (l.roundid().empty()) {
    return utils::Status::InvalidArgument("the record has no roundId");
  }
  for (const std::string* s : {&l.roundid(), &l.gametype(), &l.uid(), &l.kind(),
                               &l.orderid(), &l.mathsdigest()}) {
    if (HasNul(*s)) {
      return utils::Status::InvalidArgument(
          "a text field holds a NUL byte, which PostgreSQL text cannot");
    }
  }
  for (double v : {l.bet(), l.cost(), l.win(), l.balance()}) {
    if (!std::isfinite(v)) {
      return utils::Status::InvalidArgument(
          "an amount (Bet, cost, Win or Balance) is not a finite number");
    }
  }
  if (l.timems() < 0 || l.timems() > kLastMs) {
    return utils::Status::InvalidArgument("timeMs " +
                                          std::to_string(l.timems()) +
                                          " is outside years 1970 to 9999");
  }
  r.record = std::string(bytes);
  return r;
}

const char* InsertColumns() {
  return "round_id, game_type, uid, time, kind, bet, cost, win, balance, "
         "free_left, mode, max_win, bought, selected, order_id, "
         "maths_digest, spin_list, draws, start_state, record";
}

std::string RowPlaceholders(int row) {
  const int b = row * kRowColumns;
  std::string s = "(";
  for (int c = 1; c <= kRowColumns; ++c) {
    const std::string p = "$" + std::to_string(b + c);
    if (c > 1) s += ',';
    // The time travels as milliseconds since the epoch.
    s += c == 4 ? "timestamptz 'epoch' + " + p + "::bigint * interval '1 ms'"
                : p;
  }
  return s + ")";
}

bool RowValues::Binary(int column) { return column >= 16; }

RowValues ValuesOf(const Round& round) {
  const slot::SpinLogData& l = round.log;
  RowValues v;
  v.values = {l.roundid(),
              l.gametype(),
              l.uid(),
              std::to_string(l.timems()),
              l.kind(),
              Number(l.bet()),
              Number(l.cost()),
              Number(l.win()),
              Number(l.balance()),
              std::to_string(l.free()),
              std::to_string(l.mode()),
              l.maxwin() ? "t" : "f",
              std::to_string(l.bought()),
              std::to_string(l.selected()),
              l.orderid(),
              l.mathsdigest(),
              l.spinlist(),
              l.draws(),
              l.start(),
              round.record};
  return v;
}

const char* CreateTableSql() {
  return R"sql(
CREATE TABLE IF NOT EXISTS rounds (
  round_id     text PRIMARY KEY,
  game_type    text NOT NULL,
  uid          text NOT NULL,
  time         timestamptz NOT NULL,
  kind         text NOT NULL,
  bet          numeric NOT NULL,
  cost         numeric NOT NULL,
  win          numeric NOT NULL,
  balance      numeric NOT NULL,
  free_left    integer NOT NULL,
  mode         integer NOT NULL,
  max_win      boolean NOT NULL,
  bought       bigint NOT NULL,
  selected     integer NOT NULL,
  order_id     text NOT NULL,
  maths_digest text NOT NULL,
  spin_list    bytea NOT NULL,
  draws        bytea NOT NULL,
  start_state  bytea NOT NULL,
  record       bytea NOT NULL,
  archived_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS rounds_player_time ON rounds (game_type, uid, time);
)sql";
}

const std::vector<std::string>& RequiredColumns() {
  static const std::vector<std::string> columns = {
      "round_id",     "game_type", "uid",    "time",        "kind",
      "bet",          "cost",      "win",    "balance",     "free_left",
      "mode",         "max_win",   "bought", "selected",    "order_id",
      "maths_digest", "spin_list", "draws",  "start_state", "record"};
  return columns;
}

}  // namespace archiver

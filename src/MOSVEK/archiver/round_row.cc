/*
 * Turns serialized rounds into the parameters of one PostgreSQL insert and holds the SQL of the
 * table. ParseRound comes first and turns away records the columns can't hold, so the later steps
 * convert without checking again. ValueOf gives one column of a round as text or bytes, and
 * BinaryArray packs that column for a range of rounds into one array. The column numbers tie the
 * parts together: ValueOf, the parameter and alias order in InsertSql and kFirstBytea must change
 * together.
 */
#include "src/MOSVEK/archiver/round_row.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace archiver {
namespace {

// The latest time a timestamptz column is asked to hold: 9999-12-31
// 23:59:59.999 UTC.
constexpr int64_t kLastMs = 253402300799999;

// Without a precision, to_chars writes the shortest decimal that reads back as the same double, so
// 0.1 becomes "0.1" and not a long tail of digits. The longest such text has 24 characters and
// fits the buffer.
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
                                  std::string& bytes) {
  Round r;
  r.stream_id = std::string(stream_id);
  if (!r.log.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return utils::Status::InvalidArgument("not a slot.SpinLogData message");
  }
  const slot::SpinLogData& l = r.log;
  if (l.roundid().empty()) {
    return utils::Status::InvalidArgument("the record has no roundId");
  }
  // Only the fields bound for text columns are checked; the bytea columns and the record itself
  // may hold NUL bytes.
  for (const std::string* s : {&l.roundid(), &l.gametype(), &l.uid(), &l.kind(),
                               &l.orderid(), &l.mathsdigest()}) {
    if (HasNul(*s)) {
      return utils::Status::InvalidArgument(
          "a text field holds a NUL byte, which PostgreSQL text cannot");
    }
  }
  // One bad value would make PostgreSQL refuse the whole batch, so infinities and NaN are stopped
  // here, before Number would print them.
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
  // The move comes after the last check, so each earlier return leaves the caller's bytes intact.
  r.record = std::move(bytes);
  return r;
}

namespace {

constexpr unsigned kTextOid = 25, kByteaOid = 17;
constexpr unsigned kTextArrayOid = 1009, kByteaArrayOid = 1001;
// The first bytea column; the ones before are text.
constexpr int kFirstBytea = 16;

// Writes the highest byte first, whatever the machine's own order: 20 becomes the bytes 0, 0, 0,
// 20.
void PutInt32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

}  // namespace

// A view into scratch lasts only until the next call that writes the same scratch, so use or copy
// it before asking for another number. The default branch serves column 19, the record.
std::string_view ValueOf(const Round& round, int column, std::string& scratch) {
  const slot::SpinLogData& l = round.log;
  switch (column) {
    case 0:
      return l.roundid();
    case 1:
      return l.gametype();
    case 2:
      return l.uid();
    case 3:
      scratch = std::to_string(l.timems());
      return scratch;
    case 4:
      return l.kind();
    case 5:
      scratch = Number(l.bet());
      return scratch;
    case 6:
      scratch = Number(l.cost());
      return scratch;
    case 7:
      scratch = Number(l.win());
      return scratch;
    case 8:
      scratch = Number(l.balance());
      return scratch;
    case 9:
      scratch = std::to_string(l.free());
      return scratch;
    case 10:
      scratch = std::to_string(l.mode());
      return scratch;
    case 11:
      return l.maxwin() ? "t" : "f";
    case 12:
      scratch = std::to_string(l.bought());
      return scratch;
    case 13:
      scratch = std::to_string(l.selected());
      return scratch;
    case 14:
      return l.orderid();
    case 15:
      return l.mathsdigest();
    case 16:
      return l.spinlist();
    case 17:
      return l.draws();
    case 18:
      return l.start();
    default:
      return round.record;
  }
}

// Built once, on first use; the text does not depend on the batch size, since the arrays carry the
// row count. Numbers travel as text and are cast in the SELECT, so amounts reach numeric from
// their decimal form. The time is milliseconds since the epoch: t = 1500 becomes 1.5 seconds past
// it.
const std::string& InsertSql() {
  static const std::string sql = [] {
    std::string s =
        "INSERT INTO rounds (round_id, game_type, uid, time, kind, bet, "
        "cost, win, balance, free_left, mode, max_win, bought, selected, "
        "order_id, maths_digest, spin_list, draws, start_state, record) "
        "SELECT r, g, u, timestamptz 'epoch' + t::bigint * interval '1 ms', "
        "k, b::numeric, c::numeric, w::numeric, bal::numeric, f::integer, "
        "m::integer, mw::boolean, bo::bigint, se::integer, o, d, sl, dr, st, "
        "rec FROM unnest(";
    // Produces $1::text[] up to $16::text[], then $17::bytea[] up to $20::bytea[]. unnest pads
    // shorter arrays with nulls, so the arrays must be of equal length to keep rows aligned.
    for (int c = 0; c < kRowColumns; ++c) {
      s += (c ? ", $" : "$") + std::to_string(c + 1) +
           (c < kFirstBytea ? "::text[]" : "::bytea[]");
    }
    return s +
           ") AS x(r, g, u, t, k, b, c, w, bal, f, m, mw, bo, se, o, d, sl, "
           "dr, st, rec) ON CONFLICT (round_id) DO NOTHING";
  }();
  return sql;
}

unsigned ArrayTypeOf(int column) {
  return column < kFirstBytea ? kTextArrayOid : kByteaArrayOid;
}

std::string BinaryArray(const std::vector<Round>& rounds, size_t first,
                        size_t count, int column) {
  // ndim, has-nulls, element type, then length and lower bound of the one
  // dimension, then each element as its length and bytes (big-endian).
  std::string out;
  std::string scratch;
  // The header is five 4-byte integers, hence 20. For the values "a" and "bcd" the total is 20 +
  // (4 + 1) + (4 + 3) = 32 bytes. Measuring first converts numbers twice but lets the output be
  // allocated once.
  size_t bytes = 20;
  for (size_t i = first; i < first + count; ++i) {
    bytes += 4 + ValueOf(rounds[i], column, scratch).size();
  }
  out.reserve(bytes);
  PutInt32(out, 1);
  PutInt32(out, 0);
  PutInt32(out, column < kFirstBytea ? kTextOid : kByteaOid);
  PutInt32(out, static_cast<uint32_t>(count));
  PutInt32(out, 1);
  for (size_t i = first; i < first + count; ++i) {
    const std::string_view v = ValueOf(rounds[i], column, scratch);
    PutInt32(out, static_cast<uint32_t>(v.size()));
    out += v;
  }
  return out;
}

// The large columns are compressed with lz4: the batch insert spent its time
// in pglz, the default, and took 40% less with lz4 (BENCHMARKS.md).
const char* CreateTableSql() {
  // Two statements in one string, so it has to be run without parameters. IF NOT EXISTS leaves an
  // existing table as it is, even if columns are missing. The server must support lz4 compression.
  // The index leads with game_type and uid, so one player's rounds can be read in time order.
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
  spin_list    bytea COMPRESSION lz4 NOT NULL,
  draws        bytea COMPRESSION lz4 NOT NULL,
  start_state  bytea COMPRESSION lz4 NOT NULL,
  record       bytea COMPRESSION lz4 NOT NULL,
  archived_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS rounds_player_time ON rounds (game_type, uid, time);
)sql";
}

// These are the columns InsertSql names. archived_at is left out because its default fills it.
const std::vector<std::string>& RequiredColumns() {
  static const std::vector<std::string> columns = {
      "round_id",     "game_type", "uid",    "time",        "kind",
      "bet",          "cost",      "win",    "balance",     "free_left",
      "mode",         "max_win",   "bought", "selected",    "order_id",
      "maths_digest", "spin_list", "draws",  "start_state", "record"};
  return columns;
}

}  // namespace archiver

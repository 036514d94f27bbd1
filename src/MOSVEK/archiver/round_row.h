// One stream entry read as a round, and the table that holds rounds.
//
//   utils::Expected<archiver::Round> r = archiver::ParseRound(id, bytes);
//   if (!r.ok()) deadLetter(id, r.status().message());
//
// Thread-safe: pure functions and plain values.
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_ROW_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_ROW_H_

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/status.h"
#include "pb/slot/slot.pb.h"

namespace archiver {

// A round read from the stream: the message and the bytes it came in.
struct Round {
  std::string stream_id;  // the entry's id in the stream
  std::string record;     // the serialized SpinLogData, as received
  slot::SpinLogData log;
};

// The round in `bytes`, or an invalid-argument status saying why it cannot
// be archived: not a SpinLogData message, no round id, a text PostgreSQL
// cannot hold (a NUL byte), money that is not a finite number, or a time
// outside years 1970 to 9999.
utils::Expected<Round> ParseRound(std::string_view stream_id,
                                  std::string_view bytes);

// The column list of an insert, in the order of RowValues.
inline constexpr int kRowColumns = 20;
const char* InsertColumns();
// The placeholder group of row `row` (0-based) of an insert:
// "($1,$2,...)" with the time built from its milliseconds.
std::string RowPlaceholders(int row);

// The parameters of one row, as PQexecParams takes them: text values,
// except the bytea columns, sent as binary (`binary` true at their index).
struct RowValues {
  std::vector<std::string> values;  // kRowColumns of them
  static bool Binary(int column);
};
RowValues ValuesOf(const Round& round);

// The table, created when absent.
const char* CreateTableSql();

// Columns a table named rounds must have to be written to.
const std::vector<std::string>& RequiredColumns();

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_ROW_H_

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

// The values of one row as text (numbers in decimal, "t"/"f"), the bytea
// columns as their raw bytes; kRowColumns of them, in the order of
// InsertSql's arrays.
inline constexpr int kRowColumns = 20;
std::vector<std::string> ValuesOf(const Round& round);

// The insert of a batch: one statement taking one array per column
// ($1..$20, text[] or bytea[] in binary form), unnested into rows, with ON
// CONFLICT (round_id) DO NOTHING.
const std::string& InsertSql();
// The type of parameter `column` (0-based): text[] or bytea[].
unsigned ArrayTypeOf(int column);
// Column `column` of `rows` as a one-dimensional array in PostgreSQL's
// binary format.
std::string BinaryArray(const std::vector<std::vector<std::string>>& rows,
                        int column);

// The table, created when absent.
const char* CreateTableSql();

// Columns a table named rounds must have to be written to.
const std::vector<std::string>& RequiredColumns();

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_ROW_H_

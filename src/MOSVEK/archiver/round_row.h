// One stream entry read as a round, and the table that holds rounds.
//
//   utils::Expected<archiver::Round> r = archiver::ParseRound(id, bytes);
//   // bytes is now empty when r.ok()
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
// The bytes are moved into the round when it parses, and left in `bytes`
// when it does not.
utils::Expected<Round> ParseRound(std::string_view stream_id,
                                  std::string& bytes);

// Column `column` (0-based, in the order of InsertSql's arrays) of a round:
// text (numbers in decimal, "t"/"f"), or the raw bytes of a bytea column.
// Numbers are written into `scratch`; other values point into `round`.
inline constexpr int kRowColumns = 20;
std::string_view ValueOf(const Round& round, int column, std::string& scratch);

// The insert of a batch: one statement taking one array per column
// ($1..$20, text[] or bytea[] in binary form), unnested into rows, with ON
// CONFLICT (round_id) DO NOTHING.
const std::string& InsertSql();
// The type of parameter `column` (0-based): text[] or bytea[].
unsigned ArrayTypeOf(int column);
// Column `column` of rounds[first, first + count) as a one-dimensional
// array in PostgreSQL's binary format.
std::string BinaryArray(const std::vector<Round>& rounds, size_t first,
                        size_t count, int column);

// The table, created when absent.
const char* CreateTableSql();

// Columns a table named rounds must have to be written to.
const std::vector<std::string>& RequiredColumns();

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_ROUND_ROW_H_

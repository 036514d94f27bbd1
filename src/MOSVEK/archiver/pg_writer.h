// The PostgreSQL side of the archive: one libpq connection that creates the
// table when absent and inserts batches of rounds, each batch one statement
// (so one transaction) with ON CONFLICT (round_id) DO NOTHING: a batch
// written again after a crash stores nothing twice.
//
//   archiver::PgWriter pg(conninfo, std::chrono::seconds(5));
//   utils::Expected<archiver::PgWriter::Outcome> o = pg.Insert(rounds);
//
// Every call is bounded by the timeout: a server that does not answer in
// time is taken as gone (the connection is dropped and made again on the
// next call). Every statement sends its values as parameters. Not
// thread-safe: one thread uses an object.
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_PG_WRITER_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_PG_WRITER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/utils/status.h"
#include "src/MOSVEK/archiver/round_row.h"

struct pg_conn;

namespace archiver {

class PgWriter {
 public:
  PgWriter(std::string conninfo, std::chrono::milliseconds timeout);
  ~PgWriter();
  PgWriter(const PgWriter&) = delete;
  PgWriter& operator=(const PgWriter&) = delete;

  // Connects when not connected and creates the table when absent.
  // Unavailable when the server cannot be reached or refuses the login.
  utils::Status Connect();
  bool connected() const { return conn_ != nullptr; }
  void Disconnect();

  struct Outcome {
    int64_t inserted = 0;  // rows new to the table
    int64_t existing = 0;  // rows already there (stored before a crash)
    // Rows PostgreSQL refused for their values (index into the batch, and
    // its message); they are not in the table.
    std::vector<std::pair<size_t, std::string>> refused;
  };
  // Inserts `rounds` in one transaction. When PostgreSQL refuses the batch
  // for a row's values, each row is inserted on its own and the refused
  // ones are listed. A failed status (nothing known to be written) when the
  // server went away or the statement failed otherwise.
  utils::Expected<Outcome> Insert(const std::vector<Round>& rounds);

  // --check: what the database holds, one line each; problems go to
  // `problems`. The table's creation is tried in a transaction rolled back.
  std::vector<std::string> Check(std::vector<std::string>& problems);

  // Whether the server answers (no login is made), within `timeout`.
  static bool Ping(const std::string& conninfo,
                   std::chrono::milliseconds timeout);

 private:
  struct Result;
  // Runs one statement with `values` (binary where `binary`), bounded by
  // the timeout. On a broken or silent connection the connection is dropped.
  Result Exec(const std::string& sql, const std::vector<const char*>& values,
              const std::vector<int>& lengths, const std::vector<int>& formats,
              const std::vector<unsigned>& types = {});
  Result Exec(const std::string& sql);
  utils::Expected<int64_t> InsertRows(const std::vector<Round>& rounds,
                                      size_t first, size_t count,
                                      std::string* sqlstate);

  const std::string conninfo_;
  const std::chrono::milliseconds timeout_;
  pg_conn* conn_ = nullptr;
};

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_PG_WRITER_H_

/*
 * Writes rounds to PostgreSQL over one libpq connection, which Insert opens on demand through
 * Connect and which is dropped once its state can't be relied on. Statements pass through Exec,
 * which sends and reads without blocking under a deadline and sorts failures into two kinds:
 * InvalidArgument for refused values, Unavailable for the rest. Insert depends on that split:
 * refused values lead to a second pass row by row, while other failures go back to the caller.
 * Check uses the same connection member but opens it itself, and Ping uses no object state.
 */
#include "src/MOSVEK/archiver/pg_writer.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <utility>

namespace archiver {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitSocket(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out again on each pass, so a poll interrupted by a signal resumes with
  // the remainder and not the full timeout. Less than one millisecond left rounds down to zero and
  // counts as expired.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// libpq's connect_timeout is in whole seconds, and 1 is read as 2.
std::string TimeoutSeconds(std::chrono::milliseconds timeout) {
  // Rounds up to whole seconds with a floor of two: 5000 ms gives 5, 5001 ms gives 6 and 500 ms
  // gives 2.
  return std::to_string(std::max<int64_t>(2, (timeout.count() + 999) / 1000));
}

// Errors of the values of a row rather than of the server or the
// connection: data exceptions and integrity violations.
bool IsDataError(const std::string& sqlstate) {
  // The first two characters of an SQLSTATE are its class, so this is a prefix test: 22003 (number
  // out of range) and 23502 (null in a NOT NULL column) match. An empty state, as when the
  // connection broke, does not match and so counts as a server failure.
  return sqlstate.rfind("22", 0) == 0 || sqlstate.rfind("23", 0) == 0;
}

}  // namespace

// Owns the libpq result and clears it when it goes out of scope. The result is meaningful only
// while status is ok.
struct PgWriter::Result {
  utils::Status status;
  std::string sqlstate;  // of a failed statement
  std::unique_ptr<PGresult, void (*)(PGresult*)> result{nullptr, PQclear};
};

PgWriter::PgWriter(std::string conninfo, std::chrono::milliseconds timeout)
    : conninfo_(std::move(conninfo)), timeout_(timeout) {}

PgWriter::~PgWriter() { Disconnect(); }

// Clearing the pointer makes a second call harmless and tells Connect to open a new connection.
void PgWriter::Disconnect() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

// Connecting and creating the table each get the full timeout, since Exec starts its own deadline,
// so a slow server can hold this call for about twice that long.
utils::Status PgWriter::Connect() {
  if (conn_ != nullptr) return utils::Status::Ok();
  const std::string seconds = TimeoutSeconds(timeout_);
  // The caller's connection string comes last, so its keywords win.
  const char* keys[] = {"connect_timeout", "fallback_application_name",
                        "dbname", nullptr};
  const char* values[] = {seconds.c_str(), "mosvek-archiver", conninfo_.c_str(),
                          nullptr};
  const Clock::time_point deadline = Clock::now() + timeout_;
  // The last argument makes libpq expand dbname as a whole connection string, which is how
  // conninfo_ gets in.
  conn_ = PQconnectStartParams(keys, values, 1);
  if (conn_ == nullptr) return utils::Status::Unavailable("out of memory");
  // libpq asks callers to act as if the last poll had returned WRITING, so the first wait is for a
  // writable socket. The socket is fetched again on each pass because libpq may switch to another
  // one while trying addresses.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
         state != PGRES_POLLING_FAILED) {
    const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitSocket(PQsocket(conn_), events, deadline)) {
      Disconnect();
      return utils::Status::Unavailable("no answer to the connection within " +
                                        std::to_string(timeout_.count()) +
                                        " ms");
    }
    state = PQconnectPoll(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied out before Disconnect frees it.
    std::string why = Trimmed(PQerrorMessage(conn_));
    Disconnect();
    return utils::Status::Unavailable(why);
  }
  // "already exists, skipping" and the like are not worth a line.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // Without this, sending a large batch could block inside libpq, where the deadline of Exec has
  // no effect. In this mode unsent bytes stay queued until the PQflush loop writes them.
  PQsetnonblocking(conn_, 1);
  Result r = Exec(CreateTableSql());
  if (!r.status.ok()) {
    Disconnect();
    return utils::Status::Unavailable("cannot create the table rounds: " +
                                      r.status.message());
  }
  return utils::Status::Ok();
}

PgWriter::Result PgWriter::Exec(const std::string& sql) {
  return Exec(sql, {}, {}, {});
}

PgWriter::Result PgWriter::Exec(const std::string& sql,
                                const std::vector<const char*>& values,
                                const std::vector<int>& lengths,
                                const std::vector<int>& formats,
                                const std::vector<unsigned>& types) {
  Result out;
  // Keeps the connection after a failure that left it healthy and drops it only when libpq reports
  // it bad.
  auto fail = [&](std::string why) {
    out.status = utils::Status::Unavailable(std::move(why));
    out.result.reset();
    if (conn_ != nullptr && PQstatus(conn_) != CONNECTION_OK) Disconnect();
    return std::move(out);
  };
  if (conn_ == nullptr) return fail("not connected");
  const Clock::time_point deadline = Clock::now() + timeout_;
  // A string without values goes by the simple protocol, which accepts several statements at once;
  // CreateTableSql needs that, as it holds two. The parameter form takes a single statement. The
  // closing 0 asks for results as text, so callers can read values such as "t" directly.
  const int sent =
      values.empty()
          ? PQsendQuery(conn_, sql.c_str())
          : PQsendQueryParams(conn_, sql.c_str(),
                              static_cast<int>(values.size()), nullptr,
                              values.data(), lengths.data(), formats.data(), 0);
  if (!sent) return fail(Trimmed(PQerrorMessage(conn_)));
  auto timed_out = [&] {
    Disconnect();  // its state is unknown: start again on a new one
    out.status = utils::Status::Unavailable(
        "no answer within " + std::to_string(timeout_.count()) + " ms");
    out.result.reset();
    return std::move(out);
  };
  // PQflush returns 1 while bytes are still queued. The wait includes readability because a server
  // that is itself blocked on sending stops reading until its output is consumed; waiting for
  // write alone could then stall both sides.
  for (int f; (f = PQflush(conn_)) != 0;) {
    if (f < 0) return fail(Trimmed(PQerrorMessage(conn_)));
    if (!WaitSocket(PQsocket(conn_), POLLOUT | POLLIN, deadline))
      return timed_out();
    if (!PQconsumeInput(conn_)) return fail(Trimmed(PQerrorMessage(conn_)));
  }
  // libpq accepts the next command only after PQgetResult has returned null, so the loop drains
  // the results even after an error.
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!WaitSocket(PQsocket(conn_), POLLIN, deadline)) return timed_out();
      if (!PQconsumeInput(conn_)) return fail(Trimmed(PQerrorMessage(conn_)));
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR ||
        st == PGRES_BAD_RESPONSE) {
      // The first error is kept, as later ones may only follow from it.
      if (out.status.ok()) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        out.sqlstate = state ? state : "";
        out.status =
            IsDataError(out.sqlstate)
                ? utils::Status::InvalidArgument(
                      Trimmed(PQresultErrorMessage(r)))
                : utils::Status::Unavailable(Trimmed(PQresultErrorMessage(r)));
      }
      PQclear(r);
      continue;
    }
    // With several statements the newest successful result replaces the one before, which reset
    // clears.
    if (out.status.ok())
      out.result.reset(r);
    else
      PQclear(r);
  }
  // The connection can break after the last result was read. That turns a success into
  // Unavailable, but an error already recorded is left as it is.
  if (PQstatus(conn_) != CONNECTION_OK) {
    if (out.status.ok()) {
      out.status = utils::Status::Unavailable(Trimmed(PQerrorMessage(conn_)));
    }
    Disconnect();
  }
  return out;
}

// Sends rounds[first, first + count) as one array per column and returns the number of rows really
// added. Rows skipped by ON CONFLICT are not in that number, which lets Insert work out how many
// already existed.
utils::Expected<int64_t> PgWriter::InsertRows(const std::vector<Round>& rounds,
                                              size_t first, size_t count,
                                              std::string* sqlstate) {
  std::vector<std::string> arrays;
  arrays.reserve(kRowColumns);
  std::vector<const char*> values;
  std::vector<int> lengths, formats(kRowColumns, 1);
  std::vector<unsigned> types;
  for (int c = 0; c < kRowColumns; ++c) {
    arrays.push_back(BinaryArray(rounds, first, count, c));
    types.push_back(ArrayTypeOf(c));
  }
  // Pointers are taken only once all the arrays are built, so adding to the vector can't move the
  // strings under them. The lengths are needed because binary data holds NUL bytes.
  for (const std::string& a : arrays) {
    values.push_back(a.data());
    lengths.push_back(static_cast<int>(a.size()));
  }
  Result r = Exec(InsertSql(), values, lengths, formats, types);
  if (sqlstate != nullptr) *sqlstate = r.sqlstate;
  if (!r.status.ok()) return r.status;
  const char* tuples = PQcmdTuples(r.result.get());
  return static_cast<int64_t>(std::strtoll(tuples, nullptr, 10));
}

utils::Expected<PgWriter::Outcome> PgWriter::Insert(
    const std::vector<Round>& rounds) {
  Outcome o;
  if (rounds.empty()) return o;
  if (utils::Status s = Connect(); !s.ok()) return s;
  utils::Expected<int64_t> n = InsertRows(rounds, 0, rounds.size(), nullptr);
  if (n.ok()) {
    o.inserted = *n;
    // For 100 rounds of which 97 were added, existing is 3. A round id that appears twice within
    // the batch also counts here for its second copy.
    o.existing = static_cast<int64_t>(rounds.size()) - *n;
    return o;
  }
  if (n.status().code() != utils::StatusCode::kInvalidArgument) {
    return n.status();
  }
  // A row's values were refused, which no retry mends: each row on its own,
  // so only the refused ones stay out.
  for (size_t i = 0; i < rounds.size(); ++i) {
    utils::Expected<int64_t> one = InsertRows(rounds, i, 1, nullptr);
    if (one.ok()) {
      o.inserted += *one;
      o.existing += 1 - *one;
    } else if (one.status().code() == utils::StatusCode::kInvalidArgument) {
      o.refused.emplace_back(i, one.status().message());
    } else {
      return one.status();
    }
  }
  return o;
}

std::vector<std::string> PgWriter::Check(std::vector<std::string>& problems) {
  std::vector<std::string> lines;
  // Connect() would create the table: connect by hand, create nothing.
  const std::string seconds = TimeoutSeconds(timeout_);
  const char* keys[] = {"connect_timeout", "fallback_application_name",
                        "dbname", nullptr};
  const char* values[] = {seconds.c_str(), "mosvek-archiver", conninfo_.c_str(),
                          nullptr};
  // Drops a connection left from earlier calls, because the next line overwrites the pointer.
  // PQconnectdbParams returns an object even when the login fails, so the failure path has to
  // release it too.
  Disconnect();
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    problems.push_back("postgres: cannot connect: " +
                       Trimmed(conn_ ? PQerrorMessage(conn_) : "no memory"));
    Disconnect();
    return lines;
  }
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // The version number carries the major version above the last four digits: 160003 gives 16.
  lines.push_back("postgres: connected, server version " +
                  std::to_string(PQserverVersion(conn_) / 10000) +
                  ", database " + PQdb(conn_) + ", user " + PQuser(conn_));
  const char* table = "rounds";
  const int len = 6, text = 0;
  Result cols = Exec(
      "SELECT column_name FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = $1",
      {table}, {len}, {text});
  if (!cols.status.ok()) {
    problems.push_back("postgres: cannot read the table list: " +
                       cols.status.message());
    Disconnect();
    return lines;
  }
  std::vector<std::string> have;
  for (int i = 0; i < PQntuples(cols.result.get()); ++i) {
    have.emplace_back(PQgetvalue(cols.result.get(), i, 0));
  }
  // No columns means there is no such table visible in the current schema.
  if (have.empty()) {
    // DDL is transactional: try it and roll it back.
    Result begin = Exec("BEGIN");
    Result create = Exec(CreateTableSql());
    Result rollback = Exec("ROLLBACK");
    if (begin.status.ok() && create.status.ok()) {
      lines.push_back(
          "postgres: table rounds absent; it can be created (the archiver "
          "creates it at start)");
    } else {
      problems.push_back(
          "postgres: table rounds absent and cannot be created: " +
          (create.status.ok() ? begin.status : create.status).message());
    }
  } else {
    // Gathers the missing names into one comma-separated line, so a single run reports them all.
    std::string missing;
    for (const std::string& c : RequiredColumns()) {
      if (std::find(have.begin(), have.end(), c) == have.end()) {
        missing += (missing.empty() ? "" : ", ") + c;
      }
    }
    if (!missing.empty()) {
      problems.push_back("postgres: table rounds lacks the columns " + missing);
    } else {
      Result rights = Exec(
          "SELECT has_table_privilege($1, 'INSERT') AND "
          "has_table_privilege($1, 'SELECT')",
          {table}, {len}, {text});
      // The status is tested first, so PQgetvalue is not asked for a row of a failed query. A
      // failed query and a plain "f" give the same message.
      if (!rights.status.ok() ||
          std::string_view(PQgetvalue(rights.result.get(), 0, 0)) != "t") {
        problems.push_back(
            "postgres: table rounds exists but this user may not insert "
            "into it and select from it");
      } else {
        lines.push_back("postgres: table rounds exists with every column");
      }
    }
  }
  Disconnect();
  return lines;
}

// Only PQPING_OK counts as an answer, so a server that is up but still rejecting connections gives
// false. A timeout of 500 ms is handed to libpq as 2 seconds.
bool PgWriter::Ping(const std::string& conninfo,
                    std::chrono::milliseconds timeout) {
  const std::string seconds = TimeoutSeconds(timeout);
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {seconds.c_str(), conninfo.c_str(), nullptr};
  return PQpingParams(keys, values, 1) == PQPING_OK;
}

}  // namespace archiver

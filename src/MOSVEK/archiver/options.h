// mosvek-archiver's command line, parsed strictly: a value that is not
// understood is refused with a message saying what is wanted.
//
//   archiver::Parsed p = archiver::ParseOptions(argc, argv, getenv(...));
//   if (!p.options) { std::cerr << p.message; return p.exitCode; }
//
// Thread-safe: pure functions.
#ifndef MOSVEK_SRC_MOSVEK_ARCHIVER_OPTIONS_H_
#define MOSVEK_SRC_MOSVEK_ARCHIVER_OPTIONS_H_

#include <chrono>
#include <optional>
#include <string>

#include "lib/game/store/redis_store.h"

namespace archiver {

// The environment variable that may hold the Redis address, password
// included, instead of --redis (a command line is visible to every user).
inline constexpr const char* kRedisEnv = "MOSVEK_ARCHIVER_REDIS";

struct Options {
  store::RedisAddress redis;  // where the streams are
  // libpq connection string (keywords or a postgresql:// URI) without a
  // password: libpq reads PGPASSWORD or the passfile itself. Empty: libpq's
  // defaults and PG* environment variables.
  std::string postgres;
  // The base name: store::RoundStreamKeys(stream) are read.
  std::string stream = "mosvek:rounds";
  std::string group = "mosvek-archiver";
  std::string consumer = "archiver-1";
  int batch = 500;  // entries read and written per transaction
  // How long an entry must have waited in another consumer's pending list
  // before this one claims it (that consumer is taken for dead).
  std::chrono::milliseconds claim_idle{60000};
  // Bound of every connect and call to Redis and PostgreSQL.
  std::chrono::milliseconds timeout{5000};
  std::string listen;  // /healthz, /readyz, /metrics; empty: none
  bool check = false;
  // Leave (status 0) once no stream holds anything left to archive.
  bool exit_when_idle = false;

  // Where entries of the untagged stream that cannot be archived go, with
  // the reason; each stream has its own "<stream>:dead".
  std::string DeadStream() const { return stream + ":dead"; }
};

struct Parsed {
  std::optional<Options> options;  // absent: print `message`, exit
  std::string message;             // usage, help or the error
  int exitCode = 0;
};

// `redis_env` is the value of kRedisEnv (nullptr when unset).
Parsed ParseOptions(int argc, const char* const* argv, const char* redis_env);

// The connection string with the keywords that may be shown (host, port,
// database, user), never a password: for logs and --check.
std::string DescribePostgres(const std::string& conninfo);

}  // namespace archiver

#endif  // MOSVEK_SRC_MOSVEK_ARCHIVER_OPTIONS_H_

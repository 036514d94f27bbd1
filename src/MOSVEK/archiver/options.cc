/*
 * Turns the command line and an optional Redis address from the environment into one checked
 * Options value, or into a message and an exit code. CLI11 handles syntax and number ranges first,
 * then the Redis address is parsed, and last come the rules that CLI11 cannot express, such as
 * refusing passwords in flags. Nothing is printed here and no connection is opened. Both the
 * checks and the log description of the PostgreSQL string go through the same libpq parser, so
 * they agree on what the string contains.
 */
#include "src/MOSVEK/archiver/options.h"

#include <libpq-fe.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>

#include "src/MOSVEK/route/listen_address.h"

namespace archiver {
namespace {

using ConninfoOptions =
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)>;

// The parsed connection string, or nullptr with `error` set.
ConninfoOptions ParseConninfo(const std::string& conninfo, std::string& error) {
  char* message = nullptr;
  // libpq fills in only what the string itself sets, without defaults or PG* variables, so
  // PGPASSWORD never shows up in the result. An empty string parses successfully with every value
  // null.
  ConninfoOptions parsed(PQconninfoParse(conninfo.c_str(), &message),
                         PQconninfoFree);
  if (!parsed) {
    // libpq leaves the message null when it could not allocate memory, hence the fallback text.
    error = message ? message : "out of memory";
    while (!error.empty() && error.back() == '\n') error.pop_back();
  }
  // The message belongs to libpq's allocator and is freed only after its text has been copied into
  // `error`; on success it is null, which is accepted.
  PQfreemem(message);
  return parsed;
}

// Refusals of values CLI11 accepted; empty when the options hold together.
std::string Validate(const Options& o) {
  std::string error;
  ConninfoOptions parsed = ParseConninfo(o.postgres, error);
  if (!parsed) return "--postgres: " + error;
  // The array has no length: an entry with a null keyword ends it.
  for (const PQconninfoOption* p = parsed.get(); p->keyword; ++p) {
    if (std::string_view(p->keyword) == "password" && p->val &&
        *p->val != '\0') {
      return "--postgres: a password on the command line is visible to "
             "every user of the machine: put it in PGPASSWORD or a passfile "
             "(~/.pgpass, PGPASSFILE) instead";
    }
  }
  // ParseOptions clears this field in the copy it passes when the address came from the
  // environment, so a password found here came from the flag.
  if (!o.redis.password.empty()) {
    return std::string(
               "--redis: a password on the command line is visible "
               "to every user of the machine: put the address in "
               "the environment variable ") +
           kRedisEnv + " instead";
  }
  if (o.stream.empty() || o.group.empty() || o.consumer.empty()) {
    return "--stream, --group and --consumer must not be empty";
  }
  return "";
}

}  // namespace

Parsed ParseOptions(int argc, const char* const* argv, const char* redis_env) {
  Options o;
  std::string redis_text = "redis://127.0.0.1:6379/0";
  bool redis_from_env = false;
  // A variable that is set but empty counts as unset and keeps the default address.
  if (redis_env != nullptr && *redis_env != '\0') {
    redis_text = redis_env;
    redis_from_env = true;
  }
  CLI::App app{
      "mosvek-archiver: moves the settled rounds from the Redis streams (one "
      "per player shard, and the one older versions wrote) into the "
      "PostgreSQL table \"rounds\" through a consumer group; every round is "
      "stored once, and acknowledged and deleted from its stream only after "
      "its row is committed."};
  app.name("mosvek-archiver");
  std::string redis_flag;
  app.add_option("--redis", redis_flag,
                 "the streams' Redis: redis://host:port[/db], "
                 "redis-sentinel://host:port[,...]/master[/db] or "
                 "redis-cluster://host:port[,...] (default "
                 "redis://127.0.0.1:6379/0, or the environment variable " +
                     std::string(kRedisEnv) +
                     ", which may hold redis://:password@host:port/db)");
  app.add_option("--postgres", o.postgres,
                 "libpq connection string, e.g. \"host=127.0.0.1 port=5432 "
                 "dbname=mosvek user=archiver\" or a postgresql:// URI, "
                 "without a password (libpq reads PGPASSWORD or the "
                 "passfile); default: libpq's defaults and PG* variables");
  app.add_option("--stream", o.stream,
                 "the rounds streams' base name (default mosvek:rounds): "
                 "each shard's <name>:{tag} and <name> itself are read; "
                 "entries that cannot be archived go to <stream>:dead");
  app.add_option("--group", o.group,
                 "consumer group (default mosvek-archiver), created at the "
                 "stream's start when absent");
  app.add_option("--consumer", o.consumer,
                 "this archiver's consumer name in the group (default "
                 "archiver-1); give each running archiver its own");
  app.add_option("--batch", o.batch,
                 "entries read and written per transaction (default 500)")
      ->check(CLI::Range(1, 2000));
  // CLI11 writes to a plain integer, copied back into `o` after parsing. Starting from the default
  // in Options means an absent flag changes nothing.
  int64_t claim_idle_ms = o.claim_idle.count();
  app.add_option("--claim-idle-ms", claim_idle_ms,
                 "claim entries another consumer has left pending this long "
                 "(default 60000)")
      ->check(CLI::Range(int64_t{1}, int64_t{86400000}));
  int64_t timeout_ms = o.timeout.count();
  app.add_option("--timeout-ms", timeout_ms,
                 "bound of every connect and call to Redis and PostgreSQL "
                 "(default 5000)")
      ->check(CLI::Range(int64_t{100}, int64_t{600000}));
  app.add_option("--listen", o.listen,
                 "host:port of /healthz, /readyz and /metrics (default: "
                 "none); port 0 picks a free one")
      ->check([](const std::string& v) {
        // CLI11 takes an empty string as acceptance and any other text as the refusal to report.
        utils::Expected<route::HostPort> hp = route::SplitHostPort(v);
        return hp.ok() ? std::string() : hp.status().message();
      });
  app.add_flag("--check", o.check,
               "connect to both, check the stream, the group and the table "
               "(or that they can be created), print what was found and exit "
               "0, or 1 naming the problem");
  app.add_flag("--exit-when-idle", o.exit_when_idle,
               "exit once nothing is left to archive (benchmarks, one-off "
               "catch-up runs)");
  Parsed p;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Both outputs are captured so that the caller chooses the stream to print to.
    std::ostringstream out, err;
    // --help prints the usage and succeeds; every refusal exits with 2.
    p.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
    p.message = out.str() + err.str();
    return p;
  }
  // The flag wins over the environment, and resetting `redis_from_env` makes its password subject
  // to refusal and its errors carry the flag's name.
  if (app.count("--redis") > 0) {
    redis_text = redis_flag;
    redis_from_env = false;
  }
  utils::Expected<store::RedisAddress> address =
      store::ParseRedisAddress(redis_text);
  if (!address.ok()) {
    p.exitCode = 2;
    p.message = std::string(redis_from_env ? kRedisEnv : "--redis") + ": " +
                address.status().message() + "\n";
    return p;
  }
  o.redis = *address;
  o.claim_idle = std::chrono::milliseconds(claim_idle_ms);
  o.timeout = std::chrono::milliseconds(timeout_ms);
  // A password read from the environment stays allowed.
  Options checked = o;
  // Only the copy loses its password; `o`, which is returned, keeps it for connecting.
  if (redis_from_env) checked.redis.password.clear();
  if (std::string error = Validate(checked); !error.empty()) {
    p.exitCode = 2;
    p.message = error + "\nRun with --help for more information.\n";
    return p;
  }
  // Set only here, so each earlier return leaves `options` absent, which tells the caller to print
  // and exit.
  p.options = o;
  return p;
}

std::string DescribePostgres(const std::string& conninfo) {
  std::string error;
  ConninfoOptions parsed = ParseConninfo(conninfo, error);
  // The parser's message is dropped because it can quote pieces of the string, which may hold a
  // password.
  if (!parsed) return "(unreadable connection string)";
  std::string out;
  // In a fixed order, whatever the text's order.
  for (const std::string_view key :
       {"host", "hostaddr", "port", "dbname", "user", "sslmode"}) {
    for (const PQconninfoOption* p = parsed.get(); p->keyword; ++p) {
      if (key != p->keyword || p->val == nullptr || *p->val == '\0') continue;
      if (!out.empty()) out += ' ';
      out += std::string(key) + "=" + p->val;
    }
  }
  return out.empty() ? "libpq defaults (PG* environment variables)" : out;
}

}  // namespace archiver

// mosvek-replay: plays recorded rounds again through the engine, from the
// state each started in and with the draws it used, and says whether each
// reproduces what was recorded (the shown result when the record holds it,
// the win, the balance after, the free spins left).
//
//   mosvek-replay --maths config/mosvek --json rounds.json
//   mosvek-replay --maths config/mosvek --postgres "host=... dbname=..." --all
//   mosvek-replay --maths config/mosvek --postgres "..." --round <id> ...
//
// The JSON is what the admin listener's /rounds answers ({"rounds":[...]})
// or one round of it. Exit status: 0 when every round reproduces, 1 when
// one does not (or one asked for is not found), 2 for a usage error or an
// unreadable input.
#include <google/protobuf/util/json_util.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/operations/rounds.h"

namespace {

constexpr const char* kUsage =
    "Usage: mosvek-replay --maths DIR (--json FILE | --postgres CONNINFO "
    "(--all | --round ID...))\n"
    "  --maths DIR          the maths files to replay with (default "
    "config/mosvek)\n"
    "  --json FILE          rounds exported by the admin listener's /rounds "
    "('-': standard input)\n"
    "  --postgres CONNINFO  a libpq connection string to the archive (a "
    "password comes from PGPASSWORD or ~/.pgpass, never the command line)\n"
    "  --all                every archived round, in round id order\n"
    "  --round ID           one archived round (may be repeated)\n";

struct Options {
  std::string maths = "config/mosvek";
  std::string json;
  std::string postgres;
  bool all = false;
  std::vector<std::string> rounds;
};

int Usage(const std::string& why) {
  std::cerr << "mosvek-replay: " << why << "\n" << kUsage;
  return 2;
}

// Replays each round handed to it and tallies the verdicts.
class Verdicts {
 public:
  void Check(const slot::SpinLogData& round) {
    ++seen_;
    const mosvek::ReplayResult r = mosvek::ReplayRound(round);
    std::string line = round.roundid();
    if (r.reproduced) {
      line += " reproduced";
    } else {
      ++failed_;
      line += " NOT reproduced: " + r.problem;
    }
    if (r.digestDiffers) {
      line += " (recorded with other maths: digest " +
              (round.mathsdigest().empty() ? "absent" : round.mathsdigest()) +
              ", loaded " + config::LoadedDigest() + ")";
    }
    std::cout << line << "\n";
  }
  void Missing(const std::string& id) {
    ++failed_;
    ++missing_;
    std::cout << id << " NOT found\n";
  }
  int Finish() const {
    std::cout << seen_ << " round(s) replayed, " << seen_ - (failed_ - missing_)
              << " reproduced, " << failed_ << " not\n";
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int seen_ = 0;
  int failed_ = 0;   // not reproduced, or not found
  int missing_ = 0;  // not found
};

// Reads what /rounds answered ({"round":[...]}) or one round of it.
int FromJson(const std::string& path, Verdicts& v) {
  std::stringstream buf;
  if (path == "-") {
    buf << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "mosvek-replay: cannot read " << path << "\n";
      return 2;
    }
    buf << in.rdbuf();
  }
  const std::string text = buf.str();
  slot::HistoryRet list;
  const auto asList = google::protobuf::util::JsonStringToMessage(text, &list);
  if (asList.ok() && list.round_size() > 0) {
    for (const slot::SpinLogData& r : list.round()) v.Check(r);
    return v.Finish();
  }
  slot::SpinLogData one;
  const auto asOne = google::protobuf::util::JsonStringToMessage(text, &one);
  if (!asOne.ok() || one.roundid().empty()) {
    std::cerr << "mosvek-replay: " << path
              << " holds neither rounds exported by /rounds nor one round: "
              << (asList.ok() ? std::string(asOne.message())
                              : std::string(asList.message()))
              << "\n";
    return 2;
  }
  v.Check(one);
  return v.Finish();
}

using Conn = std::unique_ptr<PGconn, void (*)(PGconn*)>;
using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

// Runs `sql` with text parameters; rows come back in binary so the record
// arrives as its bytes. nullptr after printing why.
Result Run(PGconn* c, const std::string& sql,
           const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  Result r(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()),
                        nullptr, values.data(), nullptr, nullptr, 1),
           PQclear);
  const ExecStatusType st = PQresultStatus(r.get());
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::cerr << "mosvek-replay: " << PQerrorMessage(c);
    return Result(nullptr, PQclear);
  }
  return r;
}

bool CheckRows(PGresult* r, Verdicts& v) {
  for (int i = 0; i < PQntuples(r); ++i) {
    slot::SpinLogData round;
    if (!round.ParseFromArray(PQgetvalue(r, i, 0), PQgetlength(r, i, 0))) {
      std::cerr << "mosvek-replay: an archived record does not read\n";
      return false;
    }
    v.Check(round);
  }
  return true;
}

int FromPostgres(const Options& o, Verdicts& v) {
  Conn c(PQconnectdb(o.postgres.c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) {
    // The message names host and port, never the password.
    std::cerr << "mosvek-replay: cannot connect to the archive: "
              << PQerrorMessage(c.get());
    return 2;
  }
  if (o.all) {
    // A cursor, so an archive of any size is read a batch at a time.
    if (!Run(c.get(), "BEGIN", {}) ||
        !Run(c.get(),
             "DECLARE all_rounds NO SCROLL CURSOR FOR "
             "SELECT record FROM rounds ORDER BY round_id",
             {})) {
      return 2;
    }
    for (;;) {
      Result r = Run(c.get(), "FETCH 1000 FROM all_rounds", {});
      if (!r || !CheckRows(r.get(), v)) return 2;
      if (PQntuples(r.get()) == 0) break;
    }
    Run(c.get(), "COMMIT", {});
    return v.Finish();
  }
  for (const std::string& id : o.rounds) {
    Result r =
        Run(c.get(), "SELECT record FROM rounds WHERE round_id = $1", {id});
    if (!r) return 2;
    if (PQntuples(r.get()) == 0) {
      v.Missing(id);
    } else if (!CheckRows(r.get(), v)) {
      return 2;
    }
  }
  return v.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::string id;
    if (a == "--maths"      ? !value(o.maths)
        : a == "--json"     ? !value(o.json)
        : a == "--postgres" ? !value(o.postgres)
        : a == "--round"    ? !value(id)
                            : false) {
      return Usage(a + " needs a value");
    }
    if (a == "--round") {
      o.rounds.push_back(id);
    } else if (a == "--all") {
      o.all = true;
    } else if (a != "--maths" && a != "--json" && a != "--postgres") {
      return Usage("unknown argument " + a);
    }
  }
  if (o.json.empty() == o.postgres.empty()) {
    return Usage("give either --json or --postgres");
  }
  if (!o.postgres.empty() && o.all == !o.rounds.empty()) {
    return Usage("with --postgres give either --all or --round");
  }
  const utils::Status loaded = config::InitFromDir(o.maths);
  if (!config::EngineReady()) {
    std::cerr << "mosvek-replay: the maths in " << o.maths
              << " cannot be played: " << loaded.message() << "\n";
    return 2;
  }
  Verdicts v;
  return o.json.empty() ? FromPostgres(o, v) : FromJson(o.json, v);
}

/*
 * Writes the measured return as one line of JSON and reads it back for use with the maths files
 * beside it. Reading stops at the first check that fails and leaves the reason in the result; the
 * value is set only after the record has parsed, its members have the right types and its digest
 * equals that of the files as they are now.
 */
#include "src/MOSVEK/config/expected_rtp.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/MOSVEK/config/digest.h"

namespace config {
namespace {

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale; 32 characters hold the longest one.
std::string Num(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// Only letters, digits and '-' travel in the record's texts, so they need
// no escaping.
std::string Plain(const std::string& s) {
  std::string out;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-') {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ReadExpectedRtp looks the members up by these names, so a name must change in both places.
std::string ExpectedRtpJson(const ExpectedRtp& e) {
  return "{\"digest\":\"" + Plain(e.digest) + "\",\"rtp\":" + Num(e.rtp) +
         ",\"rtp_ci99\":[" + Num(e.low) + "," + Num(e.high) +
         "],\"spins\":" + std::to_string(e.spins) +
         ",\"seed\":" + std::to_string(e.seed) + ",\"choose\":\"" +
         Plain(e.choose) + "\",\"return_factor\":" + Num(e.returnFactor) +
         "}\n";
}

ExpectedRtpRead ReadExpectedRtp(const std::string& dir) {
  ExpectedRtpRead out;
  const std::string path =
      (std::filesystem::path(dir) / kExpectedRtpFile).string();
  // With an error code the query does not throw; a failed query returns false and so counts as
  // absent.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    out.absent = true;
    out.problem = path +
                  ": no recorded expected return (mosvek-sim --record "
                  "writes it)";
    return out;
  }
  std::ifstream f(path, std::ios::binary);
  std::ostringstream text;
  // For an empty file this sets the fail state on the text stream, not on the file, so the parser
  // is what refuses it.
  text << f.rdbuf();
  if (!f) {
    out.problem = path + ": cannot be read";
    return out;
  }
  // Owns the parsed document: the string views taken below point into it, so it must live until
  // they are copied.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const std::string body = text.str();
  if (auto err = parser.parse(body).get(root)) {
    out.problem = path + ": not JSON (" + simdjson::error_message(err) + ")";
    return out;
  }
  ExpectedRtp e;
  std::string_view digest, choose;
  simdjson::dom::array ci;
  double low = 0, high = 0;
  int64_t spins = 0;
  uint64_t seed = 0;
  // A get that succeeds returns 0, so the chain stops at the first failure; the interval's size
  // and entries are looked at only once it is known to be an array.
  if (root["digest"].get(digest) || root["rtp"].get(e.rtp) ||
      root["rtp_ci99"].get(ci) || ci.size() != 2 || ci.at(0).get(low) ||
      ci.at(1).get(high) || root["spins"].get(spins) ||
      root["seed"].get(seed) || root["choose"].get(choose) ||
      root["return_factor"].get(e.returnFactor)) {
    out.problem = path +
                  ": want digest, rtp, rtp_ci99 [low, high], spins, seed, "
                  "choose and return_factor";
    return out;
  }
  if (!std::isfinite(e.rtp) || e.rtp <= 0 || spins <= 0) {
    out.problem = path + ": rtp and spins must be above 0";
    return out;
  }
  e.digest = std::string(digest);
  e.choose = std::string(choose);
  e.low = low;
  e.high = high;
  e.spins = spins;
  e.seed = seed;
  // Computed afresh on each call, so files edited since the recording are noticed.
  const utils::Expected<std::string> now = MathsDigest(dir);
  if (!now.ok()) {
    out.problem = now.status().message();
    return out;
  }
  if (*now != e.digest) {
    out.problem = path + ": recorded for other maths files (digest " +
                  e.digest.substr(0, 12) + "..., the files' is " +
                  now->substr(0, 12) +
                  "...): measure again with mosvek-sim --record";
    return out;
  }
  out.value = std::move(e);
  return out;
}

}  // namespace config

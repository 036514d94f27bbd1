// The model's expected return as the simulator measured it on the live path,
// recorded beside the maths ("expected_rtp.json", written by
// `mosvek-sim --record`) with the digest of the files it was measured on.
// The server exports it for the live drift alert; a record whose digest
// does not match the files describes another model and is not used.
//
//   config::ExpectedRtpRead r = config::ReadExpectedRtp(dir);
//   if (r.value) gauge.Set(r.value->rtp);
//   else if (!r.absent) report(r.problem);
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_EXPECTED_RTP_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_EXPECTED_RTP_H_

#include <cstdint>
#include <optional>
#include <string>

namespace config {

inline constexpr const char* kExpectedRtpFile = "expected_rtp.json";

struct ExpectedRtp {
  std::string digest;  // config::MathsDigest of the files measured
  double rtp = 0;      // per unit of bet
  double low = 0;      // 99 % interval
  double high = 0;
  int64_t spins = 0;
  uint64_t seed = 0;
  std::string choose;       // the mode the won series were played in
  double returnFactor = 0;  // the sessions' Rtp
};

struct ExpectedRtpRead {
  std::optional<ExpectedRtp> value;  // set when usable for these files
  bool absent = false;               // no record: nothing to report
  std::string problem;               // why it is not used
};

// Reads the record under `dir` and checks it against the files' digest.
ExpectedRtpRead ReadExpectedRtp(const std::string& dir);

// The record's text (one JSON object and a newline).
std::string ExpectedRtpJson(const ExpectedRtp& e);

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_EXPECTED_RTP_H_

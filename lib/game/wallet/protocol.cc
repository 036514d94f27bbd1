/*
 * Turns wallet requests and replies into signed JSON bodies and reads them back. Each Encode
 * function and EncodeReply feeds an ObjectWriter, which appends members in a fixed order. Each
 * Parse function pulls members by name from an ObjectReader, which keeps the first failure, so the
 * calls need no check in between; Finish then gives the verdict and must come after the last read.
 * Sign and SignatureMatches work on the finished bytes, so a body must be signed and checked
 * exactly as sent, not after encoding it again. Nothing is shared between calls but constant
 * tables.
 */
#include "lib/game/wallet/protocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <simdjson.h>
#include <array>
#include <charconv>
#include <cmath>

#include "lib/utils/money.h"

namespace wallet {
namespace {

// The order must be that of the Call enumerators: CallName indexes this table with the enum value
// and CallFromName casts an index back.
constexpr std::array<std::string_view, 5> kCallNames = {
    "authenticate", "balance", "debit", "credit", "rollback"};

// A JSON object written member by member, in the order they are added.
class ObjectWriter {
 public:
  // The brace is written at once, so a length of 1 means that no member has been added yet.
  ObjectWriter() : out_("{") {}
  void String(std::string_view key, std::string_view value) {
    Key(key);
    Quoted(value);
  }
  void Number(std::string_view key, double value) {
    Key(key);
    out_ += FormatAmount(value);
  }
  // Moves the buffer out, hence the && qualifier: the writer is spent afterwards.
  std::string Done() && { return std::move(out_) + "}"; }

 private:
  void Key(std::string_view key) {
    if (out_.size() > 1) out_ += ',';
    Quoted(key);
    out_ += ':';
  }
  void Quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char ch : s) {
      // Plain char may be signed. Without the cast a UTF-8 byte from 0x80 up could be negative,
      // pass the test below 0x20 and index kHex out of range; with it, such bytes are copied
      // unchanged.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xf];
          } else {
            out_ += ch;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
};

// The members of one JSON object, read by name. Unknown members are left
// alone; the first failure is kept and names its member.
class ObjectReader {
 public:
  // Copies the body, since simdjson reads some bytes past the end of its input and needs padding
  // there. A failure here is stored rather than thrown, and every later read then returns at once.
  explicit ObjectReader(std::string_view body) : padded_(body) {
    simdjson::error_code e = parser_.iterate(padded_).get(doc_);
    if (e == simdjson::SUCCESS) e = doc_.get_object().get(object_);
    if (e == simdjson::INCORRECT_TYPE) {
      error_ = "the body is not a JSON object";
    } else if (e != simdjson::SUCCESS) {
      error_ = "the body is not valid JSON";
    }
  }

  // Whether the member `key` is there (any type). The object is read
  // again from its start, so members may be asked for in any order.
  bool Has(std::string_view key) {
    if (!error_.empty()) return false;
    simdjson::ondemand::value v;
    const simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) return false;
    // Broken JSON also returns false, but the error stays and Finish reports it, so it is not
    // mistaken for an absent member.
    if (e != simdjson::SUCCESS) error_ = "the body is not valid JSON";
    return e == simdjson::SUCCESS;
  }

  // Returns "" on failure, which looks the same as an empty string in the body: only Finish tells
  // them apart. An empty value is no failure here.
  std::string String(std::string_view key) {
    if (!error_.empty()) return "";
    simdjson::ondemand::value v;
    std::string_view s;
    simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) {
      error_ = "missing \"" + std::string(key) + "\"";
      return "";
    }
    if (e == simdjson::SUCCESS) e = v.get_string().get(s);
    if (e != simdjson::SUCCESS) {
      error_ = "\"" + std::string(key) + "\" is not a string";
      return "";
    }
    // The view points into the parser's own buffer, which the rewind in Finish makes reusable, so
    // the text has to be copied.
    return std::string(s);
  }

  // A finite number >= 0 when `non_negative`, rounded to 9 decimals.
  double Amount(std::string_view key, bool non_negative) {
    if (!error_.empty()) return 0;
    simdjson::ondemand::value v;
    double d = 0;
    simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) {
      error_ = "missing \"" + std::string(key) + "\"";
      return 0;
    }
    if (e == simdjson::SUCCESS) e = v.get_double().get(d);
    // A number too large for a double, such as 1e999, ends here like a string or null does.
    if (e != simdjson::SUCCESS || !std::isfinite(d)) {
      error_ = "\"" + std::string(key) + "\" is not a finite number";
      return 0;
    }
    // Tested before rounding, so -1e-12 is refused although it would round to zero.
    if (non_negative && d < 0) {
      error_ = "\"" + std::string(key) + "\" is negative";
      return 0;
    }
    return utils::ParseFloat64(d);
  }

  // The first failure, or ok. The whole object is walked once more, so a
  // body that is broken past the members read, or has content after the
  // object, is refused too.
  utils::Status Finish() {
    if (error_.empty()) {
      // The reads above left the document at an arbitrary place. Rewinding also invalidates
      // object_, so no member may be read after this.
      doc_.rewind();
      simdjson::ondemand::object o;
      bool valid = doc_.get_object().get(o) == simdjson::SUCCESS;
      if (valid) {
        for (auto field : o) {
          std::string_view key;
          // Each value is skipped as the loop moves on.
          if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            valid = false;
            break;
          }
        }
      }
      if (!valid) {
        error_ = "the body is not valid JSON";
      } else if (doc_.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        // OUT_OF_BOUNDS means that the walk used up the input; any other result means that text is
        // left after the closing brace.
        error_ = "the body has content after its JSON object";
      }
    }
    if (error_.empty()) return utils::Status::Ok();
    return utils::Status::InvalidArgument(error_);
  }

 private:
  // The document and the object point into this text and into the parser, so all four live
  // together in the reader.
  simdjson::padded_string padded_;
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document doc_;
  simdjson::ondemand::object object_;
  // Empty while nothing has failed. Once set it is not overwritten, so the message names the first
  // member that failed in reading order.
  std::string error_;
};

// Lets a parsed value out only after Finish has passed, so the "" and 0 that stand in for failed
// members do not reach a caller.
template <class T>
utils::Expected<T> Checked(ObjectReader& r, T value) {
  if (utils::Status s = r.Finish(); !s.ok()) return s;
  return value;
}

}  // namespace

std::string FormatAmount(double amount) {
  // The largest double has 309 digits before the point, so even that fits with its sign.
  std::array<char, 400> buf{};
  // Rounding comes before the digits are chosen: 0.1 + 0.2 is 0.30000000000000004 as a double and
  // would otherwise be written with all those digits instead of as 0.3.
  const double v = utils::ParseFloat64(amount) + 0.0;  // no "-0"
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                       std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

// The index is not checked, so the value must be one of the enumerators. The view refers to a
// string literal and stays valid.
std::string_view CallName(Call call) {
  return kCallNames[static_cast<size_t>(call)];
}

// The match is exact, including case: "debit" gives kDebit, "Debit" and "" give nullopt.
std::optional<Call> CallFromName(std::string_view name) {
  for (size_t i = 0; i < kCallNames.size(); ++i) {
    if (kCallNames[i] == name) return static_cast<Call>(i);
  }
  return std::nullopt;
}

std::string Encode(const AuthenticateReq& r) {
  ObjectWriter w;
  w.String("operator", r.op);
  w.String("token", r.token);
  w.String("game", r.game);
  return std::move(w).Done();
}

std::string Encode(const BalanceReq& r) {
  ObjectWriter w;
  w.String("operator", r.op);
  w.String("player", r.player);
  return std::move(w).Done();
}

std::string Encode(Call /*call*/, const MoneyReq& r) {
  // A debit's and a credit's bodies are alike: the path tells them apart.
  ObjectWriter w;
  w.String("operator", r.op);
  w.String("player", r.player);
  w.String("tx", r.tx);
  w.String("round", r.round);
  w.Number("amount", r.amount);
  w.String("currency", r.currency);
  return std::move(w).Done();
}

// Carries no amount or currency: the debit is identified by its transaction id.
std::string Encode(const RollbackReq& r) {
  ObjectWriter w;
  w.String("operator", r.op);
  w.String("player", r.player);
  w.String("tx", r.tx);
  w.String("round", r.round);
  return std::move(w).Done();
}

// If both token and game are missing, the message names token, as it is read first.
utils::Expected<AuthenticateReq> ParseAuthenticate(std::string_view body) {
  ObjectReader r(body);
  AuthenticateReq a;
  a.op = r.String("operator");
  a.token = r.String("token");
  a.game = r.String("game");
  return Checked(r, std::move(a));
}

utils::Expected<BalanceReq> ParseBalance(std::string_view body) {
  ObjectReader r(body);
  BalanceReq b;
  b.op = r.String("operator");
  b.player = r.String("player");
  return Checked(r, std::move(b));
}

utils::Expected<MoneyReq> ParseMoney(std::string_view body) {
  ObjectReader r(body);
  MoneyReq m;
  m.op = r.String("operator");
  m.player = r.String("player");
  m.tx = r.String("tx");
  m.round = r.String("round");
  // A zero amount passes; only values below zero are refused.
  m.amount = r.Amount("amount", /*non_negative=*/true);
  m.currency = r.String("currency");
  return Checked(r, std::move(m));
}

utils::Expected<RollbackReq> ParseRollback(std::string_view body) {
  ObjectReader r(body);
  RollbackReq b;
  b.op = r.String("operator");
  b.player = r.String("player");
  b.tx = r.String("tx");
  b.round = r.String("round");
  return Checked(r, std::move(b));
}

// An error wins over everything else: balance, player and currency are then left out, even when
// set.
std::string EncodeReply(const Reply& r) {
  ObjectWriter w;
  if (!r.error.empty()) {
    w.String("error", r.error);
    return std::move(w).Done();
  }
  // Leaving out empty members lets one function serve both authenticate and the calls that answer
  // with a balance alone.
  if (!r.player.empty()) w.String("player", r.player);
  if (!r.currency.empty()) w.String("currency", r.currency);
  w.Number("balance", r.balance);
  return std::move(w).Done();
}

utils::Expected<Reply> ParseReply(Call call, std::string_view body) {
  ObjectReader r(body);
  Reply out;
  // Looked for first, so a body with both an error and a balance counts as a refusal and its
  // balance is not read.
  if (r.Has("error")) {
    out.error = r.String("error");
    if (utils::Status s = r.Finish(); !s.ok()) return s;
    // An empty error means success in Reply. Without this check {"error":""} would pass as a
    // success with balance 0.
    if (out.error.empty()) {
      return utils::Status::InvalidArgument("\"error\" is empty");
    }
    return out;
  }
  if (call == Call::kAuthenticate) {
    out.player = r.String("player");
    out.currency = r.String("currency");
  }
  // A wallet's balance may be below zero (an operator's credit line).
  out.balance = r.Amount("balance", /*non_negative=*/false);
  // Runs before the test for empty texts, so a missing player is reported as missing, not as
  // empty.
  if (utils::Status s = r.Finish(); !s.ok()) return s;
  if (call == Call::kAuthenticate &&
      (out.player.empty() || out.currency.empty())) {
    return utils::Status::InvalidArgument(
        "\"player\" and \"currency\" must not be empty");
  }
  return out;
}

// SHA-256 yields 32 bytes, so the result has 64 characters. The secret may hold any bytes, as its
// length is passed along.
std::string Sign(std::string_view secret, std::string_view body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(),
       mac.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size_t{len} * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xb0 becomes "b0".
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0xf];
  }
  return out;
}

bool SignatureMatches(std::string_view secret, std::string_view body,
                      std::string_view signature) {
  const std::string want = Sign(secret, body);
  // The comparison below reads want.size() bytes from both sides and would run past the end of a
  // shorter signature.
  if (signature.size() != want.size()) return false;
  return CRYPTO_memcmp(want.data(), signature.data(), want.size()) == 0;
}

}  // namespace wallet

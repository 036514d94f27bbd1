/*
 * Checks the ids a request carries and turns replies into a compact kept form that can answer a
 * repeated request. A kept value is the fingerprint of route and request followed by the packed
 * reply. ServeKept compares the fingerprint first, then unpacks and parses, so a key reused for a
 * different request is refused instead of getting another request's reply. PackReply and
 * UnpackReply must agree on the byte layout.
 */
#include "src/MOSVEK/method/mosvek/session_access.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "lib/metrics/server_metrics.h"
#include "lib/orvo-server-core/core/flog/flog.h"
#include "lib/utils/request_outcome.h"
#include "src/MOSVEK/config/digest.h"

namespace mosvek::internal {

std::optional<Player> CheckPlayer(const utils::Header& header,
                                  const AccessRules& rules) {
  Player p;
  p.uid = utils::GetUid(header);
  if (p.uid.empty()) {
    FLOG_ERROR(rules.uidError);
    return std::nullopt;
  }
  p.gameType = utils::GetGameType(header);
  if (p.uid.size() > config::kMaxIdBytes ||
      p.gameType.size() > config::kMaxIdBytes) {
    FLOG_ERROR(rules.uidError);
    return std::nullopt;
  }
  // Rules without a game type accept whatever type the header gives, even an empty one, within the
  // length limit above.
  if (rules.gameType && p.gameType != kGameType) {
    if (*rules.gameType == GameTypeLog::kWithTypes) {
      FLOG_ERRORF("gameType error \n %s %s", p.gameType, kGameType);
    } else {
      FLOG_ERROR("gameType error \n");
    }
    return std::nullopt;
  }
  return p;
}

void LogBadToken(const Player& player) {
  FLOG_WARN("token error", player.uid, player.gameType);
}

std::string ReplyFingerprint(std::string_view route,
                             const google::protobuf::Message& in) {
  std::string text(route);
  // Separates the route from the request bytes, so the same message sent to two routes gives
  // different fingerprints.
  text += '\n';
  in.AppendToString(&text);
  return config::Sha256Hex(text).substr(0, logic::kReplyFingerprintBytes);
}

void SetError(google::protobuf::Message& ret, std::string_view code) {
  const google::protobuf::FieldDescriptor* err =
      ret.GetDescriptor()->FindFieldByName("err");
  // Reply types without an err field are left as they are.
  if (err != nullptr) {
    ret.GetReflection()->SetString(&ret, err, std::string(code));
  }
}

std::string PackReply(std::string_view reply) {
  // One compressor per thread, reset for each reply: setting one up
  // allocates its whole window, which cost more than the compression. A
  // reply is a few hundred bytes, so a 512-byte window and the smallest
  // hash table serve it, and each reset clears 1 KB instead of 64 KB.
  struct Deflater {
    z_stream z{};
    bool ready =
        deflateInit2(&z, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY) == Z_OK;
    ~Deflater() {
      if (ready) deflateEnd(&z);
    }
  };
  thread_local Deflater d;
  // An empty result means failure; a packed reply has at least its length byte, so the two cannot
  // be confused.
  if (!d.ready || deflateReset(&d.z) != Z_OK) return {};
  std::string out;
  uint64_t n = reply.size();
  // The length goes first, seven bits a byte, lowest bits first, with the high bit marking that
  // more follow: 300 becomes AC 02, read back as 44 + (2 << 7).
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  const size_t head = out.size();
  // Room for the worst case, which lets the single Z_FINISH call below reach the end of the
  // stream.
  out.resize(head + deflateBound(&d.z, static_cast<uLong>(reply.size())));
  d.z.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(reply.data()));  // NOLINT
  d.z.avail_in = static_cast<uInt>(reply.size());
  d.z.next_out = reinterpret_cast<Bytef*>(out.data() + head);
  d.z.avail_out = static_cast<uInt>(out.size() - head);
  if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return {};
  out.resize(head + d.z.total_out);
  return out;
}

bool UnpackReply(std::string_view packed, std::string* reply) {
  uint64_t n = 0;
  size_t pos = 0;
  for (int shift = 0;; shift += 7) {
    // Shifts 0 to 28 allow five length bytes; a length that is cut short or runs longer is
    // refused.
    if (pos >= packed.size() || shift > 28) return false;
    const auto b = static_cast<unsigned char>(packed[pos++]);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  constexpr uint64_t kLargestReply = 1 << 20;  // far above any reply
  // Checked before the resize, so a damaged length cannot cause a huge allocation.
  if (n > kLargestReply) return false;
  reply->resize(n);
  uLongf got = static_cast<uLongf>(n);
  // A stream longer than the stated length fails in uncompress, a shorter one fails on got == n.
  // The text in reply is meaningful only when this returns true.
  return uncompress(reinterpret_cast<Bytef*>(reply->data()), &got,
                    reinterpret_cast<const Bytef*>(packed.data() + pos),
                    static_cast<uLong>(packed.size() - pos)) == Z_OK &&
         got == n;
}

SessionAccess ServeKept(std::string_view value, std::string_view fingerprint,
                        google::protobuf::Message& ret) {
  ret.Clear();
  // The size test also keeps the later substr in range, as it throws when its start lies past the
  // end.
  if (value.size() < logic::kReplyFingerprintBytes ||
      value.substr(0, logic::kReplyFingerprintBytes) != fingerprint) {
    SetError(ret, "server.idem");
    return SessionAccess::kKeyRefused;
  }
  std::string reply;
  if (!UnpackReply(value.substr(logic::kReplyFingerprintBytes), &reply) ||
      !ret.ParseFromString(reply)) {
    // Kept by this server, so it always reads; refuse rather than guess.
    FLOG_ERROR("kept reply does not read");
    // A failed parse can leave some fields filled in.
    ret.Clear();
    SetError(ret, "server.idem");
    return SessionAccess::kKeyRefused;
  }
  metrics::Server().replays.Inc();
  return SessionAccess::kReplayed;
}

}  // namespace mosvek::internal

namespace mosvek {

// Three outcomes: nullopt when the header is absent, an empty string when it is present but
// malformed, otherwise the key. The first field with a matching name decides.
std::optional<std::string> IdempotencyKey(const utils::Header& header) {
  constexpr std::string_view kName = "Idempotency-Key";
  for (const auto& [name, value] : header.fields()) {
    // Sizes are compared first because std::equal would read past kName for a longer name.
    if (name.size() != kName.size() ||
        !std::equal(name.begin(), name.end(), kName.begin(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    })) {
      continue;
    }
    const bool wellFormed =
        !value.empty() && value.size() <= kMaxIdempotencyKeyBytes &&
        std::all_of(value.begin(), value.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                 c == '_' || c == '.' || c == ':';
        });
    return wellFormed ? value : std::string();
  }
  return std::nullopt;
}

// Also notes the code as the request's outcome, so call it only for a store failure: a value other
// than kUnknown yields the plain store code.
std::string_view StoreFailureCode(SessionAccess a) {
  const std::string_view code =
      a == SessionAccess::kUnknown ? "server.store.unknown" : "server.store";
  utils::NoteRequestOutcome(code);
  return code;
}

}  // namespace mosvek

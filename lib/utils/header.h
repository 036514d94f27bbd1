// The request headers handed from the HTTP layer to the game operations.
#ifndef MOSVEK_LIB_UTILS_HEADER_H_
#define MOSVEK_LIB_UTILS_HEADER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utils {

// Header fields in arrival order; a name may repeat. Plain value type, owned
// by one request.
//
//   utils::Header h;
//   h.Add("UID", "100001");
//   utils::GetUid(h);  // "100001"
class Header {
 public:
  void Add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of `name`, compared without regard to letter case, or
  // empty text when absent.
  std::string Get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const {
    return fields_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The player id (`uid`), game type (`gt`) and session token (`token`).
inline std::string GetUid(const Header& h) { return h.Get("uid"); }
inline std::string GetGameType(const Header& h) { return h.Get("gt"); }
inline std::string GetToken(const Header& h) { return h.Get("token"); }

// Compares two texts in time that depends only on their lengths, so a token
// check does not reveal how many leading bytes matched.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_HEADER_H_

/*
 * Splits a path at its slashes, keeps the meaningful elements on a stack and writes them back with
 * single slashes, while JoinPath only glues its parts together and leaves the rest to CleanPath.
 */
#include "conf/path.h"

#include <vector>

namespace conf {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    // In "/a/../../b" the second ".." finds an empty stack and is dropped, giving "/b"; the
    // relative "a/../../b" keeps it, giving "../b".
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);  // a relative path may climb above its start
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  // CleanPath would turn an empty string into ".".
  return any ? CleanPath(joined) : std::string();
}

}  // namespace conf

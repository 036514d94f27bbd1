/*
 * Checks the keys of a loaded YAML document against kKnownKeys and describes those that are not
 * listed. Known expands the dotted paths into a tree on first use, and Walk then descends document
 * and tree side by side. Only key names are compared; the values are left to the decoding.
 */
#include "conf/known_keys.h"

#include <strings.h>

#include <map>
#include <memory>
#include <string_view>

namespace conf {

namespace {

// The known keys as a tree; a node without children is a setting.
struct KeyTree {
  // Find lower-cases its argument before the lookup, so a name stored in any other case could not
  // be found.
  std::map<std::string, std::unique_ptr<KeyTree>> children;  // lower-case keys

  const KeyTree* Find(std::string_view key) const {
    std::string lower(key);
    for (char& c : lower)
      c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    auto it = children.find(lower);
    return it == children.end() ? nullptr : it->second.get();
  }

  void Add(std::string_view path) {
    KeyTree* node = this;
    while (!path.empty()) {
      const size_t dot = path.find('.');
      std::string part(path.substr(0, dot));
      for (char& c : part)
        c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
      // Paths with a common start share nodes: "Logger.Level" after "Logger.Stdout" reuses
      // "logger" and adds only "level".
      auto& child = node->children[part];
      if (child == nullptr) child = std::make_unique<KeyTree>();
      node = child.get();
      path = dot == std::string_view::npos ? std::string_view()
                                           : path.substr(dot + 1);
    }
  }
};

const KeyTree& Known() {
  // Built once, under the language's thread-safe static initialization, and never freed, so it
  // stays usable during shutdown.
  static const KeyTree* tree = [] {
    auto* t = new KeyTree;
    constexpr std::string_view kGame = "<game>";
    for (std::string_view key : kKnownKeys) {
      if (key.starts_with(kGame)) {
        for (const char* game : kGameSections) {
          t->Add(std::string(game) + std::string(key.substr(kGame.size())));
        }
      } else {
        t->Add(key);
      }
    }
    return t;
  }();
  return *tree;
}

void Walk(const YAML::Node& map, const KeyTree& known,
          const std::string& prefix, std::vector<std::string>* out) {
  if (!map.IsMap()) return;
  for (const auto& kv : map) {
    // A list or mapping used as a key has no name to look up; it is shown as "?" and reported as
    // unknown.
    const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "?";
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    const KeyTree* child = kv.first.IsScalar() ? known.Find(key) : nullptr;
    if (child == nullptr) {
      // The parser counts lines from 0.
      out->push_back("unknown key " + path + " at line " +
                     std::to_string(kv.first.Mark().line + 1));
    } else if (!child->children.empty()) {
      // A known key without children is a setting, so whatever is nested in its value is not
      // inspected.
      Walk(kv.second, *child, path, out);
    }
  }
}

}  // namespace

std::vector<std::string> UnknownKeys(const YAML::Node& root) {
  std::vector<std::string> out;
  Walk(root, Known(), "", &out);
  return out;
}

}  // namespace conf

// Lexical path handling for the configuration file location.
//
//   conf::CleanPath("/srv/game/bin/../../conf/server.yml")  //
//   "/srv/conf/server.yml" conf::JoinPath({"/srv/game/bin", "../../conf",
//   "a.yml"})  // "/srv/conf/a.yml"
//
// Nothing touches the file system: symbolic links are not followed, so
// "a/link/.." is "a" whatever the link points to. Thread-safe: pure functions.
#ifndef MOSVEK_CONF_PATH_H_
#define MOSVEK_CONF_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace conf {

// The shortest path naming the same file by pure text processing: repeated
// slashes collapse, "." elements vanish, each ".." removes the element before
// it, and ".." directly under the root is dropped. An empty result is ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. An absolute
// element after the first is taken as relative ("/a" + "/etc/x" is
// "/a/etc/x"). All elements empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace conf

#endif  // MOSVEK_CONF_PATH_H_

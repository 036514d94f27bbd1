// Decoding of the four game configuration files.
//
// Only the first JSON value of a file is read; anything after it is ignored.
// A text that ends inside its value is refused naming the line and column
// where it ends. A value that is not well-formed JSON changes nothing; a member
// of the wrong type stops reading, and the members read before it stay. Keys of
// gameConf.json and oddConf.json match exactly; keys of the reel-set files
// also match when they differ only in ASCII letter case. Unknown members are
// skipped, null members count as absent, integer fields take only integer
// literals, and map member names are decimal integers.
//
// Thread-compatible: the functions touch only the record they are given.
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_READER_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/status.h"
#include "src/MOSVEK/config/game_config.h"

namespace config {

// Each fails with kInvalidArgument and the decoder's error as message ("EOF"
// for a text without any value).
utils::Status DecodeGameConfig(std::string_view text, GameConfig* out);
utils::Status DecodeOddConfig(std::string_view text, OddConfig* out);
utils::Status DecodeReelConfig(std::string_view text, ReelConfig* out);

// Reads `dir`/`cfgName` into `target`. A file that cannot be opened prints
// "Error opening file: <error>", one that cannot be decoded "Error decoding
// JSON: <error>", both on standard output, and fails with that line as its
// message.
utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         GameConfig* target);
utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         OddConfig* target);
utils::Status LoadConfig(const std::string& dir, const std::string& cfgName,
                         ReelConfig* target);

// The keys of a game file's text that the decoder skips because it does not
// know them (a misspelt "basebet"), one warning text each naming the file
// (`file`, one of the four names) and the reel set; a text that is not
// well-formed JSON gives none.
std::vector<std::string> UnknownKeys(std::string_view text,
                                     std::string_view file);
// The same for the file `cfgName` under `dir`; none when it cannot be read.
std::vector<std::string> UnknownKeysIn(const std::string& dir,
                                       const std::string& cfgName);

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_CONFIG_READER_H_

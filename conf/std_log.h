// The plain standard logger: one line on the standard error stream with a
// local date-time prefix ("2006/01/02 15:04:05 "). Used where the structured
// logger does not exist yet, or where a message must reach the standard error
// stream whatever the logger's settings.
//
//   conf::StdLog("read config error" + err);
//
// Thread-safe: each call is one write of one line.
#ifndef MOSVEK_CONF_STD_LOG_H_
#define MOSVEK_CONF_STD_LOG_H_

#include <string>
#include <string_view>

namespace conf {

// The line StdLog writes: prefix, `message`, and a line break unless
// `message` already ends with one.
std::string StdLogLine(std::string_view message);

void StdLog(std::string_view message);

}  // namespace conf

#endif  // MOSVEK_CONF_STD_LOG_H_

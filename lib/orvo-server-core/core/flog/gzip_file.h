// Gzip compression of a whole file with zlib.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_GZIP_FILE_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_GZIP_FILE_H_

#include <string>

namespace flog {

// Writes `src` compressed to `dst` (a gzip member, readable by gunzip), gives
// `dst` the modification time of `src`, then deletes `src`. On failure
// removes `dst`, keeps `src`, returns false and sets *error.
bool GzipFile(const std::string& src, const std::string& dst,
              std::string* error);

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_GZIP_FILE_H_

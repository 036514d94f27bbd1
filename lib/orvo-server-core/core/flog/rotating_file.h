// A log file that is moved aside when it reaches its size limit.
//
//   flog::RotatingFile file({.filename = "/var/log/game/server.log",
//                            .max_bytes = flog::MaxBytes(100),
//                            .max_backups = 7, .compress = true});
//   std::string err;
//   file.Write("line\n", &err);
//
// Before a write that would make the file larger than `max_bytes`, the file
// is renamed to "<name without extension>-<UTC 2024-01-31T05-45-07.123><ext>"
// in the same directory and a new file is started. Then the rotated files are
// tidied: beyond the newest `max_backups` (by the time in their names) and
// those last modified more than `max_age_days` ago are deleted, and with
// `compress` the rest are gzipped to "<backup>.gz". The move and the new
// file happen inside the write that needs them; tidying and compression run
// there too, or with `tidy_in_background` on the file's own thread, so that
// no caller of Write waits for a directory scan or a gzip. Thread-safe.
#ifndef MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_ROTATING_FILE_H_
#define MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_ROTATING_FILE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/orvo-server-core/core/flog/sink.h"

namespace flog {

struct RotatingFileOptions {
  std::string filename;      // empty: DefaultLogFilename()
  int64_t max_bytes = 0;     // REQUIRES: > 0
  int64_t max_age_days = 0;  // <= 0 keeps backups of any age
  int64_t max_backups = 0;   // <= 0 keeps any number of backups
  bool compress = false;
  bool tidy_in_background = false;
  // The clock naming backups and judging their age; the system clock when
  // empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class RotatingFile : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens the file on first use (creating it and its directory), rotating
  // first when the line does not fit. A line longer than the limit on its own
  // is still written, alone in a fresh file.
  bool Write(std::string_view line, std::string* error) override;

  // Returns once every tidying asked for so far has run.
  void WaitForTidy();

 private:
  void TidyLoop();

  bool OpenExistingOrNew(size_t incoming, std::string* error);
  bool OpenNew(std::string* error);
  bool Rotate(std::string* error);
  std::string UnusedBackupName();
  void TidyBackups();

  std::mutex mu_;
  const RotatingFileOptions options_;
  int fd_ = -1;
  int64_t size_ = 0;

  // Background tidying: requests and completions counted under tidy_mu_.
  std::mutex tidy_mu_;
  std::condition_variable tidy_cv_;
  uint64_t tidy_asked_ = 0, tidy_done_ = 0;
  bool tidy_stop_ = false;
  std::thread tidier_;
};

// Bytes in `megabytes` MB of 1048576 bytes; 0 (or less) means 100 MB.
int64_t MaxBytes(int64_t megabytes);

// "<dir>/<stem>-<yyyy-mm-ddTHH-MM-SS.mmm in UTC><ext>" for `filename`.
std::string BackupName(std::string_view filename,
                       std::chrono::system_clock::time_point t);

// "<executable name>-lumberjack.log" in the system's temporary directory.
std::string DefaultLogFilename();

}  // namespace flog

#endif  // MOSVEK_LIB_ORVO_SERVER_CORE_CORE_FLOG_ROTATING_FILE_H_

/*
 * Appends lines to a log file and, when the next line would exceed the size limit, renames the
 * file to a time-stamped backup and starts an empty one. Write opens the file on first use and
 * calls Rotate; Rotate has the backups tidied, by a background thread if there is one and
 * otherwise in place. mu_ is held for a whole Write, while tidy_mu_ guards the counters and stop
 * flag shared with the thread. Backups are found by listing the folder, so those of earlier runs
 * count as well.
 */
#include "lib/orvo-server-core/core/flog/rotating_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include "lib/orvo-server-core/core/flog/gzip_file.h"
#include "lib/orvo-server-core/core/flog/layout.h"

namespace flog {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kDefaultMegabytes = 100;
constexpr int64_t kMaxAgeDays = 36500;
constexpr std::string_view kGzipSuffix = ".gz";
// "2024-01-31T05-45-07.123": '#' marks a digit.
constexpr std::string_view kStampPattern = "####-##-##T##-##-##.###";

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The backup names' stamp, in UTC: "2024-01-31T05-45-07.123".
std::string UtcStamp(Clock::time_point t) {
  return FormatTime(t, /*utc=*/true, 'T', '-');
}

// Checks the shape only, not the ranges, so month 99 would pass. It keeps files such as
// "server-old.log" from being treated as backups and deleted.
bool IsStamp(std::string_view s) {
  if (s.size() != kStampPattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i]));
    if (kStampPattern[i] == '#' ? !digit : s[i] != kStampPattern[i]) {
      return false;
    }
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink also counts as a name in use.
  return ::lstat(path.c_str(), &st) == 0;
}

// One write call may take only part of the data, so the loop goes on with the rest. *written grows
// with each part and stays right even if a later part fails.
bool WriteAll(int fd, std::string_view data, int64_t* written) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *written += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One rotated file, possibly present both plain and compressed while a
// compression was cut short.
struct Backup {
  std::vector<fs::path> files;
  fs::path plain;            // empty when only the compressed copy exists
  struct timespec mtime {};  // newest of its files
};

// Rotated files of `filename` keyed by their time stamp, oldest first.
std::map<std::string, Backup> ListBackups(const fs::path& filename) {
  std::map<std::string, Backup> backups;
  // For "server.log" the prefix is "server-" and the extension ".log".
  const std::string prefix = filename.stem().string() + "-";
  const std::string ext = filename.extension().string();
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(filename.parent_path(), ec)) {
    const std::string file_name = item.path().filename().string();
    std::string_view name = file_name;
    const bool gz = name.ends_with(kGzipSuffix);
    if (gz) name.remove_suffix(kGzipSuffix.size());
    // The length test keeps prefix and extension from overlapping in a short name, which would
    // make the two removals below take off more than there is.
    if (name.size() < prefix.size() + ext.size() || !name.starts_with(prefix) ||
        !name.ends_with(ext)) {
      continue;
    }
    name.remove_prefix(prefix.size());
    name.remove_suffix(ext.size());
    if (!IsStamp(name)) continue;
    struct stat st {};
    if (::stat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A plain file and its .gz copy have the same stamp and share one entry, so they count as one
    // backup against the limit.
    Backup& b = backups[std::string(name)];
    b.files.push_back(item.path());
    if (!gz) b.plain = item.path();
    if (st.st_mtim.tv_sec > b.mtime.tv_sec ||
        (st.st_mtim.tv_sec == b.mtime.tv_sec &&
         st.st_mtim.tv_nsec > b.mtime.tv_nsec)) {
      b.mtime = st.st_mtim;
    }
  }
  return backups;
}

Clock::time_point ToTimePoint(const struct timespec& ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

// Zero or less means the default of 100 megabytes, 104857600 bytes. A value whose product would
// overflow is capped at the largest int64_t.
int64_t MaxBytes(int64_t megabytes) {
  if (megabytes <= 0) megabytes = kDefaultMegabytes;
  if (megabytes > std::numeric_limits<int64_t>::max() / kMegabyte) {
    return std::numeric_limits<int64_t>::max();
  }
  return megabytes * kMegabyte;
}

// "/logs/server.log" becomes "/logs/server-2024-01-31T05-45-07.123.log". ListBackups takes these
// names apart again, so both must change together.
std::string BackupName(std::string_view filename, Clock::time_point t) {
  const fs::path path(filename);
  fs::path out = path.parent_path();
  out /= path.stem().string() + "-" + UtcStamp(t) + path.extension().string();
  return out.string();
}

std::string DefaultLogFilename() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string name = ec ? std::string("mosvek") : exe.filename().string();
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return (dir / (name + "-lumberjack.log")).string();
}

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_([&] {
        // The defaults are filled in before options_ is initialised, so the tidy thread started in
        // the body already sees the final values.
        if (options.filename.empty()) options.filename = DefaultLogFilename();
        if (!options.clock) options.clock = [] { return Clock::now(); };
        return std::move(options);
      }()) {
  if (options_.tidy_in_background)
    tidier_ = std::thread([this] { TidyLoop(); });
}

RotatingFile::~RotatingFile() {
  if (tidier_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(tidy_mu_);
      tidy_stop_ = true;
    }
    tidy_cv_.notify_all();
    tidier_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

// The counters tell how many rotations asked for a tidy and how many are covered. With 3 asked and
// 1 done, a single pass brings done to 3.
void RotatingFile::TidyLoop() {
  std::unique_lock<std::mutex> lock(tidy_mu_);
  for (;;) {
    tidy_cv_.wait(lock,
                  [this] { return tidy_stop_ || tidy_asked_ > tidy_done_; });
    // Work asked for before a stop is still done: backups stay bounded.
    if (tidy_asked_ == tidy_done_) return;
    const uint64_t target = tidy_asked_;
    // Released during the file work so that Rotate, called with mu_ held, can post its request
    // without waiting for the pass.
    lock.unlock();
    TidyBackups();  // one pass covers every rotation asked for so far
    lock.lock();
    // Uses the count from before the pass: a rotation during it may have been missed by the
    // listing and needs another pass.
    tidy_done_ = target;
    tidy_cv_.notify_all();
  }
}

// Returns at once when there is no tidy thread, because tidy_asked_ is only raised when there is
// one.
void RotatingFile::WaitForTidy() {
  std::unique_lock<std::mutex> lock(tidy_mu_);
  tidy_cv_.wait(lock, [this] { return tidy_done_ >= tidy_asked_; });
}

bool RotatingFile::Write(std::string_view line, std::string* error) {
  utils::MutexLock lock(&mu_);
  if (fd_ < 0 && !OpenExistingOrNew(line.size(), error)) return false;
  const int64_t incoming = static_cast<int64_t>(line.size());
  // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates.
  // An empty file takes a line of any size, as rotating would not make more room. Subtracting
  // instead of adding to size_ avoids overflow when the limit is the largest int64_t.
  if (size_ > 0 && size_ > options_.max_bytes - incoming) {
    if (!Rotate(error)) return false;
  }
  if (!WriteAll(fd_, line, &size_)) {
    *error = ErrnoText("write " + options_.filename);
    return false;
  }
  return true;
}

bool RotatingFile::OpenExistingOrNew(size_t incoming, std::string* error) {
  std::error_code ec;
  const fs::path dir = fs::path(options_.filename).parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) {
    *error = "create directory " + dir.string() + ": " + ec.message();
    return false;
  }
  fd_ = ::open(options_.filename.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = ErrnoText("open " + options_.filename);
    return false;
  }
  struct stat st {};
  // Content from an earlier run counts towards the limit, since O_APPEND keeps it.
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  return true;
}

bool RotatingFile::OpenNew(std::string* error) {
  fd_ = ::open(options_.filename.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  // O_TRUNC empties whatever is at the path, so counting restarts at zero.
  size_ = 0;
  if (fd_ < 0) {
    *error = ErrnoText("open " + options_.filename);
    return false;
  }
  return true;
}

// Renames while fd_ is still open, so a failed rename leaves the current file in use. If OpenNew
// fails after the close, fd_ stays -1 and the next Write begins with OpenExistingOrNew.
bool RotatingFile::Rotate(std::string* error) {
  const std::string backup = UnusedBackupName();
  // A file removed behind our back needs no moving; the new one replaces it.
  if (::rename(options_.filename.c_str(), backup.c_str()) != 0 &&
      errno != ENOENT) {
    *error = ErrnoText("rename " + options_.filename + " to " + backup);
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  if (!OpenNew(error)) return false;
  if (tidier_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(tidy_mu_);
      ++tidy_asked_;
    }
    tidy_cv_.notify_all();
  } else {
    TidyBackups();
  }
  return true;
}

std::string RotatingFile::UnusedBackupName() {
  // Two rotations within one millisecond would share a name and the second
  // rename would overwrite the first backup; step the stamp on instead.
  Clock::time_point t = options_.clock();
  for (;;) {
    std::string name = BackupName(options_.filename, t);
    if (!Exists(name) && !Exists(name + std::string(kGzipSuffix))) return name;
    t += std::chrono::milliseconds(1);
  }
}

// Walks from the newest backup to the oldest. With max_backups at 3 and five backups, ranks 0 to 2
// stay and ranks 3 and 4 are removed; a limit of zero or less is off.
void RotatingFile::TidyBackups() {
  const auto backups = ListBackups(options_.filename);
  // Ages beyond a century keep everything (and keep the arithmetic in range).
  const bool age_limit =
      options_.max_age_days > 0 && options_.max_age_days <= kMaxAgeDays;
  const Clock::time_point cutoff =
      age_limit
          ? options_.clock() - std::chrono::hours(24) * options_.max_age_days
          : Clock::time_point::min();
  int64_t rank = 0;  // 0 for the newest backup
  for (auto it = backups.rbegin(); it != backups.rend(); ++it, ++rank) {
    const Backup& b = it->second;
    const bool too_many =
        options_.max_backups > 0 && rank >= options_.max_backups;
    // Age comes from the files' modification time, not from the stamp in the name.
    const bool too_old = age_limit && ToTimePoint(b.mtime) < cutoff;
    if (too_many || too_old) {
      std::error_code ec;
      // Errors are ignored; a file that could not be removed is listed again in the next pass.
      for (const fs::path& f : b.files) fs::remove(f, ec);
      continue;
    }
    // Reached only by backups that are kept, so no work goes into compressing one about to be
    // deleted.
    if (options_.compress && !b.plain.empty()) {
      // A compressed copy next to the plain one is a remnant of an
      // interrupted compression; the plain file is the complete one.
      std::string err;
      if (!GzipFile(b.plain.string(), b.plain.string() + ".gz", &err)) {
        std::fprintf(stderr, "compress log backup: %s\n", err.c_str());
      }
    }
  }
}

}  // namespace flog

/*
 * Replaces a file by its compressed copy in a fixed order: compress, copy the times, delete the
 * source. The source goes only after the copy has been closed without error, so a failed
 * compression leaves the original in place.
 */
#include "lib/orvo-server-core/core/flog/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace flog {

namespace {

// Copies `in` through zlib into `dst`. Closes nothing it did not open.
bool Compress(int in, const std::string& dst, std::string* error) {
  gzFile out = gzopen(dst.c_str(), "wb");
  if (out == nullptr) {
    *error = "gzopen " + dst + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    // A signal interrupted the read before any byte arrived, so retrying loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "read: " + std::string(std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) {
      int zerr = 0;
      *error = "gzwrite " + dst + ": " + gzerror(out, &zerr);
      ok = false;
      break;
    }
  }
  // gzclose writes out the remaining compressed data, so it can fail after every gzwrite
  // succeeded. It runs on the error path too, to release `out`, but the first error text is kept.
  if (gzclose(out) != Z_OK && ok) {
    *error = "gzclose " + dst + " failed";
    ok = false;
  }
  return ok;
}

}  // namespace

bool GzipFile(const std::string& src, const std::string& dst,
              std::string* error) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "open " + src + ": " + std::strerror(errno);
    return false;
  }
  // Taken from the open descriptor, so the times belong to the very file being compressed.
  struct stat st {};
  const bool have_stat = ::fstat(in, &st) == 0;
  const bool ok = Compress(in, dst, error);
  ::close(in);
  if (!ok) {
    ::unlink(dst.c_str());
    return false;
  }
  if (have_stat) {
    // Age pruning reads modification times; the compressed copy keeps the
    // rotation's.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
  }
  if (::unlink(src.c_str()) != 0) {
    *error = "remove " + src + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace flog

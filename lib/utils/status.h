// How a step that can fail reports: the project's one error convention.
// Readers, loaders and start-up steps return a Status (or an Expected<T>
// holding their value); only main turns a failure into an exit status.
//
//   utils::Status s = server.Listen("127.0.0.1:8080");
//   if (!s.ok()) { FLOG_ERROR(s.message()); return s; }
//
//   utils::Expected<HostPort> hp = SplitHostPort(text);
//   if (!hp.ok()) return hp.status();
//   use(hp->host, hp->port);
#ifndef MOSVEK_LIB_UTILS_STATUS_H_
#define MOSVEK_LIB_UTILS_STATUS_H_

#include <optional>
#include <string>
#include <utility>

namespace utils {

// What kind of failure, for callers that answer kinds differently (main's
// exit status, a reply's error code).
enum class StatusCode {
  kOk,
  kUsage,            // a command line the program does not accept
  kInvalidArgument,  // the input itself is wrong: a setting, an address
  kNotFound,         // a file or record that is not there
  kUnavailable,      // a peer or resource that did not answer: try later
  kFailed,           // any other failure
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  Status(StatusCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status InvalidArgument(std::string m) {
    return Status(StatusCode::kInvalidArgument, std::move(m));
  }
  static Status NotFound(std::string m) {
    return Status(StatusCode::kNotFound, std::move(m));
  }
  static Status Unavailable(std::string m) {
    return Status(StatusCode::kUnavailable, std::move(m));
  }
  static Status Failed(std::string m) {
    return Status(StatusCode::kFailed, std::move(m));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  // Says what failed and why, for a person; empty when ok.
  const std::string& message() const { return message_; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// A value, or the Status saying why there is none.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // REQUIRES: !status.ok().
  Expected(Status status) : status_(std::move(status)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // REQUIRES: ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace utils

#endif  // MOSVEK_LIB_UTILS_STATUS_H_

#include "src/MOSVEK/route/listen_address.h"

namespace route {

utils::Expected<HostPort> SplitHostPort(std::string_view address) {
  if (address.empty())
    return HostPort{"", "80"};  // the HTTP port, without a services lookup
  const std::string quoted = "address " + std::string(address) + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return utils::Status::InvalidArgument(quoted + "missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') {
      return utils::Status::InvalidArgument(quoted + "missing ']' in address");
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]") != std::string_view::npos ||
             port.find_first_of("[]") != std::string_view::npos) {
    return utils::Status::InvalidArgument(quoted +
                                          "unexpected bracket in address");
  } else if (host.find(':') != std::string_view::npos) {
    return utils::Status::InvalidArgument(quoted +
                                          "too many colons in address");
  }
  if (port.empty()) port = "0";  // "host:" takes any free port
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace route

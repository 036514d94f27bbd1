#include "src/MOSVEK/route/listen_address.h"

#include <cstdint>
#include <string>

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
  // A number is a port and must fit one (the resolver would wrap 99999 to
  // 34463); anything else is a service name ("http") for the resolver.
  if (port.find_first_not_of("0123456789") == std::string_view::npos) {
    uint32_t number = 0;
    for (char d : port) {
      number = number * 10 + static_cast<uint32_t>(d - '0');
      if (number > 65535) {
        return utils::Status::InvalidArgument(quoted + "invalid port " +
                                              std::string(port) + " (0-65535)");
      }
    }
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace route

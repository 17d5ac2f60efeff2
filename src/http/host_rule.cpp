#include "http/host_rule.h"

#include <string>

#include "http/server_base.h"

namespace http {

// Host = uri-host [ ":" port ]; an IPv6 literal stands in brackets, so the
// port's colon is the last one outside them.
bool is_own_host(std::string_view value, std::string_view listen_host,
                 const common::BigInt& listen_port) {
  std::string_view name = value;
  std::string_view port = HTTP_DEFAULT_PORT;
  const std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos) {
    name = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  if (port != listen_port.to_string()) return false;
  if (!listen_host.empty() && iequals(name, listen_host)) return true;
  for (const std::string_view own : LOOPBACK_HOST_NAMES) {
    if (iequals(name, own)) return true;
  }
  return false;
}

}  // namespace http

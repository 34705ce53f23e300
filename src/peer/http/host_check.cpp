/*
 * Decides whether a request's Host header, compared in lower case, is one of three loopback names
 * and, where it gives a port, this server's own.
 */
#include "peer/http/host_check.hpp"

#include <string>

#include "platform/text/ascii.hpp"

namespace peer::http {

bool host_names_this_server(const HttpRequest& request, std::uint16_t port) {
  const auto found = request.headers.find("host");
  if (found == request.headers.end()) return true;
  const std::string host = platform::text::ascii_lower(found->second);
  std::string_view name = host;
  std::string_view port_text;
  // "[::1]:17834": the port follows the bracket; "localhost:17834" the last ':'.
  const std::size_t split = host.starts_with('[') ? host.find("]:") + 1 : host.rfind(':');
  // A bracketed name without a port makes npos + 1 wrap to 0, so 0 means the whole text is the
  // name. "localhost:" gives an empty port text and is refused.
  if (split != std::string::npos && split != 0) {
    name = std::string_view(host).substr(0, split);
    port_text = std::string_view(host).substr(split + 1);
    if (port_text != std::to_string(port)) return false;
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace peer::http

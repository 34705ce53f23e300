#include "support/outside_addresses.hpp"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

namespace {

// Bound without SO_REUSEADDR and never listened on: the kernel neither hands
// the port to another socket nor accepts a connection on it.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("no socket for the closed loopback port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot bind the closed loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace

std::uint16_t closed_loopback_port() {
  static const ClosedPort closed;
  return closed.port();
}

std::vector<std::pair<std::string, std::string>> closed_outside_addresses() {
  const std::string authority = "127.0.0.1:" + std::to_string(closed_loopback_port());
  const std::string https = "https://" + authority;
  // https everywhere: every reader takes it, so none falls back to its
  // production address, and the call fails at the connect.
  return {
      {"VUDOVOVEVIZ_OPENROUTER_BASE", https},
      {"VUDOVOVEVIZ_HOUSE_BASE", https + "/api/house/v1"},
      {"VUDOVOVEVIZ_SITE_ADDRESS", https},
      {"VUDOVOVEVIZ_SCENE_BASE", https + "/api/whiteboard"},
      {"VUDOVOVEVIZ_SEARCH_PAGE_BASE", https},
      {"VUDOVOVEVIZ_BROKER_URL", "wss://" + authority + "/relay"},
      {"VUDOVOVEVIZ_ANALYSIS_BASE", https},
      {"VUDOVOVEVIZ_MAKER_WEB_BASE", https},
      {"VUDOVOVEVIZ_DESKTOP_API_BASE", https + "/api"},
  };
}

void point_outside_addresses_at_closed_port() {
  for (const auto& [variable, value] : closed_outside_addresses()) ::setenv(variable.c_str(), value.c_str(), 1);
}

}  // namespace support

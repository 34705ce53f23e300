#include "peer/cli/live_session.hpp"

#include <charconv>
#include <string>

#include "peer/server/process_identity.hpp"

namespace peer::cli {

std::optional<std::uint16_t> loopback_port_of(std::string_view base_url) {
  constexpr std::string_view PREFIX = "http://127.0.0.1:";
  if (!base_url.starts_with(PREFIX)) return std::nullopt;
  const std::string_view digits = base_url.substr(PREFIX.size());
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

namespace {

bool session_is_live(const PeerSession& session) {
  if (!session.writer) return false;
  const auto port = loopback_port_of(session.base_url);
  if (!port) return false;
  return server::is_live_peer(*session.writer, *port);
}

}  // namespace

std::optional<PeerSession> read_live_peer_session() {
  auto session = read_peer_session();
  if (!session || !session_is_live(*session)) return std::nullopt;
  return session;
}

}  // namespace peer::cli

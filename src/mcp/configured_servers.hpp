#pragma once

// The MCP servers the person configured in the window's settings, as the
// window last sent them with a chat turn. A turn asked for from outside the
// window (the remote gateway) names servers by id only; those ids are
// resolved here, so such a request can never bring a program, an address or
// an environment of its own, and a server's stored secrets only ever reach
// the server the person configured under that id.

#include <map>
#include <mutex>
#include <string>

#include "platform/json.hpp"

namespace mcp {

class ConfiguredServers {
 public:
  // Keeps the window's list (the `mcpServers` array of a turn), replacing
  // the one before; records that do not read are left out.
  void remember(const platform::Json& servers);

  // The configured record of each id `requested` names (an id, or an object
  // whose "id" is one), in the request's order; unknown ids and repeats are
  // dropped, and nothing else of the request is kept.
  platform::Json resolve(const platform::Json& requested) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::Json, std::less<>> by_id_;
};

}  // namespace mcp

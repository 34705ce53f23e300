#pragma once

// The one registry of live MCP sessions in the process, one per configured
// server id. A server is connected on first use (the discovery start-up,
// then once more in the legacy start-up on a fresh transport), its tools are
// listed once per connection, and its tools are called under a time limit.
//
// What it promises:
// - Work on one server is serialised; work on different servers runs side by
//   side, so one server that hangs never holds up another, and a disconnect
//   never waits for a call in flight (it ends the call's connection).
// - Each start-up attempt with its tool listing is bounded
//   (`RegistryLimits::connect`, 30 s), and a server that let the first
//   handshake run out of time is not asked again; a call is bounded by
//   `RegistryLimits::call` (45 s).
// - A caller's cancelled token ends its connect or call at once with
//   protocol::REQUEST_CANCELLED_TEXT; a call is cancelled at the server and
//   the session stays for the next one.
// - A session whose transport closed, or whose configuration changed (a
//   stored secret included), is replaced on its next use.
// - A failed connect is kept as the session's error and retried on next use.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/config.hpp"
#include "mcp/protocol/client.hpp"
#include "mcp/records.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace mcp::session {

enum class SessionStatus { Connected = 0, Failed = 1, Disconnected = 2 };

// The tool list of one connection, shared rather than copied: a call reads it
// on every use.
using ToolList = std::shared_ptr<const std::vector<platform::Json>>;

struct Session {
  ToolList tools;
  std::optional<std::string> last_error;
  std::shared_ptr<protocol::Client> service;
  SessionStatus status = SessionStatus::Disconnected;

  bool usable() const { return status == SessionStatus::Connected && service && !service->is_closed(); }
  // Stops the service and waits for its threads; empties the record.
  void disconnect();
};

// {name, description ("" when none)} of each tool, in order.
std::vector<McpToolInfo> tool_infos(const std::vector<platform::Json>& tools);

struct RegistryLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds call{45'000};
};

// A server's state as the settings panel shows it.
struct SessionSnapshot {
  std::string server_id;
  SessionStatus status = SessionStatus::Disconnected;
  std::optional<std::string> last_error;
  std::vector<McpToolInfo> tools;
};

class Registry {
 public:
  explicit Registry(RegistryLimits limits = {});
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A usable session's tools, connecting (or reconnecting) when needed.
  platform::Result<std::vector<platform::Json>> ensure(std::string_view server_id,
                                                       const config::McpServerConfig& config,
                                                       const platform::runtime::CancellationToken* cancel = nullptr);
  // ensure, the tool-name check, then the call under the call limit.
  platform::Result<std::string> call(std::string_view server_id, const config::McpServerConfig& config,
                                     std::string_view tool, const platform::Json& arguments,
                                     const platform::runtime::CancellationToken* cancel = nullptr);
  // Removes and closes the server's session; an unknown id is no error.
  void disconnect(std::string_view server_id);

  std::vector<SessionSnapshot> snapshot() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_for(std::string_view server_id);
  platform::Result<ToolList> ensure_locked(Slot& slot, std::string_view server_id,
                                           const config::McpServerConfig& config,
                                           const platform::runtime::CancellationToken* caller,
                                           std::shared_ptr<protocol::Client>* service_out);

  const RegistryLimits limits_;
  mutable std::mutex mutex_;  // guards `slots_` only, never held across I/O
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

using SharedRegistry = std::shared_ptr<Registry>;
SharedRegistry new_shared_registry(RegistryLimits limits = {});

}  // namespace mcp::session

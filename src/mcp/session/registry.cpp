/*
 * Keeps one slot per server id and turns a request for tools, or for a tool call, into a live
 * client. A request finds or creates its slot, waits its turn on the slot's `op` mutex, then
 * reuses the stored session or connects a new one. Connecting tries the discovery handshake, falls
 * back to the legacy one, and lists the tools before the session is stored. Slow work runs without
 * the map mutex or a slot's `state` mutex, so `disconnect` and `snapshot` get through while a
 * connect or call is running. A disconnected slot leaves the map for good, and the next request
 * for that id starts with a fresh one.
 */
#include "mcp/session/registry.hpp"

#include <algorithm>
#include <utility>

#include "mcp/http.hpp"
#include "mcp/session/tool_call.hpp"
#include "mcp/stdio.hpp"

namespace mcp::session {

using platform::fail;
using platform::Json;
using platform::Result;
using platform::runtime::CancellationToken;
using protocol::Client;
using protocol::Clock;
using protocol::StartMode;

namespace {

// Doubles as a marker: `connect_inner` compares the error with this text to decide against the
// legacy attempt.
constexpr std::string_view HANDSHAKE_TIMED_OUT_TEXT = "initialize: the server did not answer in time";

struct Connection {
  std::shared_ptr<Client> client;
  ToolList tools;
};

Result<std::shared_ptr<Client>> serve_with_lifecycle(StartMode mode, const config::McpServerConfig& config,
                                                     Clock::time_point deadline, const CancellationToken& cancel,
                                                     std::shared_ptr<StderrTail> stderr_tail) {
  // Only a stdio server writes to the tail; over HTTP it stays empty.
  auto transport = std::holds_alternative<config::Stdio>(config) ? stdio::build_transport(config, std::move(stderr_tail))
                                                                 : http::build_transport(config);
  if (!transport) return fail(std::move(transport.error()));
  auto client = std::make_shared<Client>(std::move(*transport));
  if (auto started = client->handshake(mode, deadline, &cancel); !started) {
    client->close();
    if (started.error() == protocol::REQUEST_TIMED_OUT_TEXT) return fail(std::string(HANDSHAKE_TIMED_OUT_TEXT));
    return fail(std::move(started.error()));
  }
  return client;
}

Result<Connection> list_tools_for_client(std::shared_ptr<Client> client, Clock::time_point deadline,
                                         const CancellationToken& cancel) {
  // An initialize result without a tools capability means there is nothing to list. With no such
  // result the server is asked anyway. The list is empty but never a null pointer, since `ensure`
  // and `call` dereference it.
  if (!client->initialize_result().is_null() && !client->declares_tools()) {
    return Connection{std::move(client), std::make_shared<const std::vector<Json>>()};
  }
  // The deadline is the one the handshake ran under: with a 30 s limit and a handshake of 20 s, 10
  // s remain for the listing.
  auto tools = client->list_all_tools(deadline, &cancel);
  if (!tools) {
    // This error is returned from `connect_inner` as it is: once a handshake has succeeded, a
    // failed listing does not lead to the legacy attempt.
    client->close();
    return fail("tools/list: " + tools.error());
  }
  return Connection{std::move(client), std::make_shared<const std::vector<Json>>(std::move(*tools))};
}

// The discovery start-up first; when it does not start, the legacy one on a
// fresh transport (a stdio server is started again). Each attempt has the
// whole connect limit, since a first start (npx fetching a package) can be
// slow; a server that let the first handshake run out of time is not asked
// again, as a second start-up mode would not make it answer. A server that
// did not start says why on its standard error ("Cannot find module"), so
// the failure ends with the last lines the latest attempt wrote there.
Result<Connection> connect_inner(const config::McpServerConfig& config, std::chrono::milliseconds limit,
                                 const CancellationToken& cancel) {
  const auto first_deadline = Clock::now() + limit;
  auto first_tail = std::make_shared<StderrTail>();
  auto first = serve_with_lifecycle(StartMode::Discovery, config, first_deadline, cancel, first_tail);
  if (first) return list_tools_for_client(std::move(*first), first_deadline, cancel);
  // Must come before the fallback, or a stopped connect would start the server a second time.
  if (cancel.is_cancelled()) return fail(std::move(first.error()));
  if (first.error() == HANDSHAKE_TIMED_OUT_TEXT) {
    return fail(with_stderr_tail(
        "MCP connect failed: " + first.error() + "; legacy fallback: not tried after a time-out", *first_tail));
  }
  const auto second_deadline = Clock::now() + limit;
  auto second_tail = std::make_shared<StderrTail>();
  auto second = serve_with_lifecycle(StartMode::Legacy, config, second_deadline, cancel, second_tail);
  if (second) return list_tools_for_client(std::move(*second), second_deadline, cancel);
  return fail(with_stderr_tail("MCP connect failed: " + first.error() + "; legacy fallback: " + second.error(),
                               *second_tail));
}

}  // namespace

void Session::disconnect() {
  std::shared_ptr<Client> running = std::move(service);
  service.reset();
  if (running) running->close();
  status = SessionStatus::Disconnected;
  tools.reset();
  last_error.reset();
}

std::vector<McpToolInfo> tool_infos(const std::vector<Json>& tools) {
  std::vector<McpToolInfo> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    out.push_back({platform::get_string(tool, "name").value_or(""), platform::get_string(tool, "description").value_or("")});
  }
  return out;
}

// Held by shared pointer in the map and by each running request, so a slot outlives its removal
// from the map. `op` is taken before `state`, and the registry's `mutex_` is never held together
// with either; keeping to that order rules out a deadlock.
struct Registry::Slot {
  // Serialises connecting, listing and calls on this one server.
  std::mutex op;
  // Guards the fields below; held only for moments, never across I/O.
  mutable std::mutex state;
  Session session;
  // What the live session was started with; a call with any other
  // configuration starts a new one.
  std::optional<config::McpServerConfig> config;
  // Set once and never cleared. A request that fetched the slot before the disconnect finds it
  // here and fails instead of reviving a session the map no longer reaches.
  bool removed = false;
  // Cancels a connect in flight when the server is disconnected.
  CancellationToken connecting;
};

Registry::Registry(RegistryLimits limits) : limits_(limits) {}

Registry::~Registry() {
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots;
  {
    std::lock_guard lock(mutex_);
    slots.swap(slots_);
  }
  for (auto& [id, slot] : slots) {
    std::shared_ptr<Client> service;
    {
      std::lock_guard lock(slot->state);
      slot->removed = true;
      slot->connecting.cancel();
      service = std::move(slot->session.service);
    }
    if (service) service->close();
  }
}

std::shared_ptr<Registry::Slot> Registry::slot_for(std::string_view server_id) {
  std::lock_guard lock(mutex_);
  auto found = slots_.find(server_id);
  if (found != slots_.end()) return found->second;
  auto slot = std::make_shared<Slot>();
  slots_.emplace(std::string(server_id), slot);
  return slot;
}

// The caller must hold `slot.op`. The work has three steps: check and clear the slot under
// `state`, connect with `state` released, then lock again and store the outcome. `service_out`,
// when given, is set only on success.
Result<ToolList> Registry::ensure_locked(Slot& slot, std::string_view server_id, const config::McpServerConfig& config,
                                         const CancellationToken* caller, std::shared_ptr<Client>* service_out) {
  const auto disconnected = [&] { return "MCP server `" + std::string(server_id) + "` was disconnected."; };
  std::shared_ptr<Client> old;
  CancellationToken cancel;
  {
    std::lock_guard lock(slot.state);
    if (slot.removed) return fail(disconnected());
    if (slot.session.usable() && slot.config == config) {
      if (service_out != nullptr) *service_out = slot.session.service;
      return slot.session.tools;
    }
    // Ended by the caller's stop as well as by a disconnect.
    cancel = caller != nullptr ? caller->child() : CancellationToken();
    old = std::move(slot.session.service);
    slot.session = Session{};
    slot.config.reset();
    slot.connecting = cancel;
  }
  // The old client is closed before the new connect begins, so the two sessions do not overlap,
  // and outside `state`, because closing can block.
  if (old) old->close();

  auto connected = connect_inner(config, limits_.connect, cancel);

  std::shared_ptr<Client> orphan;
  {
    // The slot may have been disconnected while `state` was free, so `removed` is read again. A
    // client that connected too late is then closed below rather than stored.
    std::lock_guard lock(slot.state);
    if (slot.removed) {
      if (connected) orphan = std::move(connected->client);
    } else if (connected) {
      slot.session = Session{connected->tools, std::nullopt, connected->client, SessionStatus::Connected};
      slot.config = config;
      if (service_out != nullptr) *service_out = connected->client;
      return connected->tools;
    } else if (caller != nullptr && caller->is_cancelled()) {
      // Nothing failed: the next use connects afresh.
      slot.session = Session{};
      // `connect_inner` may have wrapped the error in its own wording, so callers get the plain
      // cancelled text to compare with.
      return fail(std::string(protocol::REQUEST_CANCELLED_TEXT));
    } else {
      // The error is copied for `snapshot` before it is moved to the caller. `config` stays empty
      // and the session unusable, so the next request tries again.
      slot.session = Session{nullptr, connected.error(), nullptr, SessionStatus::Failed};
      return fail(std::move(connected.error()));
    }
  }
  if (orphan) orphan->close();
  return fail(disconnected());
}

Result<std::vector<Json>> Registry::ensure(std::string_view server_id, const config::McpServerConfig& config,
                                           const CancellationToken* cancel) {
  const std::shared_ptr<Slot> slot = slot_for(server_id);
  // Declared after `slot`, so the mutex is unlocked before the last reference to the slot can go.
  std::lock_guard op(slot->op);
  const ToolList tools = VV_TRY(ensure_locked(*slot, server_id, config, cancel, nullptr));
  return *tools;
}

Result<std::string> Registry::call(std::string_view server_id, const config::McpServerConfig& config,
                                   std::string_view tool, const Json& arguments, const CancellationToken* cancel) {
  const std::shared_ptr<Slot> slot = slot_for(server_id);
  std::lock_guard op(slot->op);
  // This reference keeps the client alive through the call even when `disconnect` empties the
  // session meanwhile.
  std::shared_ptr<Client> service;
  const ToolList tools = VV_TRY(ensure_locked(*slot, server_id, config, cancel, &service));
  const bool listed = std::ranges::any_of(*tools, [&](const Json& each) {
    const Json* name = platform::find_member(each, "name");
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == tool;
  });
  // An empty list lets any name through, leaving the server to judge it; a non-empty one must
  // contain the exact name.
  if (!tools->empty() && !listed) {
    return fail("Unknown MCP tool `" + std::string(tool) + "` on server `" + std::string(server_id) + "`.");
  }
  if (!service) return fail("MCP server `" + std::string(server_id) + "` is not connected");
  // The limit starts here, after waiting for `op` and connecting: a 20 s connect still leaves the
  // call its full 45 s.
  return call_tool(*service, tool, arguments, Clock::now() + limits_.call, cancel);
}

// Never takes `op`, which a running call holds throughout. The slot leaves the map first, so a
// request arriving now gets a new one.
void Registry::disconnect(std::string_view server_id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(server_id);
    if (found == slots_.end()) return;
    slot = std::move(found->second);
    slots_.erase(found);
  }
  Session removed;
  {
    std::lock_guard lock(slot->state);
    slot->removed = true;
    slot->connecting.cancel();
    removed = std::move(slot->session);
    slot->session = Session{};
  }
  // Closing ends a call in flight on this session with "Transport closed";
  // nothing here waits for the call itself.
  removed.disconnect();
}

std::vector<SessionSnapshot> Registry::snapshot() const {
  std::vector<std::pair<std::string, std::shared_ptr<Slot>>> slots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, slot] : slots_) slots.emplace_back(id, slot);
  }
  std::vector<SessionSnapshot> out;
  for (const auto& [id, slot] : slots) {
    std::lock_guard lock(slot->state);
    const Session& session = slot->session;
    // A session stored as connected whose client has since closed is shown as failed, with no
    // error text, because none was recorded.
    out.push_back({id, session.usable() ? SessionStatus::Connected
                       : session.status == SessionStatus::Connected ? SessionStatus::Failed
                                                                    : session.status,
                   session.last_error, session.tools ? tool_infos(*session.tools) : std::vector<McpToolInfo>{}});
  }
  return out;
}

SharedRegistry new_shared_registry(RegistryLimits limits) { return std::make_shared<Registry>(limits); }

}  // namespace mcp::session

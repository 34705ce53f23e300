/*
 * Answers the front end's MCP commands by translating their JSON parameters into calls on the
 * session registry, the setup builder and the secret store. The registry and the builder setup are
 * looked up in the application on each call, so the handlers keep no state of their own. Session
 * commands answer from a registry snapshot, turned into JSON for the panel. Builder commands first
 * read their input into a typed request, and a malformed one ends the command before any job
 * starts. VV_TRY carries a failed step's error straight out to the caller.
 */
#include "house_tools/mcp/commands.hpp"

#include <string>

#include "app_shell/command_params.hpp"
#include "house_tools/mcp/execute.hpp"
#include "mcp/records.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/setup/builder.hpp"
#include "mcp/setup/secrets.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::mcp_tool {

using app_shell::CommandContext;
using app_shell::CommandMode;
using platform::Json;
using platform::Result;

namespace {

// {"serverId", "state": "connected" | "failed" | "disconnected", "tools":
// [{"name", "description"}], "error" when the last start-up failed}.
Json session_state_json(const mcp::session::SessionSnapshot& session) {
  // The table is indexed by the numeric value of the status, so its order must follow that enum. A
  // status added there needs a name here too, or the index would run past the end.
  static constexpr std::string_view STATES[] = {"connected", "failed", "disconnected"};
  Json tools = Json::array();
  for (const auto& tool : session.tools) tools.push_back(Json{{"name", tool.name}, {"description", tool.description}});
  Json out{{"serverId", session.server_id},
           {"state", std::string(STATES[static_cast<int>(session.status)])},
           {"tools", std::move(tools)}};
  if (session.last_error) out["error"] = *session.last_error;
  return out;
}

Json session_states(const mcp::session::Registry* registry) {
  Json out = Json::array();
  // Without a registry the panel gets an empty list and no error, unlike connect_server, which
  // fails in that case.
  if (registry == nullptr) return out;
  for (const auto& session : registry->snapshot()) out.push_back(session_state_json(session));
  return out;
}

// Connects the server the panel describes (or keeps its live session) and
// answers with its state; a failed start-up is the command's error.
Result<Json> connect_server(const CommandContext& ctx, const Json& server) {
  const auto registry = ctx.app.get<mcp::session::Registry>();
  if (!registry) return platform::fail(std::string(NO_REGISTRY_TEXT));
  auto record = VV_TRY(mcp::McpServerPayload::read(server));
  // The id is trimmed before use, so " notes " connects as "notes", the same form
  // virelo_mcp_disconnect looks for. An id of blanks is refused before the config is built.
  const std::string id(platform::text::trim(record.id));
  if (id.empty()) return platform::fail("serverId is required.");
  const auto config = VV_TRY(record.to_config());
  VV_TRY(registry->ensure(id, config));
  // The snapshot has to be taken after ensure has succeeded, because the answer's state and tools
  // come from it and not from what ensure returns.
  for (const auto& session : registry->snapshot()) {
    if (session.server_id == id) return session_state_json(session);
  }
  // Reached when the snapshot lists no session under this id, as could happen if it is
  // disconnected right after ensure. The answer then carries the id, with the other members at
  // their defaults.
  mcp::session::SessionSnapshot none;
  none.server_id = id;
  return session_state_json(none);
}

// A managed setup wins over the default one. It is returned by value, so a job works from its own
// copy.
mcp::setup::BuilderSetup builder_setup(const CommandContext& ctx) {
  if (auto managed = ctx.app.get<mcp::setup::BuilderSetup>()) return *managed;
  return mcp::setup::default_builder_setup();
}

// The answer is the result of run_setup_job, so the command holds its pool thread until the job is
// over; start_builder is the variant that does not wait for the end.
Result<platform::OrderedJson> run_builder(const CommandContext& ctx, const Json& input) {
  const auto request = VV_TRY(mcp::setup::McpSetupRunInput::read(input));
  return VV_TRY(mcp::setup::run_setup_job(builder_setup(ctx), request)).to_json();
}

Result<platform::OrderedJson> start_builder(const CommandContext& ctx, const Json& input) {
  const auto request = VV_TRY(mcp::setup::McpSetupRunInput::read(input));
  // The waiter outlives this command; the handle reaches every window from
  // its thread.
  auto settled = [app = ctx.app](const mcp::setup::McpSetupJobSnapshot& snapshot) {
    (void)app.emit(mcp::setup::SETUP_JOB_SETTLED_EVENT, Json::parse(platform::dump_compact(snapshot.to_json())));
  };
  // What goes back here is the snapshot from the start of the job. The outcome arrives later
  // through the settled callback, which captures the application handle by value because ctx is a
  // reference that ends with the command.
  return VV_TRY(mcp::setup::start_setup_job(builder_setup(ctx), request, std::move(settled))).to_json();
}

}  // namespace

platform::Result<void> register_mcp_commands(app_shell::CommandTable& table) {
  app_shell::CommandEntry entries[] = {
      app_shell::make_command(
          "virelo_mcp_disconnect", CommandMode::Task,
          [](const CommandContext& ctx, std::string server_id) -> Result<void> {
            const std::string id(platform::text::trim(server_id));
            // Disconnecting is lenient: a blank id or an absent registry counts as success, since
            // there is no session to end.
            if (id.empty()) return {};
            if (auto registry = ctx.app.get<mcp::session::Registry>()) registry->disconnect(id);
            return {};
          },
          app_shell::required<std::string>("serverId")),
      app_shell::make_command("virelo_mcp_sessions", CommandMode::Task,
                              [](const CommandContext& ctx) -> Result<Json> {
                                // The raw pointer stays valid for the whole call, because the
                                // temporary that owns it lives until the end of the full
                                // expression.
                                return session_states(ctx.app.get<mcp::session::Registry>().get());
                              }),
      app_shell::make_command("virelo_mcp_connect", CommandMode::TaskPool, connect_server,
                              app_shell::required<Json>("server")),
      app_shell::make_command("virelo_mcp_setup_run", CommandMode::TaskPool, run_builder,
                              app_shell::required<Json>("input")),
      app_shell::make_command("virelo_mcp_setup_start", CommandMode::TaskPool, start_builder,
                              app_shell::required<Json>("input")),
      app_shell::make_command("virelo_mcp_setup_job_snapshot", CommandMode::TaskPool,
                              [](const CommandContext&, std::string job_dir) -> Result<platform::OrderedJson> {
                                return VV_TRY(mcp::setup::read_job_snapshot(job_dir)).to_json();
                              },
                              app_shell::required<std::string>("jobDir")),
      app_shell::make_command(
          "virelo_mcp_setup_store_secret", CommandMode::TaskPool,
          [](const CommandContext&, std::string server_id, std::string env_key, std::string value) -> Result<void> {
            // The arguments arrive in the order of the required entries below. All three are
            // strings, so the compiler would not notice if two of them were swapped.
            return mcp::setup::store_secret(server_id, env_key, value);
          },
          app_shell::required<std::string>("serverId"), app_shell::required<std::string>("envKey"),
          app_shell::required<std::string>("value")),
      app_shell::make_command(
          "virelo_mcp_setup_clear_secrets", CommandMode::TaskPool,
          [](const CommandContext&, std::string server_id) -> Result<void> {
            return mcp::setup::clear_secrets_for_server(server_id);
          },
          app_shell::required<std::string>("serverId")),
      app_shell::make_command(
          "virelo_mcp_setup_has_secret", CommandMode::TaskPool,
          [](const CommandContext&, std::string server_id, std::string env_key) -> Result<bool> {
            // The answer is a yes or no, so the panel can show that a key is set without receiving
            // its value.
            return mcp::setup::has_secret(server_id, env_key);
          },
          app_shell::required<std::string>("serverId"), app_shell::required<std::string>("envKey")),
  };
  // Registration stops at the first entry the table refuses and returns that error; entries added
  // before it are not taken back out.
  for (auto& entry : entries) VV_TRY(table.add(std::move(entry)));
  return {};
}

}  // namespace house_tools::mcp_tool

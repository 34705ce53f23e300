#include "desktop_services.hpp"

#include <iostream>

#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "chat_lanes/lane_state.hpp"
#include "code_index/commands/watcher_index.hpp"
#include "desktop/audio.hpp"
#include "gateway/commands/recent_workspaces.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/maker/analytics.hpp"
#include "gateway/maker/install_id.hpp"
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/loop/code_index_map_mint.hpp"
#include "host_chat_turn/resync/code_index_tools.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/tool_cancel/registrar.hpp"
#include "host_chat_turn/tool_round/skills_seat.hpp"
#include "host_chat_turn/tool_round/terminal_rounds.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "job_preparation.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/research/web/web_research.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "mcp/configured_servers.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/setup/builder.hpp"
#include "peer/controller.hpp"
#include "platform/runtime/spawn.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "tavrin_host/designer/start.hpp"
#include "tavrin_host/lite/takeover_stop.hpp"
#include "tavrin_host/runner/host_services.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "tavrin_host/workspace_tools/workspace_tools.hpp"
#include "terminal/windows/window_cores.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/turn_upsert.hpp"
#include "workspace_files/roots/data_roots.hpp"
#include "workspace_windows/lifecycle/recent_workspaces.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace app {

namespace {

// The web research of a job's preparation: the same pipeline as the
// research_web tool, over every domain; its side call's usage stays with the
// call (the job's rollup counts the orchestrator's own wakes).
platform::Result<std::string> prep_web_research(const std::vector<std::string>& queries,
                                                const house_tools::research::ResearchLlm& llm,
                                                const platform::runtime::CancellationToken& work) {
  house_tools::side_calls::SideCallLedger ledger;
  return house_tools::research::web::run_web_research(queries, {}, {}, llm, work, ledger);
}

// What a remote client lists of the start screen's recent workspaces.
class RecentWorkspacesFile final : public gateway::commands::RecentWorkspacesSource {
 public:
  platform::Result<platform::Json> read_recents() const override {
    auto list = workspace_windows::lifecycle::read_existing_recent_workspaces();
    if (!list) return platform::fail(list.error());
    platform::Json recents = platform::Json::array();
    for (const auto& entry : *list) {
      recents.push_back(platform::Json{{"name", entry.name}, {"path", entry.path}, {"openedAt", entry.opened_at}});
    }
    return recents;
  }
};

}  // namespace

platform::Result<std::filesystem::path> BrainStoreDataFolders::data_dir_for_root(
    const std::filesystem::path& root) const {
  return workspace_brain::workspace_brain_data_dir_for_root(root);
}

void LaneBindingsSlot::attach(std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes) {
  std::lock_guard lock(mutex_);
  lanes_ = std::move(lanes);
}

std::shared_ptr<const workspace_files::paths::LaneBindingLookup> LaneBindingsSlot::current() const {
  std::lock_guard lock(mutex_);
  return lanes_;
}

std::optional<workspace_files::paths::ChatBinding> LaneBindingsSlot::binding(std::string_view chat_id) const {
  auto lanes = current();
  return lanes ? lanes->binding(chat_id) : std::nullopt;
}

std::optional<std::string> LaneBindingsSlot::desk_chat_id(std::string_view window_label) const {
  auto lanes = current();
  return lanes ? lanes->desk_chat_id(window_label) : std::nullopt;
}

std::shared_ptr<LaneBindingsSlot> lane_bindings_slot() {
  static const auto SLOT = std::make_shared<LaneBindingsSlot>();
  return SLOT;
}

void attach_code_index_services(app_shell::ManagedState& state,
                                std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes) {
  lane_bindings_slot()->attach(std::move(lanes));
  workspace_files::watcher::WindowWatcherServices watchers;
  watchers.services.code_index = std::make_shared<code_index::commands::WatcherCodeIndex>();
  state.manage(std::make_shared<workspace_files::watcher::WindowWatcherServices>(std::move(watchers)));
  // The CURRENT VERSIONS resync reads through the code index's executor too
  // (the tool rounds reach it through the dispatcher's routes).
  state.manage<host_chat_turn::resync::WorkspaceToolRunner>(std::make_shared<host_chat_turn::resync::CodeIndexResyncTools>());
  state.manage<host_chat_turn::loop::WorkspaceMapMint>(std::make_shared<host_chat_turn::loop::CodeIndexWorkspaceMapMint>());
  // The turn's CURRENT VERSIONS deposit: resync, wire cap, seating and the
  // message each wake carries all go through the one implementation.
  state.manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
      std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
}

void attach_dispatch_routes(app_shell::ManagedState& state) {
  // The agent browser keeps its profile and screenshots under the program's
  // data folder; old screenshots are swept while the program runs.
  if (auto data = workspace_files::roots::virelo_app_data_root()) {
    browser::launch::set_agent_data_dir(*data);
    static std::once_flag janitor;
    std::call_once(janitor, [] { browser::spawn_browser_capture_janitor(); });
  }
  house_tools::mutations::MutationServices mutations;
  mutations.lanes = lane_bindings_slot();
  mutations.brain = std::make_shared<BrainStoreDataFolders>();
  mutations.code_index = std::make_shared<code_index::commands::WatcherCodeIndex>();
  auto routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace,
       .mutations = std::move(mutations),
       .register_tool_cancel = host_chat_turn::tool_cancel::live_tool_cancel_registrar()});
  state.manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(std::move(routes)));
  // What a tool round writes back into the model's wire for each family.
  state.manage<house_tools::receipts::ReceiptFamilies>(std::make_shared<house_tools::routes::LiveReceiptFamilies>());
  // Failed terminal attempts leave the wire once a command has worked.
  state.manage<host_chat_turn::tool_round::TerminalRounds>(
      std::make_shared<host_chat_turn::tool_round::AgentTerminalRounds>());
  // Loaded skills stay on their seat for the rest of the turn.
  state.manage<host_chat_turn::tool_round::SkillsSeat>(
      std::make_shared<host_chat_turn::tool_round::LoadedSkillsSeat>());
}

std::shared_ptr<chat_lanes::ChatLaneHost> manage_desktop_state(app_shell::ManagedState& state,
                                                               std::shared_ptr<desktop::FolderChooser> folder_chooser) {
  auto lane_host = chat_lanes::manage_chat_lane_state(state);
  attach_code_index_services(state, lane_host->supervisor());
  host_chat_turn::manage_house_tool_seating(state);
  host_chat_turn::manage_provider_seat(state);
  state.manage(std::make_shared<desktop::NativeAudioRegistry>());
  state.manage<desktop::FolderChooser>(std::move(folder_chooser));
  // The MCP registry: one session per configured server for every chat and
  // job; the turn's server list is read into its records.
  state.manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  state.manage<host_chat_turn::turn_context::McpServerReader>(
      std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
  // The servers the person configured, for turns asked for from outside.
  state.manage(std::make_shared<mcp::ConfiguredServers>());
  // Where the API-to-MCP builder package is looked for, fixed at start-up.
  state.manage(std::make_shared<mcp::setup::BuilderSetup>(mcp::setup::default_builder_setup()));
  // The Tavrin host joins before the bus: the job registry, and the coding
  // backend's services (the chat turn loop for coding turns, the
  // orchestrator's workspace tools) with the seats, skills and backend that
  // its jobs run with.
  tavrin_host::backend::manage_host_backend_services(
      state, {.loop = host_chat_turn::loop::LoopServices{},
              .workspace_tool = &tavrin_host::workspace_tools::run_tavrin_workspace_tool,
              .web_research = &prep_web_research});
  // A fresh job runs the preparation stage before its first wake.
  tavrin_host::TavrinHostServices job_services = tavrin_host::program_services();
  job_services.make_recon_hook = job_preparation_hook();
  tavrin_host::manage_tavrin_host(state, std::move(job_services));
  // A turn an earlier run was in the middle of when it was killed still
  // reads "running": the first open of its history file closes it, saying
  // the program stopped, before anything reads the file (workspace_brain's
  // opener), so the start itself has nothing to sweep.
  // "@designer <brief>" in a chat starts the Designer's design fight.
  tavrin_host::designer::manage_designer_takeover(state);
  // Stop in a Lite takeover's chat while no turn of it runs there pauses it.
  tavrin_host::lite::manage_lite_takeover_stop(state);
  // A cancelled job that the peer server started is reported to its
  // listeners, once the server (started after this) holds its controller.
  state.manage(std::make_shared<tavrin_host::commands::PeerJobCancelled>(tavrin_host::commands::PeerJobCancelled{
      [](const app_shell::AppHandle& app, const std::string& job_id, const std::optional<std::string>& thread_id) {
        auto peer = app.get<peer::PeerController>();
        if (!peer) return;
        peer->publish_job_cancelled(job_id, thread_id ? std::optional<std::string_view>(*thread_id) : std::nullopt);
      }}));
  // Every Lite takeover's end, pause and resume also goes to the peer
  // server's event stream, where a terminal's `handle` waits for its handback.
  state.manage(std::make_shared<tavrin_host::LiteFinishedListener>(tavrin_host::LiteFinishedListener{
      [](const app_shell::AppHandle& app, const platform::OrderedJson& payload) {
        if (auto peer = app.get<peer::PeerController>()) {
          peer->publish_tavrin_lite(platform::Json::parse(payload.dump(-1, ' ', false, platform::Json::error_handler_t::replace)));
        }
      }}));
  host_chat_turn::manage_turn_bus(state);
  // Remote control: off until the front end enables it; the turn bus mirrors
  // host-turn events to it and the provider seat reads its session settings.
  gateway::manage_gateway_state(state);
  state.manage<gateway::commands::RecentWorkspacesSource>(std::make_shared<RecentWorkspacesFile>());
  // The start command's turns run the wake loop, with the dispatcher's routes
  // attached below; the model is offered only the tools that have a route.
  state.manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(host_chat_turn::loop::LoopServices{}));
  state.manage<workspace_windows::desk::DeskTurnBus>(
      std::make_shared<TurnBusDeskLink>(state.get<turn_bus::HostTurnDispatch>()));
  // Each window's terminal core lives in its registry entry; this adds the
  // wrapper sessions' core and the login PATH warm-up.
  terminal::windows::manage_terminal_state(state);
  // The turn loop runs a wake's tool calls through these routes.
  attach_dispatch_routes(state);
  // The install id is settled once at start-up; without it the program
  // still starts and the maker's calls go without it.
  if (auto id = gateway::maker::ensure_desktop_install_id(); !id) {
    std::cerr << "[desktop-install] " << id.error() << "\n";
  }
  // Each human turn tells the maker's services (usage event, referral) as
  // the person's settings allow.
  state.manage<host_chat_turn::turn_request::MakerReports>(std::make_shared<gateway::maker::MakerServiceReports>());
  return lane_host;
}

}  // namespace app

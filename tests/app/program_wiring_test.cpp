// The program's own wiring, as app/ builds it: the application state that
// the running program holds, against what the turn loop reads from it and
// against the tools that the model is offered. A piece that only a test
// installs does not count.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include "program_exit.hpp"
#include "app_shell/managed_state.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "command_registrations.hpp"
#include "desktop_services.hpp"
#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/house_tool_seating/house_tool_seating.hpp"
#include "host_chat_turn/loop/workspace_map.hpp"
#include "host_chat_turn/resync/workspace_tool_runner.hpp"
#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "host_chat_turn/turn_request/turn_seams.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/receipts/families.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "mcp/configured_servers.hpp"
#include "workspace_brain/file_locations.hpp"
#include "mcp/session/registry.hpp"
#include "mcp/setup/builder.hpp"
#include "fake_model_replies.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/backend/job_registry_link.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "peer/controller.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "tavrin_host/runner/host_services.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

using app_tests::NoFolderChooser;

// The program's state around a recording shell, built by the function the
// program itself runs.
struct ProgramState {
  support::TempHome home{"program-wiring"};
  support::RecordingApp app;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;

  ProgramState() : app(support::RecordingApp::start(*app::build_command_table())) {
    lanes = app::manage_desktop_state(*app.state, std::make_shared<NoFolderChooser>());
    lanes->attach_app(app.handle());
  }
  ~ProgramState() { (void)app::shut_down_program(app.handle(), {.refuse_later_tasks = false}); }

  template <class T>
  bool holds() const {
    return app.state->get<T>() != nullptr;
  }
};

// Every interface that the turn loop and the tool dispatcher read from the
// application state, by the name they use for it.
using Installed = std::function<bool(const ProgramState&)>;
const std::map<std::string, Installed>& interfaces() {
  namespace hct = host_chat_turn;
  static const std::map<std::string, Installed> table = {
      {"BuilderSetup", [](const ProgramState& p) { return p.holds<mcp::setup::BuilderSetup>(); }},
      {"ChatLaneHost", [](const ProgramState& p) { return p.holds<chat_lanes::ChatLaneHost>(); }},
      {"ChatTurnRunner", [](const ProgramState& p) { return p.holds<hct::turn_request::ChatTurnRunner>(); }},
      {"ConfiguredServers", [](const ProgramState& p) { return p.holds<mcp::ConfiguredServers>(); }},
      {"CurrentVersionsDeposits",
       [](const ProgramState& p) { return p.holds<hct::current_versions::CurrentVersionsDeposits>(); }},
      {"DesignerTakeover", [](const ProgramState& p) { return p.holds<hct::turn_request::DesignerTakeover>(); }},
      // Only tests put a shorter pause between the Designer's model
      // attempts; without it the production pause holds.
      {"DesignerTuning", [](const ProgramState&) { return true; }},
      {"DispatchRoutes", [](const ProgramState& p) { return p.holds<house_tools::dispatch::DispatchRoutes>(); }},
      {"HostTurnDispatch", [](const ProgramState& p) { return p.holds<turn_bus::HostTurnDispatch>(); }},
      {"HouseToolSeatingHost",
       [](const ProgramState& p) { return p.holds<hct::house_tool_seating::HouseToolSeatingHost>(); }},
      {"MakerReports", [](const ProgramState& p) { return p.holds<hct::turn_request::MakerReports>(); }},
      {"McpServerReader", [](const ProgramState& p) { return p.holds<hct::turn_context::McpServerReader>(); }},
      {"Registry", [](const ProgramState& p) { return p.holds<mcp::session::Registry>(); }},
      {"ReceiptFamilies", [](const ProgramState& p) { return p.holds<house_tools::receipts::ReceiptFamilies>(); }},
      {"SkillsSeat", [](const ProgramState& p) { return p.holds<hct::tool_round::SkillsSeat>(); }},
      {"TakeoverStop", [](const ProgramState& p) { return p.holds<hct::turn_request::TakeoverStop>(); }},
      {"TerminalRounds", [](const ProgramState& p) { return p.holds<hct::tool_round::TerminalRounds>(); }},
      {"WorkspaceMapMint", [](const ProgramState& p) { return p.holds<hct::loop::WorkspaceMapMint>(); }},
      {"WorkspaceToolRunner", [](const ProgramState& p) { return p.holds<hct::resync::WorkspaceToolRunner>(); }},
      {"TavrinHostController", [](const ProgramState& p) { return p.holds<tavrin_host::TavrinHostController>(); }},
      {"PeerJobCancelled",
       [](const ProgramState& p) {
         auto hook = p.app.state->get<tavrin_host::commands::PeerJobCancelled>();
         return hook && hook->publish;
       }},
      {"JobRegistryLink", [](const ProgramState& p) { return p.holds<tavrin_host::backend::JobRegistryLink>(); }},
      {"LiteFinishedListener",
       [](const ProgramState& p) {
         auto hook = p.app.state->get<tavrin_host::LiteFinishedListener>();
         return hook && hook->notify;
       }},
      // Only tests shorten a takeover's waits; the program runs with the
      // defaults the loop falls back to.
      {"LiteTuning", [](const ProgramState&) { return true; }},
      // Likewise a busy chat's grace: the program waits BUSY_CHAT_GRACE.
      {"BusyChatGrace", [](const ProgramState&) { return true; }},
      {"ChatFolderLookup", [](const ProgramState& p) { return p.holds<workspace_brain::ChatFolderLookup>(); }},
      {"HostBackendServices",
       [](const ProgramState& p) {
         auto services = p.app.state->get<tavrin_host::backend::HostBackendServices>();
         return services && services->workspace_tool;
       }},
      // Every service a job runs with is bound; the recon hook is the
      // preparation stage's and may stay unset.
      {"TavrinHostServices",
       [](const ProgramState& p) {
         auto services = p.app.state->get<tavrin_host::TavrinHostServices>();
         return services && services->seat_coding_chats && services->attach_extra_folders &&
                services->resolve_skill_paths && services->make_backend;
       }},
  };
  return table;
}

// Interfaces whose implementation belongs to a subsystem still to come, with
// what it waits for. Until then the loop runs as if that subsystem had
// nothing to say.
const std::map<std::string, std::string> WAITING_INTERFACES = {};

// The house tools whose family has a route in the program today; the list
// grows as each route lands.
const std::set<std::string> ROUTED_TOOLS = {
    "workspace_read_files", "workspace_query", "terminal_run", "terminal_send", "terminal_stop",
    "files_create_new", "files_make_edits", "files_prepend_or_append_to_exact_match_text", "mcp_call",
    "user_ask_question", "user_snippets_stash", "user_snippets_search", "skill_use", "user_explain_with_whiteboard",
    "research_codebase", "research_web", "quorvex_analyze",
    "browser_inspect_page", "browser_interact", "browser_view", "browser_nav", "browser_webmcp",
};

fs::path source_root() { return fs::path(VV_TEST_SOURCE_DIR).parent_path().parent_path() / "src"; }

// The names T of every `get<T>` on the application state in a folder of
// src/ (the last component of a qualified name; values such as get<bool>
// on JSON start with a lower-case letter or a digit and are left out).
std::set<std::string> state_reads_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::size_t at = source.find("get<"); at != std::string::npos; at = source.find("get<", at + 4)) {
      const std::size_t close = source.find('>', at);
      if (close == std::string::npos) break;
      std::string name = source.substr(at + 4, close - at - 4);
      if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
      if (!name.empty() && std::isupper(static_cast<unsigned char>(name[0])) != 0 &&
          name.find_first_of(" ,<(") == std::string::npos) {
        names.insert(name);
      }
    }
  }
  return names;
}

TEST(ProgramWiring, EveryInterfaceTheTurnLoopReadsIsKnownHere) {
  for (const char* folder : {"host_chat_turn", "house_tools", "tavrin_host"}) {
    for (const auto& name : state_reads_in(source_root() / folder)) {
      EXPECT_TRUE(interfaces().contains(name))
          << "src/" << folder << " reads " << name << " from the application state; add it to this test";
    }
  }
}

TEST(ProgramWiring, EveryInterfaceTheTurnLoopReadsIsInstalled) {
  ProgramState program;
  for (const auto& [name, installed] : interfaces()) {
    if (WAITING_INTERFACES.contains(name)) {
      // Once it lands it must leave the waiting list.
      EXPECT_FALSE(installed(program)) << name << " is installed now; take it off the waiting list";
      continue;
    }
    EXPECT_TRUE(installed(program)) << name << " has no implementation in the program's state";
  }
}

TEST(ProgramWiring, TheProgramsRoutesAreTheRoutedFamilies) {
  ProgramState program;
  auto routes = program.app.state->get<house_tools::dispatch::DispatchRoutes>();
  ASSERT_TRUE(routes) << "the program binds no tool routes";
  for (const auto& row : house_tools::wire::catalogue()) {
    const std::string name(row.name);
    EXPECT_EQ(routes->routes(name), ROUTED_TOOLS.contains(name)) << name;
  }
}

// A default turn in the program: every tool the model is offered has a route.
TEST(ProgramWiringIntegration, ADefaultTurnOffersOnlyRoutedTools) {
  ProgramState program;
  support::FakeModelServer server;
  server.push(support::FakeModelServer::Reply::sse(
      {support::chunk_event(support::content_delta("Hello.")), support::chunk_event(Json::object(), "stop")}));
  const fs::path root = program.home.root() / "workspace";
  fs::create_directories(root);
  const Json llm{{"provider", "openai_compatible"}, {"model", "test/model"}, {"apiKey", "sk-test"},
                 {"endpoint", server.endpoint()}};
  const Json request{{"threadId", "thread-0123456789abcdef0123456789abcdef"},
                     {"text", "Look around"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"llm", llm}};
  ASSERT_TRUE(program.app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}}));

  std::optional<support::FakeModelServer::Request> wake;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!wake && std::chrono::steady_clock::now() < deadline) {
    for (auto& seen : server.requests()) {
      if (seen.streamed() && seen.body.value("messages", Json::array()).size() > 1) wake = seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(wake) << "the turn sent no wake";
  std::set<std::string> offered;
  for (const Json& tool : wake->body.value("tools", Json::array())) offered.insert(tool["function"].value("name", ""));
  EXPECT_FALSE(offered.empty());
  for (const auto& name : offered) EXPECT_TRUE(ROUTED_TOOLS.contains(name)) << name << " is offered without a route";
  EXPECT_TRUE(offered.contains("workspace_query"));

  // The turn ends before the state goes.
  const auto sealed_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto bus = program.app.state->get<turn_bus::HostTurnDispatch>();
  while (bus->window_for_chat("thread-0123456789abcdef0123456789abcdef") &&
         std::chrono::steady_clock::now() < sealed_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Cancelling a job that the peer server started reaches the peer server's
// listeners through the program's own binding; other jobs do not.
TEST(ProgramWiring, ACancelledPeerJobIsReportedToThePeerServer) {
  ProgramState p;
  auto peer = std::make_shared<peer::PeerController>();
  if (!p.app.state->manage(peer)) peer = p.app.state->get<peer::PeerController>();
  auto jobs = p.app.state->get<tavrin_host::TavrinHostController>();
  ASSERT_TRUE(jobs);
  jobs->upsert_running(p.app.handle(), "peer-job", "o", "/p", "main", "gravelin_peer", "full");
  jobs->upsert_running(p.app.handle(), "desk-job", "o", "/p", "main", "virelo_host", "full");
  auto cancelled = p.app.shell->invoke("main", "virelo_tavrin_cancel");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, 2);
  const auto reported = peer->cancellation_events();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].dump().find("peer-job"), std::string::npos) << reported[0].dump();
}

}  // namespace

// A whole chat turn whose model calls an MCP tool that answers with a 20 MB
// PNG (27 MB of base64), once or twice in one round, in a process of its own
// with the allocator set as the program sets it at start-up: the turn completes,
// its peak memory stays a bounded multiple of the answers, and once its last
// store has ended the process no longer holds the turn's copies of them.
// The MCP server is the node fixture, the model a scripted stream on
// 127.0.0.1, and the routes, receipt families, server reader and registry
// the ones the program binds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "host_chat_turn/turn_context/mcp_server_reader.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "mcp/session/registry.hpp"
#include "platform/process/launch.hpp"
#include "platform/text/base64.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace mcp_image_turn_memory {

using platform::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t MIB = 1024 * 1024;

// A window that keeps no event (a recorded 27 MB card would be counted as the
// turn's), only the seal's status.
class SealWatchingShell : public support::RecordingWindowShell {
 public:
  explicit SealWatchingShell(const std::string& image) : image_(image) {}

  platform::Result<void> emit(std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }
  platform::Result<void> emit_to(std::string_view, std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }

  std::atomic<bool> sealed{false};
  std::atomic<bool> card_has_image{false};
  std::string seal_status;  // written before `sealed`
  std::atomic<int> seals{0};
  std::atomic<int> completed{0};
  std::atomic<bool> watch_cards{true};

 private:
  const std::string& image_;
  void note(std::string_view event, const Json& payload) {
    if (watch_cards && !card_has_image && payload.dump().find(image_) != std::string::npos) card_has_image = true;
    if (event == turn_bus::NOTIFY_EVENT && payload.value("action", "") == "seal_host_turn") {
      if (!sealed) {
        seal_status = payload.value("body", Json::object()).value("status", "");
        sealed = true;
      }
      if (payload.value("body", Json::object()).value("status", "") == "turn_complete") ++completed;
      ++seals;
    }
  }
};

std::string sse(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string node_program() {
  const char* path = std::getenv("PATH");
  auto found = platform::process::detail::find_program("node", path ? std::optional<std::string>(path) : std::nullopt,
                                                       std::nullopt);
  return found ? *found : std::string();
}

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs in the child: `calls` calls of the fixture's screenshot tool in the
// first round, then an answer. Reports "<status> <card> <images whole in the
// next request> <resident rise once the turn's last store has ended>".
std::string run_turn(const std::string& node, int calls, const std::filesystem::path& png,
                     const std::string& base64) {
  const std::size_t resident_at_start = resident_bytes();
  std::atomic<int> streamed{0};
  std::atomic<int> whole_in_request{0};
  support::LoopbackHttpServer server([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      out.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"Shots"}}]})",
                  {{"Content-Type", "application/json"}});
      return;
    }
    out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    if (streamed++ > 0) {
      std::size_t found = 0;
      for (std::size_t at = request.body.find(base64); at != std::string::npos;
           at = request.body.find(base64, at + base64.size())) {
        ++found;
      }
      whole_in_request = static_cast<int>(found);
      out.write(sse({{"choices", {{{"delta", {{"content", "done"}}}}}}}) +
                sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n");
      return out.finish();
    }
    Json tool_calls = Json::array();
    for (int i = 0; i < calls; ++i) {
      const Json arguments{{"server", "fx"},
                           {"tool", "shot"},
                           {"arguments", {{"text", "Screenshot " + std::to_string(i)}, {"path", png.string()}}}};
      tool_calls.push_back({{"index", i},
                            {"id", "call_" + std::to_string(i)},
                            {"type", "function"},
                            {"function", {{"name", "mcp_call"}, {"arguments", arguments.dump()}}}});
    }
    out.write(sse({{"choices", {{{"delta", {{"tool_calls", tool_calls}}}}}}}) +
              sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}) + "data: [DONE]\n\n");
    out.finish();
  });

  support::TempHome home("mcp-image-turn-memory");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto shell = std::make_shared<SealWatchingShell>(base64);
  support::RecordingApp app(shell, std::make_shared<app_shell::ManagedState>());
  app_shell::register_managed_state(*app.state);
  app.shell->set_hooks(app_shell::make_shell_hooks(app.shell, app.state,
                                                   std::make_shared<const app_shell::Router>(std::move(table))));
  auto ready = app_shell::run_on_main(*app.shell, [&]() -> platform::Result<void> {
    if (auto created = app.shell->create_window(app_shell::main_window_spec()); !created) return created;
    return app_shell::run_setup_step(app.handle());
  });
  if (!ready || !*ready) return "error the app did not start";
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  app.state->manage(std::make_shared<turn_bus::HostTurnDispatch>());
  app.state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  app.state->manage<host_chat_turn::turn_context::McpServerReader>(
      std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  const std::string script =
      (std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs").string();
  const Json servers = Json::array({{{"id", "fx"}, {"name", "Fixture"}, {"command", node}, {"args", {script, "plain"}}}});
  const std::string thread = "thread-00000000000000000000000000000001";
  const Json request{{"threadId", thread},
                     {"text", "Take the shots"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"wakeToolPrefs", {{"mcpServers", servers}}},
                     {"llm", Json{{"provider", "openai_compatible"},
                                  {"model", "test/model"},
                                  {"apiKey", "k"},
                                  {"endpoint", server.url("") + "/v1"}}}};
  auto begun = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
  if (!begun) return "error " + begun.error();
  const auto deadline = SteadyClock::now() + std::chrono::minutes(3);
  while (!shell->sealed && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!shell->sealed) return "error the turn never sealed";
  if (!lanes->wait_for_stored_turns(thread, platform::runtime::CancellationToken(), chat_lanes::registry::EVERY_TURN,
                                    std::chrono::minutes(1))) {
    return "error the turn's last store never ended";
  }
  return shell->seal_status + " " + (shell->card_has_image ? "card" : "no-card") + " " +
         std::to_string(whole_in_request.load()) + " " +
         std::to_string(std::max(resident_bytes(), resident_at_start) - resident_at_start);
}

// Runs in the child: `turns` turns one after the other, each calling the
// fixture's screenshot tool once and then answering, all in one chat or
// each in a chat of its own. Reports "<turns complete> <next requests that
// carried their image whole> <resident size after 10 turns> <after all>",
// each size read once the turn's last store has ended.
std::string run_image_turns(const std::string& node, int turns, bool one_chat, const std::filesystem::path& png,
                            const std::string& base64) {
  std::atomic<int> whole_in_request{0};
  support::LoopbackHttpServer server([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      out.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"Shots"}}]})",
                  {{"Content-Type", "application/json"}});
      return;
    }
    out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    // The request after the call carries the tool's answer; the turn's
    // first does not (earlier turns are recalled without their tool calls).
    if (request.body.find("\"role\":\"tool\"") != std::string::npos) {
      if (request.body.find(base64) != std::string::npos) ++whole_in_request;
      out.write(sse({{"choices", {{{"delta", {{"content", "done"}}}}}}}) +
                sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n");
      return out.finish();
    }
    const Json arguments{{"server", "fx"},
                         {"tool", "shot"},
                         {"arguments", {{"text", "Screenshot"}, {"path", png.string()}}}};
    const Json tool_calls = Json::array({{{"index", 0},
                                          {"id", "call_0"},
                                          {"type", "function"},
                                          {"function", {{"name", "mcp_call"}, {"arguments", arguments.dump()}}}}});
    out.write(sse({{"choices", {{{"delta", {{"tool_calls", tool_calls}}}}}}}) +
              sse({{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}) + "data: [DONE]\n\n");
    out.finish();
  });
  server.keep_no_log();

  support::TempHome home("mcp-image-turns-memory");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto shell = std::make_shared<SealWatchingShell>(base64);
  shell->watch_cards = false;
  support::RecordingApp app(shell, std::make_shared<app_shell::ManagedState>());
  app_shell::register_managed_state(*app.state);
  app.shell->set_hooks(app_shell::make_shell_hooks(app.shell, app.state,
                                                   std::make_shared<const app_shell::Router>(std::move(table))));
  auto ready = app_shell::run_on_main(*app.shell, [&]() -> platform::Result<void> {
    if (auto created = app.shell->create_window(app_shell::main_window_spec()); !created) return created;
    return app_shell::run_setup_step(app.handle());
  });
  if (!ready || !*ready) return "error the app did not start";
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  app.state->manage(std::make_shared<turn_bus::HostTurnDispatch>());
  app.state->manage<mcp::session::Registry>(mcp::session::new_shared_registry());
  app.state->manage<host_chat_turn::turn_context::McpServerReader>(
      std::make_shared<host_chat_turn::turn_context::McpPayloadReader>());
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::routes::live_dispatch_routes(
      {.mint_side_call_trace = &host_chat_turn::side_calls::mint_structured_side_call_trace});
  services.families = std::make_shared<house_tools::routes::LiveReceiptFamilies>();
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  const std::string script =
      (std::filesystem::path(VV_TEST_SOURCE_DIR).parent_path() / "mcp" / "fixtures" / "fixture_server.mjs").string();
  const Json servers = Json::array({{{"id", "fx"}, {"name", "Fixture"}, {"command", node}, {"args", {script, "plain"}}}});
  std::size_t after_ten = 0;
  for (int turn = 0; turn < turns; ++turn) {
    char thread[64];
    std::snprintf(thread, sizeof thread, "thread-%032d", one_chat ? 1 : turn + 1);
    const Json request{{"threadId", thread},
                       {"text", "Take the shot " + std::to_string(turn)},
                       {"mode", "human"},
                       {"workspaceRoot", root.string()},
                       {"wakeToolPrefs", {{"mcpServers", servers}}},
                       {"llm", Json{{"provider", "openai_compatible"},
                                    {"model", "test/model"},
                                    {"apiKey", "k"},
                                    {"endpoint", server.url("") + "/v1"}}}};
    const int seals = shell->seals.load();
    auto begun = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
    if (!begun) return "error " + begun.error();
    const auto deadline = SteadyClock::now() + std::chrono::minutes(1);
    while (shell->seals.load() == seals && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (shell->seals.load() == seals) return "error turn " + std::to_string(turn) + " never sealed";
    if (!lanes->wait_for_stored_turns(thread, platform::runtime::CancellationToken(), chat_lanes::registry::EVERY_TURN,
                                      std::chrono::minutes(1))) {
      return "error the last store of turn " + std::to_string(turn) + " never ended";
    }
    if (turn + 1 == 10) after_ten = resident_bytes();
  }
  return std::to_string(shell->completed.load()) + " " + std::to_string(whole_in_request.load()) + " " +
         std::to_string(after_ten) + " " + std::to_string(resident_bytes());
}

// The turn runs in a process started afresh from this test program, not in
// a forked copy of the suite: a copy would inherit the blocking pool of the
// tests run before, without its worker threads, and the turn's stores wait
// on that pool. The test below is that process's work, and is skipped when
// it is not one.
constexpr const char* CHILD_ENV = "VV_MCP_IMAGE_TURN_CHILD";  // "<calls> <png path>"
constexpr std::string_view CHILD_LINE = "[ turn ] ";

std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

TEST(TurnLoopMcpMemoryChild, OneImageTurnInAProcessOfItsOwn) {
  const char* spec = std::getenv(CHILD_ENV);
  if (spec == nullptr) GTEST_SKIP() << "the work of the image-turn memory test, run by it in a process of its own";
  // As app/run.cpp sets it before anything allocates.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  std::istringstream fields(spec);
  int calls = 0;
  std::string png;
  fields >> calls >> png;
  std::string base64;
  {
    std::ifstream file(png, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    base64 = platform::text::base64_encode(image);
  }
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const std::size_t start = status_bytes("VmRSS:");
  const auto began = SteadyClock::now();
  const std::string report = run_turn(node_program(), calls, png, base64);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began).count();
  const std::size_t peak = status_bytes("VmHWM:");
  std::printf("\n%s%zu %lld %s\n", std::string(CHILD_LINE).c_str(), peak > start ? peak - start : 0,
              static_cast<long long>(took), report.c_str());
  std::fflush(stdout);
}

constexpr const char* TURNS_CHILD_ENV = "VV_MCP_IMAGE_TURNS_CHILD";  // "<turns> <one|many> <png path>"

TEST(TurnLoopMcpMemoryChild, ImageTurnsInAProcessOfTheirOwn) {
  const char* spec = std::getenv(TURNS_CHILD_ENV);
  if (spec == nullptr) GTEST_SKIP() << "the work of the image-chats memory test, run by it in a process of its own";
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  std::istringstream fields(spec);
  int turns = 0;
  std::string chats, png;
  fields >> turns >> chats >> png;
  std::string base64;
  {
    std::ifstream file(png, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    base64 = platform::text::base64_encode(image);
  }
  const std::string report = run_image_turns(node_program(), turns, chats == "one", png, base64);
  std::printf("\n%s0 0 %s\n", std::string(CHILD_LINE).c_str(), report.c_str());
  std::fflush(stdout);
}

// The child's line "<peak growth> <ms> <report>", or nothing when it did not
// report within `limit` (it is killed then).
std::optional<std::string> run_in_fresh_process(const std::string& spec, std::chrono::milliseconds limit,
                                                const char* child_env = CHILD_ENV) {
  // Everything the child needs is made before the fork: it only execs.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(std::string(child_env) + "=")) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(child_env) + "=" + spec);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=TurnLoopMcpMemoryChild.*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  bool closed = false;
  const auto deadline = SteadyClock::now() + limit;
  while (!closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd fd{fds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!closed) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::size_t at = text.find(CHILD_LINE);
  if (!closed || at == std::string::npos) return std::nullopt;
  const std::size_t from = at + CHILD_LINE.size();
  return text.substr(from, text.find('\n', from) - from);
}

struct Case {
  const char* name;
  int calls;
  // Bounds on the rise above the child's start, as multiples of the
  // answers' base64: the peak, and what is still resident after the turn.
  double peak_copies;
  double resident_copies;
};

TEST(TurnLoopMcpMemoryIntegration, AnImageAnswerCostsABoundedMultipleOfItselfAndGoesBackAfterTheTurn) {
  if (node_program().empty()) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
  support::TempDir folder("mcp-image-turn-memory-png");
  const std::filesystem::path png = folder.path() / "shot.png";
  std::size_t base64_size = 0;
  {
    std::string bytes(20 * 1000 * 1000, '\0');
    std::mt19937_64 random(20);
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    std::ofstream(png, std::ios::binary) << bytes;
    base64_size = (bytes.size() + 2) / 3 * 4;
  }

  const Case cases[] = {
      {"one 20 MB image", 1, 15.0, 6.5},
      {"two 20 MB images in one round", 2, 13.0, 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> line =
        run_in_fresh_process(std::to_string(c.calls) + " " + png.string(), std::chrono::minutes(4));
    ASSERT_TRUE(line) << "the turn did not finish in its process";
    std::istringstream fields(*line);
    std::size_t growth = 0;
    long long took = 0;
    std::string status, card;
    int whole = 0;
    std::size_t resident = 0;
    fields >> growth >> took >> status >> card >> whole >> resident;
    std::printf("[ figures ] %s: peak +%zu MiB, resident %zu MiB after the turn, in %lld ms; %s\n", c.name,
                growth / MIB, resident / MIB, took, line->c_str());
    ASSERT_EQ(status, "turn_complete") << *line;
    EXPECT_EQ(card, "card") << "the window's card carries the image";
    EXPECT_EQ(whole, c.calls) << "the next request carries each image whole";
    if (!support::MEMORY_FIGURES_HOLD) continue;
    const double answers = static_cast<double>(c.calls) * static_cast<double>(base64_size);
    EXPECT_LT(static_cast<double>(growth), c.peak_copies * answers);
    EXPECT_LT(static_cast<double>(resident), c.resident_copies * answers);
  }
}

// Turns whose MCP answer is a 2 MB screenshot, 60 of them in one chat or
// each in a chat of its own: once a chat's turn has ended the process keeps
// a bounded amount for it, so the 50 turns after the tenth leave it within
// 50 MiB of where it stood after the tenth (each turn's image is 2.7 MB of
// base64), and each turn's next request still carries its image whole.
TEST(TurnLoopMcpMemoryIntegration, WhatChatsKeepOfTheirImagesIsBounded) {
  if (node_program().empty()) GTEST_SKIP() << "node is not installed: the MCP server tests need it";
  support::TempDir folder("mcp-image-turns-memory-png");
  const std::filesystem::path png = folder.path() / "shot.png";
  {
    std::string bytes(2 * 1000 * 1000, '\0');
    std::mt19937_64 random(2);
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    std::ofstream(png, std::ios::binary) << bytes;
  }
  constexpr int TURNS = 60;
  for (const char* chats : {"one", "many"}) {
    SCOPED_TRACE(std::string("chats: ") + chats);
    const std::optional<std::string> line = run_in_fresh_process(
        std::to_string(TURNS) + " " + chats + " " + png.string(), std::chrono::minutes(6), TURNS_CHILD_ENV);
    ASSERT_TRUE(line) << "the turns did not finish in their process";
    std::istringstream fields(*line);
    std::size_t growth = 0, took = 0, after_ten = 0, after_all = 0;
    int completed = 0, whole = 0;
    fields >> growth >> took >> completed >> whole >> after_ten >> after_all;
    ASSERT_EQ(completed, TURNS) << *line;
    std::printf("[ figures ] %s chat(s): resident %zu MiB after 10 turns, %zu MiB after %d\n", chats,
                after_ten / MIB, after_all / MIB, TURNS);
    EXPECT_EQ(whole, TURNS) << "each turn's next request carries its image whole";
    if (!support::MEMORY_FIGURES_HOLD) continue;
    EXPECT_LT(after_all, after_ten + 50 * MIB);
  }
}

}  // namespace mcp_image_turn_memory

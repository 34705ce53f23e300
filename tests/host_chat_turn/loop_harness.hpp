#pragma once

// A chat turn run end to end through the start command: a recording window
// shell with the turn bus and chat lanes, a workspace folder, the fake model
// server as the turn's OpenAI-compatible endpoint, and the loop installed as
// the start command's runner with its waits shortened.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "refusing_routes.hpp"
#include "support/fake_model_server.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_fixture.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace loop_test {

using platform::Json;

inline constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";
inline constexpr std::string_view API_KEY = "sk-loop-secret-key";
inline constexpr std::string_view MODEL = "test/model";

inline Json text_chunk(const std::string& text) { return support::chunk_event(support::content_delta(text)); }
inline Json finish_chunk(const std::string& reason) { return support::chunk_event(Json::object(), reason); }
inline Json call_chunk(std::int64_t index, std::optional<std::string> id, std::optional<std::string> name,
                       std::optional<std::string> arguments) {
  return support::chunk_event(support::tool_call_delta(index, std::move(id), std::move(name), std::move(arguments)));
}

// A reply that calls one tool and ends the wake for its result.
// The answer text the window holds after the feed items it got: a fragment
// continues it, anything else replaces it.
inline std::string shown_answer(const std::vector<Json>& deltas) {
  std::string shown;
  for (const Json& delta : deltas) {
    if (delta.value("kind", "") != "assistant") continue;
    const std::string content = delta.value("content", "");
    if (delta.value("fragment", false)) {
      shown += content;
    } else {
      shown = content;
    }
  }
  return shown;
}

inline support::FakeModelServer::Reply one_call(const std::string& id, const std::string& name, const Json& arguments) {
  return support::FakeModelServer::Reply::sse({call_chunk(0, id, name, arguments.dump()), finish_chunk("tool_calls")});
}

inline support::FakeModelServer::Reply speech_reply(const std::string& text) {
  return support::FakeModelServer::Reply::sse({text_chunk(text), finish_chunk("stop"), support::usage_event(5, 2)});
}

struct LoopHarness {
  turn_test::TurnApp turn;
  std::shared_ptr<chat_lanes::ChatLaneHost> lanes;
  support::FakeModelServer server;
  std::filesystem::path root;
  host_chat_turn::loop::LoopServices services;

  // `routes_from_state`: the loop takes the routes the test installs in the
  // application state, as the program's loop does. `extra` holds other
  // subsystems' commands for the same window, such as the workspace commands
  // a whole-program test calls after the turn.
  explicit LoopHarness(host_chat_turn::loop::LoopServices given = {}, bool with_families = true,
                       bool routes_from_state = false, app_shell::CommandTable extra = {})
      : turn(std::move(extra)), services(std::move(given)) {
    lanes = chat_lanes::manage_chat_lane_state(*turn.app.state);
    lanes->attach_app(turn.handle());
    root = turn.home.root() / "workspace";
    std::filesystem::create_directories(root);
    if (!services.families && with_families) {
      services.families = std::shared_ptr<const house_tools::receipts::ReceiptFamilies>(
          std::shared_ptr<void>(), &house_tools::receipts::testing::FAMILIES);
    }
    // Every family routed, each call refused: the model is offered the tools
    // a test scripts. A test that runs tools binds real routes.
    if (!services.routes && !routes_from_state) services.routes = refusing_routes();
    if (services.stream.retry_wait == host_chat_turn::loop::WAKE_RETRY_WAIT) {
      services.stream.retry_wait = std::chrono::milliseconds(40);
    }
    if (services.stream.tuning.time_divisor == 1) services.stream.tuning.time_divisor = 100;
    turn.app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
        std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));
  }

  Json llm() const {
    return Json{
        {"provider", "openai_compatible"}, {"model", MODEL}, {"apiKey", API_KEY}, {"endpoint", server.endpoint()}};
  }

  app_shell::CommandReply start(const std::string& text, Json extra = Json::object()) {
    Json request{{"threadId", THREAD},      {"text", text}, {"mode", "human"}, {"workspaceRoot", root.string()},
                 {"turnId", "turn_loop_1"}, {"llm", llm()}};
    for (auto& [key, value] : extra.items()) request[key] = value;
    return turn.invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
  }

  app_shell::CommandReply stop() {
    return turn.invoke("main", "virelo_host_chat_turn_stop", Json{{"request", Json{{"threadId", THREAD}}}});
  }

  // Waits until the server has seen `count` requests.
  bool wait_requests(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
      if (server.requests().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The turn task releases the lane and the window binding after the seal.
  bool wait_window_unbound(std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!turn.bus->window_for_chat(THREAD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Every event the main window received, as {name, payload}, in order.
  std::vector<support::ReceivedEvent> events() {
    turn.shell().settle();
    return turn.shell().events("main");
  }

  // The first seal of the turn `turn_id` (any turn when empty).
  std::optional<Json> seal(std::chrono::milliseconds guard = std::chrono::seconds(10), std::string turn_id = "") {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : events()) {
        if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn" &&
            (turn_id.empty() || event.payload["body"].value("turnId", "") == turn_id)) {
          // The turn's store may land just after its seal, and the turn
          // task releases the lane after that; a test that reads the
          // history next must find the turn there, ended.
          (void)wait_turn_stored(event.payload["body"].value("turnId", ""));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return event.payload["body"];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Every seal of the turn `turn_id` the window got so far, in order.
  std::vector<Json> seals_of(const std::string& turn_id) {
    std::vector<Json> out;
    for (const auto& event : events()) {
      if (event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn" &&
          event.payload["body"].value("turnId", "") == turn_id) {
        out.push_back(event.payload["body"]);
      }
    }
    return out;
  }

  // The "delta" of every feed item, in order.
  std::vector<Json> feed_deltas() {
    std::vector<Json> out;
    for (const auto& event : events()) {
      if (event.name == turn_bus::FEED_EVENT) out.push_back(event.payload.value("delta", Json::object()));
    }
    return out;
  }

  std::vector<std::string> feed_kinds() {
    std::vector<std::string> out;
    for (const Json& delta : feed_deltas()) out.push_back(delta.value("kind", ""));
    return out;
  }

  // The wakes' requests: streamed, with the turn's world (more than one message).
  std::vector<support::FakeModelServer::Request> wake_requests() const {
    std::vector<support::FakeModelServer::Request> out;
    for (auto& request : server.requests()) {
      if (request.streamed() && request.body.value("messages", Json::array()).size() > 1) out.push_back(request);
    }
    return out;
  }

  // Waits until the turn `turn_id` is stored as ended (its completion time
  // written), or `guard` passes.
  bool wait_turn_stored(const std::string& turn_id, std::chrono::milliseconds guard = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root.string());
    if (!database || turn_id.empty()) return false;
    while (std::chrono::steady_clock::now() < deadline) {
      auto thread = workspace_brain::load_thread(*database, THREAD);
      if (thread && *thread) {
        for (const Json& stored : (**thread).value("turns", Json::array())) {
          if (stored.value("id", "") == turn_id && stored.contains("completedAt") && stored["completedAt"].is_string()) {
            return true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::optional<Json> stored_turn() const {
    auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root.string());
    if (!database) return std::nullopt;
    auto thread = workspace_brain::load_thread(*database, THREAD);
    if (!thread || !*thread) return std::nullopt;
    const Json& turns = (**thread)["turns"];
    if (!turns.is_array() || turns.empty()) return std::nullopt;
    return turns.back();
  }
};

// `wanted` appears in `seen` in this order, other items between allowed.
inline bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const auto& item : seen) {
    if (next < wanted.size() && item == wanted[next]) ++next;
  }
  return next == wanted.size();
}

}  // namespace loop_test

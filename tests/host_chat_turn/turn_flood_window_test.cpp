// A model that floods its stream on every wake, with 200 MB of one kind at a
// time (a call's arguments in each of the fields a card shows, an answer,
// reasoning), from a model server on 127.0.0.1, through the start command
// and the feed lane the program binds: the window is sent a bounded amount
// in all, whatever the kind, and a call cut at its budget reaches it once as
// a head and the cut note.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "llm/stream_reader.hpp"
#include "platform/text/trim.hpp"
#include "support/loopback_http_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace turn_flood_window {

using platform::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t MIB = 1024 * 1024;

// A window that keeps no event, only how many bytes it was sent (as the page
// is sent them, serialised), the largest event, and when the turn sealed.
class MeasuringShell : public support::RecordingWindowShell {
 public:
  platform::Result<void> emit(std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }
  platform::Result<void> emit_to(std::string_view, std::string_view event, const Json& payload) override {
    note(event, payload);
    return {};
  }

  std::atomic<bool> sealed{false};
  std::mutex mutex;  // the figures below
  std::string seal_status;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t largest = 0;
  std::string largest_kind;
  std::string last_face;  // the last card face of the flooding call, serialised

 private:
  void note(std::string_view event, const Json& payload) {
    const std::size_t size = platform::dump_compact(payload).size() + event.size();
    std::lock_guard lock(mutex);
    ++count;
    bytes += size;
    const std::string kind = payload.value("action", "") + ":" +
                             payload.value("delta", Json::object()).value("kind", "");
    const Json& delta = payload.value("delta", Json::object());
    if (delta.value("kind", "") == "paint_face" && delta.value("face", Json::object()).value("id", "") == "c1") {
      last_face = platform::dump_compact(delta["face"]);
    }
    if (size > largest) {
      largest = size;
      largest_kind = kind;
    }
    if (event == turn_bus::NOTIFY_EVENT && payload.value("action", "") == "seal_host_turn" && !sealed) {
      seal_status = payload.value("body", Json::object()).value("status", "");
      sealed = true;
    }
  }
};

std::string delta_line(const std::string& delta_json) { return "data: {\"choices\":[{\"delta\":" + delta_json + "}]}\n\n"; }

std::string call_line(const std::string& name, const std::string& arguments) {
  return delta_line("{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"" + name +
                    "\",\"arguments\":" + Json(arguments).dump() + "}}]}");
}

struct Flood {
  const char* name;
  std::string head;                 // the first line of each flooding reply
  std::vector<std::string> pieces;  // then these in turn
};

constexpr std::size_t PIECE_BYTES = 64 * 1024;

std::vector<std::string> call_pieces() {
  std::vector<std::string> pieces;
  for (char fill : {'a', 'b'}) {
    pieces.push_back(delta_line("{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"" +
                                std::string(PIECE_BYTES, fill) + "\"}}]}"));
  }
  return pieces;
}

// Short distinct list items: "p1/000001.ts", ...
std::vector<std::string> list_pieces() {
  std::vector<std::string> pieces;
  for (int piece = 0; piece < 64; ++piece) {
    std::string items;
    while (items.size() < PIECE_BYTES) {
      items += "\\\"p" + std::to_string(piece) + "/" + std::to_string(items.size()) + ".ts\\\",";
    }
    pieces.push_back(delta_line("{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"" + items + "\"}}]}"));
  }
  return pieces;
}

std::vector<std::string> text_pieces(const std::string& key) {
  std::vector<std::string> pieces;
  for (char fill : {'a', 'b'}) pieces.push_back(delta_line("{\"" + key + "\":\"" + std::string(PIECE_BYTES, fill) + "\"}"));
  return pieces;
}

struct Figures {
  std::string error;
  std::string seal_status;
  std::size_t count = 0, bytes = 0, largest = 0;
  int streamed = 0;
  std::string largest_kind;
  std::string last_face;
};

Figures failed(std::string why) {
  Figures figures;
  figures.error = std::move(why);
  return figures;
}

Figures run_turn(const Flood& flood, std::size_t flood_bytes) {
  std::atomic<int> streamed{0};
  support::LoopbackHttpServer server([&](const support::RecordedRequest& request, support::ResponseWriter& out) {
    const bool stream = request.body.find("\"stream\":true") != std::string::npos;
    if (!stream) {
      out.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"Flood"}}]})",
                  {{"Content-Type", "application/json"}});
      return;
    }
    out.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    if (streamed++ >= 8) {
      out.write(delta_line(R"({"content":"done"})") +
                "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
      out.finish();
      return;
    }
    std::size_t total = 0;
    if (!flood.head.empty()) out.write(flood.head);
    for (std::size_t turn = 0; out.ok() && total < flood_bytes; ++turn) {
      const std::string& line = flood.pieces[turn % flood.pieces.size()];
      out.write(line);
      total += line.size();
    }
    if (out.ok()) out.write("data: [DONE]\n\n");
    out.finish();
  });

  support::TempHome home("flood-window");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);
  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto shell = std::make_shared<MeasuringShell>();
  support::RecordingApp app(shell, std::make_shared<app_shell::ManagedState>());
  app_shell::register_managed_state(*app.state);
  app.shell->set_hooks(app_shell::make_shell_hooks(app.shell, app.state,
                                                   std::make_shared<const app_shell::Router>(std::move(table))));
  auto ready = app_shell::run_on_main(*app.shell, [&]() -> platform::Result<void> {
    if (auto created = app.shell->create_window(app_shell::main_window_spec()); !created) return created;
    return app_shell::run_setup_step(app.handle());
  });
  if (!ready || !*ready) return failed("the app did not start");
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  app.state->manage(std::make_shared<turn_bus::HostTurnDispatch>());
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.families = std::shared_ptr<const house_tools::receipts::ReceiptFamilies>(
      std::shared_ptr<void>(), &house_tools::receipts::testing::FAMILIES);
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  const std::string thread = "thread-00000000000000000000000000000001";
  const Json request{{"threadId", thread},
                     {"text", "Write it all out"},
                     {"mode", "human"},
                     {"workspaceRoot", root.string()},
                     {"llm", Json{{"provider", "openai_compatible"},
                                  {"model", "test/model"},
                                  {"apiKey", "k"},
                                  {"endpoint", server.url("") + "/v1"}}}};
  auto begun = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
  if (!begun) return failed(begun.error());
  const auto deadline = SteadyClock::now() + std::chrono::minutes(4);
  while (!shell->sealed && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!shell->sealed) return failed("the turn never sealed");
  if (!lanes->wait_for_stored_turns(thread, platform::runtime::CancellationToken(), chat_lanes::registry::EVERY_TURN,
                                    std::chrono::minutes(1))) {
    return failed("the turn's last store never ended");
  }
  std::lock_guard lock(shell->mutex);
  return {.error = {},
          .seal_status = shell->seal_status,
          .count = shell->count,
          .bytes = shell->bytes,
          .largest = shell->largest,
          .streamed = streamed.load(),
          .largest_kind = shell->largest_kind,
          .last_face = shell->last_face};
}

// Each flood is 200 MB a reply; the model floods every reply until the turn
// gives up on it (a flooded answer ends the turn at once). Each kind of call
// flood puts its megabytes where the card shows them: one text of the
// arguments, or a list of short items.
TEST(TurnFloodWindowIntegration, AFloodOnEveryWakeSendsTheWindowABoundedAmount) {
  struct Case {
    Flood flood;
    bool note_on_card;  // the flooding call's last card ends a text in the cut's note
  };
  const std::vector<Case> cases = {
      {{"a read's paths", call_line("files_read_files", "{\"paths\":[\""), call_pieces()}, true},
      {{"a create's path", call_line("files_create_new", "{\"path\":\""), call_pieces()}, true},
      {{"a command", call_line("terminal_run", "{\"command\":\""), call_pieces()}, true},
      {{"a research question", call_line("research_codebase", "{\"question\":\""), call_pieces()}, true},
      {{"many paths", call_line("files_read_files", "{\"paths\":["), list_pieces()}, false},
      {{"many questions", call_line("research_web", "{\"queries\":["), list_pieces()}, false},
      {{"an answer", "", text_pieces("content")}, false},
  };
  // What the window may be sent in all, and in one event. The answer's cut
  // text reaches the window as it streamed and again in the seal.
  constexpr std::size_t WINDOW_BOUND = 10 * 1000 * 1000;
  constexpr std::size_t FACE_BOUND = 128 * 1024;
  const std::string note = Json(std::string(platform::text::trim(llm::TOOL_ARGUMENTS_CUT_NOTE))).dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flood.name);
    const Figures figures = run_turn(c.flood, 200 * 1000 * 1000);
    ASSERT_TRUE(figures.error.empty()) << figures.error;
    std::printf("[ figures ] %s: %d streamed replies, %zu events, %.2f MiB to the window, largest %zu KiB (%s), "
                "sealed %s\n",
                c.flood.name, figures.streamed, figures.count, static_cast<double>(figures.bytes) / MIB,
                figures.largest / 1024, figures.largest_kind.c_str(), figures.seal_status.c_str());
    EXPECT_LT(figures.bytes, WINDOW_BOUND);
    if (c.flood.head.empty()) continue;
    EXPECT_GE(figures.streamed, 2) << "the model floods more than one reply";
    EXPECT_EQ(figures.seal_status, "failed");
    EXPECT_LT(figures.largest, FACE_BOUND) << figures.largest_kind;
    ASSERT_FALSE(figures.last_face.empty()) << "the flooding call has its card";
    EXPECT_LT(figures.last_face.size(), FACE_BOUND);
    if (c.note_on_card) {
      EXPECT_NE(figures.last_face.find(note.substr(1, note.size() - 2)), std::string::npos)
          << figures.last_face.substr(0, 300) << " ... " << figures.last_face.substr(figures.last_face.size() - 600);
    }
  }
}

}  // namespace turn_flood_window

// One chat of 2,000 turns against a model server on 127.0.0.1 that answers
// at once with a 400-character reply (VV_BENCH_ANSWER_CHARS sets another
// length). At 10, 300, 1,000 and 2,000 turns it
// reports the chat's history file (its size, its size over the chat's own
// text and over the chat as the program loads it, and the share the
// model-call traces take) and the host's time before
// each turn's first model request (from the start command to the request
// reaching the server), as the mean over the last 10 turns, and the median
// of turns 11-60 against that of the last 50 turns (`host_growth`, the
// steadier figure). A history that stores every request whole grows with
// the square of the turns; one that stores each message once grows with
// the chat's text.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/fake_model_server.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace {

using platform::Json;
using support::FakeModelServer;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";
constexpr int CHECKPOINTS[] = {10, 300, 1000, 2000};
constexpr int MEAN_OVER = 10;
constexpr std::size_t MEDIAN_OVER = 50;

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::size_t answer_chars() {
  const char* chars = std::getenv("VV_BENCH_ANSWER_CHARS");
  return chars != nullptr && *chars != '\0' ? std::strtoul(chars, nullptr, 10) : 400;
}

std::string answer_text(int turn) {
  static const std::size_t CHARS = answer_chars();
  std::string text = "Answer " + std::to_string(turn) + ": ";
  while (text.size() < CHARS) text += "the module keeps its state in one place. ";
  return text;
}

FakeModelServer::Reply answer(int turn) {
  const std::string text = answer_text(turn);
  return FakeModelServer::Reply::sse({support::chunk_event(support::content_delta(text)),
                                      support::chunk_event(Json::object(), "stop"), support::usage_event(1000, 100)});
}

std::int64_t single_number(platform::sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.query(sql);
  if (!statement) return -1;
  std::int64_t value = -1;
  (void)statement->for_each_row([&](const platform::sqlite::Statement& row) { value = row.column_int64(0).value_or(-1); });
  return value;
}

void BM_LongChatHistory(benchmark::State& state) {
  support::TempHome home("long-chat-bench");
  const auto root = home.root() / "workspace";
  std::filesystem::create_directories(root);

  auto table = std::make_shared<app_shell::CommandTable>();
  (void)host_chat_turn::register_host_turn_commands(*table);
  auto app = support::RecordingApp::start(table);
  host_chat_turn::manage_house_tool_seating(*app.state);
  host_chat_turn::manage_provider_seat(*app.state);
  auto bus = std::make_shared<turn_bus::HostTurnDispatch>();
  app.state->manage(bus);
  auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
  lanes->attach_app(app.handle());
  host_chat_turn::loop::LoopServices services;
  services.families = std::shared_ptr<const house_tools::receipts::ReceiptFamilies>(
      std::shared_ptr<void>(), &house_tools::receipts::testing::FAMILIES);
  app.state->manage<host_chat_turn::turn_request::ChatTurnRunner>(
      std::make_shared<host_chat_turn::loop::LoopTurnRunner>(services));

  for (auto _ : state) {
    FakeModelServer server;
    std::mutex mutex;
    std::vector<SteadyClock::time_point> arrivals;
    server.on(
        [&](const FakeModelServer::Request& request) {
          // When the request's head came in: the server parses the whole
          // body before it asks this watcher, and that parse is no part of
          // the host's time.
          std::lock_guard lock(mutex);
          arrivals.push_back(request.raw.received_at);
          return false;  // only watches; the pushed replies answer
        },
        FakeModelServer::Reply::whole(500, "unused"));
    const Json llm{
        {"provider", "openai_compatible"}, {"model", "bench/model"}, {"apiKey", "k"}, {"endpoint", server.endpoint()}};
    std::vector<double> host_ms;
    std::size_t next_checkpoint = 0;
    // The chat's own text: what the person wrote and the model answered.
    double chat_text_bytes = 0;
    for (int turn = 1; turn <= CHECKPOINTS[std::size(CHECKPOINTS) - 1]; ++turn) {
      server.push(answer(turn));
      const std::string question = "Question " + std::to_string(turn) + ": where does the module keep its state?";
      chat_text_bytes += static_cast<double>(question.size() + answer_text(turn).size());
      const Json request{{"threadId", THREAD},
                         {"text", question},
                         {"mode", "human"},
                         {"workspaceRoot", root.string()},
                         {"llm", llm}};
      const auto sent = SteadyClock::now();
      auto started = app.shell->invoke("main", "virelo_host_chat_turn_start", Json{{"request", request}});
      if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
      }
      const auto deadline = SteadyClock::now() + std::chrono::minutes(1);
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (arrivals.size() >= static_cast<std::size_t>(turn)) break;
        }
        if (SteadyClock::now() > deadline) {
          state.SkipWithError("a turn's request never reached the model");
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      {
        std::lock_guard lock(mutex);
        host_ms.push_back(std::chrono::duration<double, std::milli>(arrivals.back() - sent).count());
      }
      while (bus->window_for_chat(THREAD)) {
        if (SteadyClock::now() > deadline) {
          state.SkipWithError("a turn never ended");
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (turn != CHECKPOINTS[next_checkpoint]) continue;
      ++next_checkpoint;
      const auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root.string());
      if (!database) {
        state.SkipWithError(database.error().c_str());
        return;
      }
      auto connection = platform::sqlite::Connection::open(*database);
      if (!connection) {
        state.SkipWithError("the history file did not open");
        return;
      }
      (void)connection->execute("PRAGMA wal_checkpoint(TRUNCATE)");
      const auto file_bytes = static_cast<double>(std::filesystem::file_size(*database));
      // The traces' rows and the request parts they share; a file without
      // the part table keeps every request in its trace row.
      auto trace_bytes = static_cast<double>(single_number(
          *connection,
          "SELECT COALESCE(SUM(LENGTH(trace_json) + COALESCE(LENGTH(request_parts_json), 0)), 0) FROM "
          "model_call_traces"));
      if (trace_bytes < 0) {
        trace_bytes = static_cast<double>(
            single_number(*connection, "SELECT COALESCE(SUM(LENGTH(trace_json)), 0) FROM model_call_traces"));
      }
      const auto part_bytes = static_cast<double>(
          single_number(*connection, "SELECT COALESCE(SUM(LENGTH(part_json)), 0) FROM model_call_request_parts"));
      if (part_bytes > 0) trace_bytes += part_bytes;
      double mean = 0;
      for (std::size_t i = host_ms.size() - MEAN_OVER; i < host_ms.size(); ++i) mean += host_ms[i];
      mean /= MEAN_OVER;
      const std::string at = "_" + std::to_string(turn);
      state.counters["file_MB" + at] = file_bytes / 1e6;
      state.counters["file_over_text" + at] = chat_text_bytes > 0 ? file_bytes / chat_text_bytes : 0;
      // The chat as the program loads it, without its model-call traces.
      if (auto thread = workspace_brain::load_thread(*database, THREAD); thread && *thread) {
        Json chat = std::move(**thread);
        if (Json* turns = chat.contains("turns") ? &chat["turns"] : nullptr; turns && turns->is_array()) {
          for (Json& each : *turns) each.erase("modelCallTraces");
        }
        const auto chat_bytes = static_cast<double>(chat.dump().size());
        state.counters["file_over_chat_json" + at] = chat_bytes > 0 ? file_bytes / chat_bytes : 0;
      }
      state.counters["trace_share" + at] = file_bytes > 0 ? trace_bytes / file_bytes : 0;
      state.counters["host_ms" + at] = mean;
      if (host_ms.size() >= 10 + 2 * MEDIAN_OVER) {
        const auto early = median_of({host_ms.begin() + 10, host_ms.begin() + 10 + MEDIAN_OVER});
        const auto late = median_of({host_ms.end() - MEDIAN_OVER, host_ms.end()});
        state.counters["host_median_ms_11_60"] = early;
        state.counters["host_median_ms_last_50" + at] = late;
        state.counters["host_growth" + at] = early > 0 ? late / early : 0;
      }
    }
  }
}
BENCHMARK(BM_LongChatHistory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

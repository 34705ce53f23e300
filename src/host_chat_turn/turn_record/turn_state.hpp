#pragma once

// The live record of one chat turn and the turn record it becomes in the
// workspace brain. The turn loop is the only writer; it stores the record at
// the start of the turn, after every wake and once more at the end, so a
// crash mid-turn still leaves what the turn did on disk. Storing is
// idempotent (the brain replaces a turn stored again).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/time/clock.hpp"

namespace host_chat_turn::turn_record {

inline constexpr std::string_view STATUS_COMPLETE = "turn_complete";
inline constexpr std::string_view STATUS_FAILED = "failed";
inline constexpr std::string_view STATUS_CANCELLED = "cancelled";
// The status of the checkpoints written while the turn still runs; such a
// record has no "completedAt", which readers take as a turn in progress.
inline constexpr std::string_view STATUS_RUNNING = "running";
inline constexpr std::string_view STOPPED_BY_YOU_TEXT = "Stopped by you.";
// A turn the program's way out stopped (quit, window closed, a signal).
inline constexpr std::string_view PROGRAM_CLOSED_TEXT = "Stopped because the program was closed.";

struct WakeRecord {
  std::string text;
  std::string reasoning;
  std::vector<platform::Json> tool_events;
};

// Summed usage of the turn; counters stop at the 32-bit maximum.
struct TurnUsage {
  double cost = 0.0;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::uint32_t cached_tokens = 0;

  void add(const llm::LlmUsage& usage);
  std::uint32_t fresh_prompt_tokens() const;
};

// Told when a turn record could not be stored, with the reason; the turn
// loop shows it in the window. It never carries the record itself.
using PersistFailureSink = std::function<void(const std::string& message)>;

// The notify action a window gets when its chat's turn could not be saved.
inline constexpr std::string_view SAVE_FAILED_ACTION = "turn_record_save_failed";

// A sink that tells the chat's window through the turn bus: action
// SAVE_FAILED_ACTION, body {"threadId", "message"}.
PersistFailureSink window_notice_sink(const app_shell::AppHandle& app, std::string thread_id);

struct TurnState {
  std::string turn_id;
  std::string thread_id;
  std::string user_text;
  std::optional<std::string> model_content;
  std::optional<platform::Json> images;
  std::string model;
  std::optional<std::string> workspace_root;
  std::string created_at;
  std::vector<WakeRecord> wakes;
  std::vector<platform::Json> model_call_traces;
  TurnUsage usage;
  std::uint32_t tool_count = 0;
  std::uint32_t wake_counter = 1;
  bool sent_by_orchestrator = false;
  // Working state of the loop and its side calls; not read here.
  std::vector<platform::Json> research_entries;
  std::vector<platform::Json> research_entries_next;
  std::vector<std::string> running_tool_card_ids;

  const platform::time::Clock* clock = &platform::time::system_clock();
  PersistFailureSink on_persist_failure;

  // What the last successful store held. Wakes are only appended and only
  // the last one is refolded, so the rows of the wakes before it (and
  // before the assistant row that carries the turn's usage) are stored as
  // they are; the next store says so and its cost stays that of the new
  // wakes instead of the whole turn.
  struct StoredShape {
    std::string turn_id;
    std::size_t wakes = 0;
    std::optional<std::size_t> last_text_wake;
    std::size_t traces = 0;
  };
  std::optional<StoredShape> stored_shape;

  // The rows of the last checkpoint's record, handed back after its store.
  // The next checkpoint takes the rows of the wakes that cannot have
  // changed since (the same wakes the store is told are unchanged) as they
  // are, and builds only the rest: a wake's cost stays that of its own
  // rows, not of every tool event of the turn so far.
  struct CheckpointRows {
    std::string turn_id;
    platform::Json::array_t rows;
    // The first row of each wake, then the row count.
    std::vector<std::size_t> wake_rows;
    std::optional<std::size_t> last_text_wake;
  };
  std::optional<CheckpointRows> checkpoint_rows;

  static TurnState create(std::optional<std::string> workspace_root, std::string thread_id, std::string user_text,
                          std::optional<std::string> model_content, std::optional<platform::Json> images,
                          std::string model, std::string turn_id,
                          const platform::time::Clock& clock = platform::time::system_clock());

  // The turn's first store, made as it claims its chat, before it waits on
  // anything: the record as it stands, running, with this process as its
  // owner, so another desktop on the home sees the chat taken at once. False
  // when a turn of the chat runs in another instance of the program; then
  // nothing is stored. A store that fails is reported as checkpoint()
  // reports one, and the chat counts as claimed. `thread_created`, when
  // given, says whether the store made the chat's thread.
  bool claim_chat(bool* thread_created = nullptr);
  // Stores the record as it stands, without "completedAt"; the traces stay in
  // the state. Called at the start of the turn and after each wake.
  platform::Result<void> checkpoint();
  // The final store. A trimmed, non-empty `turn_id` replaces the state's.
  // The traces move into the record.
  platform::Result<void> persist(std::string_view turn_id, std::string_view status,
                                 const std::optional<std::string>& error);
};

// In this header for its test; the record's build calls it from this file only.
std::optional<platform::Json> user_row_metadata(std::string_view user_text,
                                                const std::optional<std::string>& model_content,
                                                bool sent_by_orchestrator);

// The record from the state. `final_record` false builds a checkpoint: no
// "completedAt" and no "turnCompletedAt" on the last assistant row.
// `wake_rows`, when given, gets for each wake the index of its first row in
// "rawEvents", then the row count.
// In this header for its test of the checkpoint form; finish_turn_record calls it from this file only.
platform::Json build_turn_record(const TurnState& state, bool final_record = true,
                                 std::vector<std::size_t>* wake_rows = nullptr);

platform::Json build_wake_trace(const llm::ToolsCompletion& completion, std::uint32_t wake_number,
                                std::uint64_t message_count, const std::vector<std::string>& available_tools,
                                std::string_view model, std::string_view started_at,
                                const platform::time::Clock& clock = platform::time::system_clock());

// As above, with the request body moved out of `completion` into the trace
// rather than copied: after an MCP tool's image the body carries it whole,
// tens of MB, and a caller whose reply is done with the body need not hold
// it twice while the turn stores.
platform::Json build_wake_trace_taking_body(llm::ToolsCompletion& completion, std::uint32_t wake_number,
                                            std::uint64_t message_count,
                                            const std::vector<std::string>& available_tools, std::string_view model,
                                            std::string_view started_at,
                                            const platform::time::Clock& clock = platform::time::system_clock());

platform::Json build_failed_wake_trace(std::uint32_t wake_number, std::uint64_t message_count,
                                       const std::vector<std::string>& available_tools, std::string_view model,
                                       std::string_view started_at, std::string_view error,
                                       const platform::Json& request_body,
                                       const platform::time::Clock& clock = platform::time::system_clock());

bool traces_already_have_error(const std::vector<platform::Json>& traces);

// The final record with its status marks; the traces move out of the state.
// In this header for its golden test; the turn's store calls it from this file only.
platform::Json finish_turn_record(TurnState& state, std::string_view status, const std::optional<std::string>& error,
                                  std::vector<std::size_t>* wake_rows = nullptr);

}  // namespace host_chat_turn::turn_record

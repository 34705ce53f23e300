#pragma once

// The two early ends of a chat turn, failed and stopped: the end payload is
// completed, a failed wake is recorded when the turn has none, live tool
// cards still shown as running are abandoned, the turn is stored and the
// seal goes to the window. Then the result record of each. A turn whose
// record cannot be stored ends failed with the store's reason.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/loop/turn_notify.hpp"
#include "host_chat_turn/loop/turn_result.hpp"
#include "host_chat_turn/turn_record/turn_state.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace host_chat_turn::loop {

inline constexpr std::string_view NO_RUNNABLE_PROVIDER_TEXT = "No runnable LLM provider for host chat turn.";

// The longest a turn's end holds its seal for the turn's store: half a tick
// of the feed lane, so that the seal follows a Stop within one tick. A store
// that takes longer (a huge partial answer, a loaded machine) goes on after
// the seal; when it then fails, the turn is sealed once more, as failed.
inline constexpr std::chrono::milliseconds SEAL_STORE_WAIT{8};
// How long a turn's last store waits for a worker of the blocking pool before
// the turn's own thread makes it.
inline constexpr std::chrono::milliseconds STORE_TAKEN_WAIT{1000};
// A record that takes in this many bytes of words or more (a flooding
// answer) is never stored within SEAL_STORE_WAIT: its seal goes at once.
inline constexpr std::size_t SEAL_WAITS_UNDER_BYTES = std::size_t{1} << 20;

llm::LlmUsage usage_of(const turn_record::TurnUsage& usage);

// Returns the turn's error when its record could not be stored (the turn's
// own error, when it had one, then the store's); the window is told
// "failed" with that text, in the seal or in the seal that follows it. For a
// stopped turn `error` is the note that says why it stopped (the program
// closed), shown and stored in place of "Stopped by you."; it is no failure.
// What a stopped turn still writes into its record (the last wake's trace
// and words) once the seal is on its way: it runs beside the store, before
// it, and touches only the record's wakes and traces. `words_bytes` says how
// much text it adds (see store_beside_seal).
using RecordFold = std::function<void(turn_record::TurnState&)>;

std::optional<std::string> persist_then_seal(const app_shell::AppHandle& app, turn_bus::HostTurnDispatch& bus,
                                             turn_record::TurnState& turn, std::string_view turn_id,
                                             std::string_view status, const std::optional<std::string>& error,
                                             Json payload, const std::optional<HostTurnLlmOverlay>& overlay,
                                             const RecordFold& fold = {}, std::size_t words_bytes = 0);

// Stores the turn on the blocking pool (after `fold`, when given) and calls
// `seal` with the outcome when the store is done within SEAL_STORE_WAIT, or
// with none once that has passed (at once when the record takes in
// `words_bytes` of SEAL_WAITS_UNDER_BYTES or more); waits for the store
// either way before it returns its outcome, and makes it itself when no pool
// worker took it within STORE_TAKEN_WAIT. A store that fails after a seal
// with none calls `seal` a second time, with the failure: no seal stands for
// a turn that is not stored. The caller leaves the turn alone meanwhile.
platform::Result<void> store_beside_seal(turn_record::TurnState& turn, const std::string& turn_id,
                                         std::string_view status, const std::optional<std::string>& error,
                                         const RecordFold& fold,
                                         const std::function<void(const platform::Result<void>*)>& seal,
                                         std::size_t words_bytes = 0);

TurnResult failed_turn(std::string_view thread_id, const std::optional<std::string>& turn_id, std::string_view error);

// `current_versions_text` is what the deposit renders; callers without the
// deposit operations pass none and the result carries an empty text.
// `note`: why the turn stopped when it was not the person's Stop.
TurnResult cancelled_turn(std::string_view thread_id, const std::optional<std::string>& turn_id,
                          const std::optional<Json>& deposit,
                          const std::optional<std::string>& current_versions_text = std::nullopt,
                          const std::optional<std::string>& note = std::nullopt);

// The note of a turn stopped now: the program's way out says so; a person's
// Stop has none.
std::optional<std::string> stop_note();

}  // namespace host_chat_turn::loop

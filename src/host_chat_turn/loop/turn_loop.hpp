#pragma once

// The state of one running turn and the steps of its loop, shared by the
// files that implement them (set-up and wakes, reply handling, the tool
// round, the endings). Internal to the loop; callers use run_loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_chat_turn/loop/run_loop.hpp"
#include "host_chat_turn/quality_gate/answer.hpp"
#include "host_chat_turn/loop/stream_delta.hpp"
#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_notify.hpp"
#include "host_chat_turn/loop/wake_projection.hpp"
#include "host_chat_turn/loop/workspace_map.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/side_calls/mise_agent/mise_request.hpp"
#include "host_chat_turn/side_calls/reasoning_bailout.hpp"
#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_injection.hpp"
#include "host_chat_turn/tool_round/wire_upkeep.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "host_chat_turn/turn_record/turn_state.hpp"
#include "host_chat_turn/wake_hangs/last_wake_hangs.hpp"
#include "house_tools/wire/normalize.hpp"
#include "house_tools/wire/same_request_streak.hpp"

namespace host_chat_turn::loop {

// What a wake's stream left for the reply handling.
struct WakeOutcome {
  platform::Result<llm::ToolsCompletion> stream;
  std::shared_ptr<WakeCells> cells;
  WakeRequest request;
  std::string started_at;
};

// A step either goes on or has ended the turn with its result.
using StepEnd = std::optional<platform::Result<TurnResult>>;

class TurnLoop {
 public:
  TurnLoop(RunLoopInput input, const LoopServices& services);
  platform::Result<TurnResult> run();

 private:
  // Set-up and world (run_loop.cpp).
  // Ends the turn only when it was stopped before it began.
  StepEnd set_up();
  // Ends the turn only when it was stopped while it waited (index_build_wait.cpp).
  StepEnd wait_for_index_build();
  void seal_chat_title();
  void announce_turn();
  void transcribe_images();
  void mint_first_world();
  // The last wake's wire when this turn follows a finished one and the wire
  // still holds; none for a fresh world.
  std::optional<wake_hangs::ContinuedWire> continue_last_world();
  void prepare_world_steps(bool remint_world, bool with_map, bool reinject_prep);
  void apply_terminal_board();
  void apply_browser_live();
  void put_next_move_note();
  // The preparation call before the first wake; ends the turn only on a stop.
  StepEnd run_human_prep();
  void inject_prep_answer(std::uint32_t wake, bool include_content);
  void map_workspace();
  // map_workspace() beside the turn's first store (checkpoint).
  void map_workspace_while_storing();
  StepEnd wake_cycle();
  WakeOutcome stream_wake();

  // Reply handling (reply_handling.cpp).
  StepEnd handle_wake(WakeOutcome outcome);
  void reasoning_bailout(WakeOutcome& outcome);
  StepEnd execute_calls(const llm::ToolsCompletion& completion, house_tools::wire::ExpandOutcome outcome,
                        std::string_view started_at);
  // The hand-back through the quality gate: the closer as the gate leaves
  // it, or after a redo the next wake of the same turn.
  StepEnd gate_hand_back(const llm::ToolsCompletion& completion);
  StepEnd empty_reply(const llm::ToolsCompletion& completion, const house_tools::wire::ExpandOutcome* outcome,
                      const WakeOutcome& wake);
  void close_failed_cards(std::span<const house_tools::wire::ExpandFailure> failures);
  void note_unrun_calls(const llm::ToolsCompletion& completion);
  platform::Json request_trace_body(const WakeRequest& request) const;

  // Tool round (tool_round_step.cpp).
  platform::Result<platform::Json> execute_wake_tools(const std::vector<house_tools::wire::ExpandedToolCall>& calls,
                                                      platform::Json execute_request,
                                                      std::span<const house_tools::wire::ExpandFailure> failures = {},
                                                      bool paint_firing = true);
  // `started_at`: the wake's start, taken before its model call.
  StepEnd tool_round(const llm::ToolsCompletion& completion, const house_tools::wire::ExpandOutcome& outcome,
                     platform::Json execute_request, std::string_view started_at);
  StepEnd keep_stopped_round(const llm::ToolsCompletion& completion,
                             const std::vector<house_tools::wire::ExpandedToolCall>& calls,
                             const platform::Json& execute, std::string_view started_at);
  // What a round that ran leaves on the turn, stopped or not: its count,
  // side-call usage, results, closed cards, trace and wake record.
  void record_round(const llm::ToolsCompletion& completion,
                    const std::vector<house_tools::wire::ExpandedToolCall>& calls, const platform::Json& execute,
                    std::string_view started_at);
  void fold_round_upkeep(platform::Json& execute);
  void seat_round(const llm::ToolsCompletion& completion,
                  const std::vector<house_tools::wire::ExpandedToolCall>& calls, const platform::Json& execute,
                  std::string speech);
  // The preparation answer's files, read as a round of their own before the
  // first wake (mise_inspect.cpp). True when a read was run and seated;
  // fails only with CANCELLED_TEXT.
  platform::Result<bool> run_mise_inspect_fast_forward(const std::vector<std::string>& files);
  void remint_map_and_crumbs_after_inspect();
  void promote_written_paths(const std::vector<std::string>& written);
  void hold_round_bodies(platform::Json& execute, const std::vector<std::string>& edited_before);
  bool touch_hanging_files(const platform::Json& execute, const std::vector<std::string>& superseded);

  // Endings (turn_end.cpp).
  platform::Result<TurnResult> complete_end(std::string text, std::string reasoning, llm::LlmUsage usage);
  // `fold`: what the stopped wake still adds to the record, beside its store.
  // `words_bytes`: how much text `fold` adds to the record.
  platform::Result<TurnResult> cancel_exit(bool with_turn_id, const RecordFold& fold = {},
                                           std::size_t words_bytes = 0);
  // A stop that came once the whole reply was in: the turn ends stopped with
  // the reply and its trace (unless `traced` says the trace is kept already)
  // recorded and none of its calls run.
  StepEnd stop_with_whole_reply(llm::ToolsCompletion reply, const WakeOutcome& wake, bool traced);
  platform::Result<TurnResult> fail_exit(const std::string& error);

  side_calls::SideCallContext side_context() const;
  // The turn's resolved model, which the tools' own side calls ask too.
  turn_bus::provider_seat::BackendModelConfig dispatch_model() const;
  tool_round::RoundServices round_services() const;
  bool step_budget_now() const;
  platform::Json body_with_session() const;

  RunLoopInput in_;
  const LoopServices& services_;
  std::optional<HostTurnLlmOverlay> overlay_;
  FeedRoute route_;
  std::string turn_id_;
  std::string assistant_live_id_;
  std::string session_id_;
  // The turn's feed kept on the bus for a page loaded while it runs; from
  // the turn's announcement to its seal, or to the loop's end at the latest.
  turn_bus::LiveFeedKeep live_feed_;
  turn_record::TurnState turn_;
  turn_context::CodingTurnContext context_;
  std::optional<std::string> model_text_;
  bool images_attached_ = true;
  std::optional<platform::Json> deposit_;
  // The chat's earlier turns as the store held them when the turn began,
  // rendered once: every wake's previous-turns seat and the wire cap take
  // them from here, not from a fresh read of the store, which by then also
  // holds this turn's own checkpoints. None on an orchestrated turn or when
  // the chat has no stored thread. Rendered on first use: a turn that
  // continues the last wire and never mints a world again or sheds its
  // wire never shows them, and rendering a long chat's turns on every turn
  // made the wait before each request grow with the chat.
  const previous_turns::RenderedTurns* previous_turns();
  std::optional<previous_turns::StoredThread> earlier_turns_;
  // A change of the chat was undone after the previous turn began, so no
  // wire the model was sent knows of it.
  bool undone_unseen_ = false;
  std::optional<previous_turns::RenderedTurns> previous_turns_;
  // Started as the turn begins, taken when it decides to continue.
  wake_hangs::WireCopyAhead wire_ahead_;
  // Decided before the first world is put together, taken once it is.
  std::optional<wake_hangs::ContinuedWire> continued_wire_;
  std::shared_ptr<const house_tools::receipts::ReceiptFamilies> families_;
  house_tools::dispatch::DispatchRoutes routes_;

  // The wire and its tables, kept for the whole turn.
  tool_round::WireTables tables_;
  tool_round::InjectionFlags flags_;
  tool_round::HeldResearch research_;
  std::vector<platform::Json> loaded_skills_;
  std::vector<llm::ChatMessage> hangs_;
  tool_round::FileHangAges hang_ages_;
  std::vector<std::string> edited_paths_;
  std::vector<platform::Json> results_;
  std::uint32_t mutation_rounds_ = 0;
  WorkspaceMapTexts map_texts_;
  house_tools::wire::SameRequestStreak streak_;

  // The wake cycle.
  std::uint32_t wake_index_ = 1;
  bool step_budget_exhausted_ = false;
  // Whether a call of this turn used the agent browser.
  bool browser_touched_ = false;
  bool budget_mark_ = false;
  bool empty_expand_bookend_done_ = false;
  // A bookend with the guidance for a call cut off mid-arguments is in the
  // wire; it stays there for the rest of the turn.
  bool cut_guidance_in_wire_ = false;
  // Likewise the instruction to read a file before editing it.
  bool read_guidance_in_wire_ = false;
  std::uint32_t empty_rewakes_ = 0;
  side_calls::BailoutTurnState bailout_;
  std::optional<side_calls::mise_agent::MiseTurnState> prep_;
  // The quality gate runs at most once per turn, at a hand-back, when the
  // turn's settings switch it on; after a redo its instruction is seated on
  // every later wake.
  bool gate_done_ = false;
  std::optional<quality_gate::QualityGateTurnState> gate_state_;
  llm::LlmUsage prep_usage_;
};

}  // namespace host_chat_turn::loop

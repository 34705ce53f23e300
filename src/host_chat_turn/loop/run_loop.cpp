#include "host_chat_turn/loop/run_loop.hpp"

#include <algorithm>
#include <future>
#include <iostream>

#include "host_chat_turn/loop/turn_endings.hpp"
#include "host_chat_turn/loop/turn_loop.hpp"
#include "host_chat_turn/loop/wake_catalog.hpp"
#include "host_chat_turn/loop/window_context.hpp"
#include "host_chat_turn/prompt/base_system.hpp"
#include "host_chat_turn/render/conversation_render.hpp"
#include "host_chat_turn/resync/cv_resync.hpp"
#include "host_chat_turn/side_calls/mise_agent/inspect_mint.hpp"
#include "host_chat_turn/side_calls/mise_agent/mise_run.hpp"
#include "host_chat_turn/titles/topic_title.hpp"
#include "host_chat_turn/tool_round/cv_deposit.hpp"
#include "host_chat_turn/tool_round/round_fold.hpp"
#include "host_chat_turn/tool_round/round_tips.hpp"
#include "host_chat_turn/transcription/image_transcription.hpp"
#include "host_chat_turn/wake_hangs/last_wake_hangs.hpp"
#include "host_chat_turn/wire_cap/wire_cap.hpp"
#include "house_tools/browser/live_mint.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/terminal/control.hpp"
#include "house_tools/wire/card_painter.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "terminal/intent/intent_source.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/journal/mutation_journal.hpp"
#include "workspace_brain/thread_meta.hpp"
#include "workspace_brain/title_rule.hpp"

namespace host_chat_turn::loop {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

std::optional<HostTurnLlmOverlay> overlay_of(const std::optional<turn_bus::provider_seat::BackendModelConfig>& config) {
  if (!config) return std::nullopt;
  HostTurnLlmOverlay overlay;
  overlay.provider = config->provider;
  overlay.model = config->model;
  overlay.api_key = config->api_key;
  overlay.endpoint = config->endpoint;
  overlay.open_router_provider = config->open_router_provider;
  overlay.byok_key = config->byok_key;
  return overlay;
}

std::string now_rfc3339(const platform::time::Clock& clock) {
  return platform::time::format_rfc3339_utc(clock.now_ms());
}

}  // namespace

TurnLoop::TurnLoop(RunLoopInput input, const LoopServices& services)
    : in_(std::move(input)),
      services_(services),
      overlay_(overlay_of(in_.llm)),
      route_{in_.app,
             in_.bus,
             TurnAddress{in_.job_id, in_.chat_id, in_.tavrin_mode, in_.window_label, trimmed_or_none(in_.slot)},
             "coding_" + platform::ids::new_uuid_v4(),
             trimmed_or_none(in_.turn_id).value_or(world::mint_turn_id()),
             overlay_} {
  turn_id_ = route_.turn_id;
  assistant_live_id_ = trimmed_or_none(in_.assistant_live_id).value_or("assistant_" + turn_id_);
  session_id_ = route_.session_id;
  families_ = services_.families ? services_.families : in_.app.get<house_tools::receipts::ReceiptFamilies>();
  if (services_.routes) {
    routes_ = *services_.routes;
  } else if (auto bound = in_.app.get<house_tools::dispatch::DispatchRoutes>()) {
    routes_ = *bound;
  }
}

turn_bus::provider_seat::BackendModelConfig TurnLoop::dispatch_model() const {
  return {context_.provider, context_.api_key,  context_.model,
          context_.byok_key, context_.endpoint, context_.open_router_provider};
}

side_calls::SideCallContext TurnLoop::side_context() const {
  side_calls::SideCallContext side;
  side.session_id = context_.coding_session_id;
  side.thread_id = in_.chat_id;
  side.turn_id = turn_id_;
  side.provider = context_.provider;
  side.model = context_.model;
  side.api_key = context_.api_key;
  side.endpoint = context_.endpoint;
  side.provider_preferences = context_.open_router_provider;
  side.messages = context_.messages;
  side.workspace_map_text = map_texts_.context_text;
  side.workspace_map_text_with_attached = map_texts_.folders_text;
  side.has_visible_files = map_texts_.has_source_files;
  return side;
}

tool_round::RoundServices TurnLoop::round_services() const {
  return tool_round::RoundServices{
      *families_, in_.app.get<tool_round::TerminalRounds>().get(),
      in_.app.get<tool_round::SkillsSeat>().get(), in_.app.get<current_versions::CurrentVersionsDeposits>().get()};
}

bool TurnLoop::step_budget_now() const {
  return tool_round::step_budget_exhausted(in_.tavrin_mode, wake_index_, turn_.tool_count);
}

Json TurnLoop::body_with_session() const {
  Json body = base_body(route_.address);
  body["sessionId"] = context_.coding_session_id.empty() ? session_id_ : context_.coding_session_id;
  return body;
}

StepEnd TurnLoop::set_up() {
  turn_ = turn_record::TurnState::create(in_.workspace_root, in_.chat_id, in_.text, in_.model_content, in_.images,
                                         in_.llm ? in_.llm->model : std::string(), turn_id_);
  if (in_.started_at) turn_.created_at = *in_.started_at;
  turn_.sent_by_orchestrator = in_.via_tavrin;
  turn_.usage.add(in_.carried_usage);
  turn_.on_persist_failure = turn_record::window_notice_sink(in_.app, in_.chat_id);
  seal_chat_title();
  // Stopped before it began (a stop right after the start was answered, a
  // newer turn on the chat, a cancelled parent): the person's message is
  // still stored and the window still told the turn stopped, as for a stop
  // later on. The turn is not announced, since it never ran.
  if (in_.cancel.is_cancelled()) return cancel_exit(true);
  if (in_.tavrin_mode) {
    deposit_ = in_.deposit ? in_.deposit : std::optional<Json>(Json::object());
    resync::resync_host_cv_deposit(in_.app, in_.chat_id, deposit_);
  }
  announce_turn();
  model_text_ = in_.model_content;
  transcribe_images();
  return std::nullopt;
}

void TurnLoop::seal_chat_title() {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(in_.workspace_root);
  if (!database) return;
  std::error_code missing;
  if (!std::filesystem::exists(*database, missing)) return;
  // A chat the turn's claim began is titled as one the store did not hold.
  if (in_.thread_before_claim == false) return;
  const std::string title = workspace_brain::title_from_user_content(in_.text);
  if (auto sealed = workspace_brain::seal_untitled_thread_title(*database, in_.chat_id, in_.text); sealed && *sealed) {
    titles::emit_thread_meta(in_.app, in_.window_label, **sealed);
  }
  if (!in_.llm) return;
  auto accepts = workspace_brain::thread_title_accepts_topic(*database, in_.chat_id, title);
  if (!accepts || !*accepts) return;
  titles::spawn_topic_title(titles::TopicTitleSpawn{in_.app, *database, in_.chat_id, title, in_.text, in_.llm->model,
                                                    in_.llm->api_key, in_.llm->endpoint, in_.window_label});
}

void TurnLoop::announce_turn() {
  live_feed_ = turn_bus::LiveFeedKeep(in_.bus, in_.chat_id, turn_id_);
  Json body = base_body(route_.address);
  body["text"] = in_.text;
  body["wakeIndex"] = 1;
  body["sessionId"] = session_id_;
  body["turnId"] = turn_id_;
  body["assistantLiveId"] = assistant_live_id_;
  stamp_workspace_root(body, in_.workspace_root);
  if (in_.images) body["images"] = *in_.images;
  if (auto content = trimmed_or_none(in_.model_content)) body["modelContent"] = *content;
  if (in_.via_tavrin) body["viaTavrin"] = true;
  dispatch_notify(in_.app, *in_.bus, TURN_CONTEXT_KIND, std::move(body), overlay_);
}

void TurnLoop::transcribe_images() {
  if (render::user_image_parts_from_value(in_.images).empty()) return;
  if (transcription::model_supports_vision(overlay_)) return;
  transcription::TranscriptionInput input;
  input.overlay = overlay_;
  input.images = render::user_image_parts_from_value(in_.images);
  input.base_text = in_.model_content.value_or(in_.text);
  images_attached_ = false;
  if (transcription::transcription_or_key(overlay_).empty()) {
    model_text_ = transcription::merge_image_transcription_result(input.base_text, std::nullopt, input.images.size());
    return;
  }
  auto outcome = transcription::transcribe_images_for_turn(input, in_.cancel);
  if (!outcome) return;
  model_text_ = outcome->text;
  turn_.usage.add(outcome->usage);
}

void TurnLoop::apply_terminal_board() {
  auto board = house_tools::terminal::host_terminal_status_board(in_.app, in_.window_label, in_.chat_id);
  turn_context::with_open_suffix(context_, [&](std::vector<llm::ChatMessage>& suffix) {
    if (board) {
      tool_round::upsert_seated_message(suffix, llm::WorldSeat::TerminalBoard,
                                        llm::ChatMessage::bare("system", *board));
    } else {
      std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::TerminalBoard; });
    }
  });
}

// The chat's live browser section, replaced each wake; none removes it.
void TurnLoop::apply_browser_live() {
  const std::string lane(platform::text::trim(context_.thread_id));
  const std::optional<std::string> section =
      lane.empty() ? std::nullopt : house_tools::browser_tool::mint_browser_live_world_for(lane);
  turn_context::with_open_suffix(context_, [&](std::vector<llm::ChatMessage>& suffix) {
    std::erase_if(suffix, [](const llm::ChatMessage& m) { return m.seat == llm::WorldSeat::LiveBrowser; });
    if (section) {
      auto message = llm::ChatMessage::bare("system", *section);
      message.seat = llm::WorldSeat::LiveBrowser;
      tool_round::upsert_seated_message(suffix, llm::WorldSeat::LiveBrowser, std::move(message));
    }
  });
}

StepEnd TurnLoop::run_human_prep() {
  const side_calls::FeedRoute feed{in_.app, in_.bus,        in_.job_id, in_.window_label, route_.address.slot,
                                   in_.llm, in_.tavrin_mode};
  auto outcome = side_calls::mise_agent::run_mise_side_call(feed, model_text_.value_or(in_.text), side_context(),
                                                            in_.cancel, services_.side_timings);
  if ((!outcome && side_calls::is_cancelled_text(outcome.error())) || in_.cancel.is_cancelled()) {
    return cancel_exit(true);
  }
  if (!outcome) return std::nullopt;
  using Kind = side_calls::mise_agent::MiseSideCallOutcome::Kind;
  if (outcome->kind == Kind::Skipped) return std::nullopt;
  if (!outcome->trace.is_null()) turn_.model_call_traces.push_back(outcome->trace);
  if (outcome->kind != Kind::Answered) return std::nullopt;
  prep_usage_ = outcome->usage;
  prep_ = side_calls::mise_agent::MiseTurnState{std::move(outcome->answer)};
  const std::vector<std::string> wanted =
      side_calls::mise_agent::close_inspect_paths(in_.workspace_root, prep_->answer.files_to_load);
  inject_prep_answer(1, true);
  const std::vector<std::string> needed = house_tools::inspect::paths_needing_context_append(
      house_tools::inspect::paths_already_hanging(context_.messages, tables_.wire), wanted);
  if (needed.empty()) return std::nullopt;
  auto read = run_mise_inspect_fast_forward(needed);
  if ((!read && side_calls::is_cancelled_text(read.error())) || in_.cancel.is_cancelled()) return cancel_exit(true);
  if (read && *read) {
    // The read may have seated files, which changes the tools worth offering.
    prepare_wake_tools(context_, overlay_, in_.tavrin_mode, in_.app, in_.window_label, false,
                       tool_round::seated_files_this_turn(context_.messages, tables_.wire, deposit_), routes_);
    remint_map_and_crumbs_after_inspect();
  }
  return std::nullopt;
}

// The map sees the files the turn's wire already holds (a preparation read,
// before the first wake) as in context.
void TurnLoop::map_workspace() {
  WorkspaceMapInput map{in_.chat_id,
                        model_text_.value_or(in_.text),
                        map_in_context_paths(in_.app, in_.tavrin_mode, deposit_, context_.messages, tables_.wire),
                        edited_paths_,
                        in_.workspace_root,
                        in_.tavrin_mode};
  apply_host_workspace_map(in_.app, map, context_, map_texts_);
}

// The turn's first store and its workspace map at once, since the first
// request waits for both: the store for the history file's write to reach
// the disk (long on a busy disk), the map for the folder's tree and index.
// The map goes to a pool worker, where its mint runs anyway, and the store
// stays here; they share nothing (the map edits the wire, the store reads
// the turn's record). The map has ended before this returns, whatever
// happens, so nothing else touches the wire meanwhile.
void TurnLoop::map_workspace_while_storing() {
  platform::runtime::ThreadPool& pool = platform::runtime::blocking_pool();
  std::future<void> mapped;
  if (!pool.on_worker_thread()) {
    try {
      mapped = pool.submit([this] { map_workspace(); });
    } catch (const std::exception& error) {
      std::cerr << "[desktop] the workspace map runs after the turn's store: " << error.what() << '\n';
    }
  }
  struct MapEnded {
    std::future<void>& mapped;
    ~MapEnded() {
      if (mapped.valid()) mapped.wait();
    }
  } const ended{mapped};
  (void)turn_.checkpoint();
  if (!mapped.valid()) return map_workspace();
  try {
    mapped.get();
  } catch (const std::future_error& refused) {
    // A pool that is shutting down drops the job unrun.
    if (refused.code() != std::future_errc::broken_promise) throw;
    map_workspace();
  }
}

void TurnLoop::inject_prep_answer(std::uint32_t wake, bool include_content) {
  if (!prep_) return;
  turn_context::with_open_suffix(context_, [&](std::vector<llm::ChatMessage>& suffix) {
    prep_->inject_into_messages(suffix, wake, include_content);
  });
}

void TurnLoop::put_next_move_note() {
  const std::string text = prompt::user_current_datetime_line() + "\n" + std::string(tool_round::NEXT_MOVE_HEADING) +
                           "\n" + std::string(tool_round::NEXT_MOVE_INSTRUCTION);
  turn_context::with_open_suffix(context_, [&](std::vector<llm::ChatMessage>& suffix) {
    tool_round::upsert_seated_message(suffix, llm::WorldSeat::NextMove, llm::ChatMessage::bare("system", text));
  });
}

void TurnLoop::mint_first_world() {
  turn_context::ContextMintInput mint;
  mint.thread_id = in_.chat_id;
  mint.turn_id = turn_id_;
  mint.coding_session_id = session_id_;
  mint.orchestrated = in_.tavrin_mode;
  mint.coding_slot = in_.slot;
  mint.overlay = overlay_;
  mint.workspace_root = in_.workspace_root;
  mint.images = images_attached_ ? in_.images : std::nullopt;
  mint.wake_tool_prefs = in_.settings;
  mint.attached_paths = in_.attached_paths;
  // Read once for the whole turn: the mint takes the previous turn's facts
  // from it and every wake's world its earlier turns.
  std::optional<previous_turns::StoredThread> stored_thread;
  if (auto database = previous_turns::stored_thread_database(in_.workspace_root)) {
    stored_thread = services_.stored_threads->load(*database, in_.chat_id);
    // What the person undid is kept in the same file, beside the changes.
    // Unreadable, the recall only lacks the line; the turn goes on.
    if (stored_thread) {
      if (auto undone = workspace_brain::journal::undone_changes(*database, in_.chat_id)) {
        stored_thread->undone = std::move(*undone);
      }
      mint.prior_facts = previous_turns::prior_turn_facts(*stored_thread, turn_id_);
      undone_unseen_ = previous_turns::undone_since(stored_thread->undone, mint.prior_facts->started_at);
    }
  }
  mint.stored_thread = stored_thread ? &*stored_thread : nullptr;
  context_ = turn_context::mint_coding_turn_context(in_.app, mint);
  context_.polish_directives = in_.polish_directives;
  adopt_window_context(context_, in_.app, in_.tavrin_mode, overlay_);
  // An orchestrated turn never shows the earlier turns.
  if (stored_thread && !in_.tavrin_mode) earlier_turns_ = std::move(*stored_thread);
  // A continued turn throws its fresh world away before any wake, so the
  // world gets no recall of the earlier turns: on a long chat that is most
  // of its text. The continued wire keeps the seat it was sent with.
  continued_wire_ = continue_last_world();
  deposit_one_shot_world(context_, continued_wire_ ? nullptr : previous_turns(), in_.text,
                         images_attached_ ? in_.images : std::nullopt, model_text_);
}

const previous_turns::RenderedTurns* TurnLoop::previous_turns() {
  if (!previous_turns_ && earlier_turns_) {
    previous_turns_.emplace(*earlier_turns_,
                            context_.turn_id.empty() ? std::nullopt : std::optional<std::string>(context_.turn_id));
    earlier_turns_.reset();
  }
  return previous_turns_ ? &*previous_turns_ : nullptr;
}

std::optional<wake_hangs::ContinuedWire> TurnLoop::continue_last_world() {
  // Wanted only here: a turn that starts fresh lets its copy go at once.
  wake_hangs::WireCopyAhead ahead = std::move(wire_ahead_);
  const bool continues = !is_blank(context_.prior_assistant_reply) || context_.prior_turn_interrupted;
  if (in_.tavrin_mode || !continues) return std::nullopt;
  // The last wire still shows an edit the person undid since; a fresh world
  // recalls the earlier turns with what was restored.
  if (undone_unseen_) return std::nullopt;
  wake_hangs::ContinueInput carry{
      in_.chat_id,
      in_.workspace_root,
      render::live_user_message_content(in_.text, images_attached_ ? in_.images : std::nullopt, model_text_),
      context_.prior_assistant_reply,
      transcription::model_supports_vision(overlay_) ? render::user_image_parts_from_value(in_.images)
                                                     : std::vector<llm::ImagePart>{},
      context_.prior_turn_id};
  return wake_hangs::last_wake_store().continue_last_world(carry, &ahead);
}

// The world steps before a wake. The first wake runs only the unconditional
// ones after its context mint (its map and preparation answer are put in by
// run()); a re-wake re-mints the one-shot world and re-seats the preparation
// answer, mapping the workspace again after a tool round or a redo but not
// after an empty expand or a note added to the wire.
void TurnLoop::prepare_world_steps(bool remint_world, bool with_map, bool reinject_prep) {
  if (remint_world) {
    context_.world =
        world::mint_one_shot_world(in_.app, in_.chat_id, in_.workspace_root, in_.tavrin_mode,
                                   context_.coding_slot.value_or(""), images_attached_ ? in_.images : std::nullopt);
    adopt_window_context(context_, in_.app, in_.tavrin_mode, overlay_);
    deposit_one_shot_world(context_, previous_turns(), in_.text,
                           images_attached_ ? in_.images : std::nullopt, model_text_);
    wake_hangs::splice_hangs_before_last_user(context_, hangs_);
  }
  const bool seated = tool_round::seated_files_this_turn(context_.messages, tables_.wire, deposit_);
  const bool budget = remint_world ? step_budget_now() : false;
  prepare_wake_tools(context_, overlay_, in_.tavrin_mode, in_.app, in_.window_label, budget, seated, routes_);
  if (with_map && remint_world) {
    WorkspaceMapInput map{in_.chat_id,
                          model_text_.value_or(in_.text),
                          map_in_context_paths(in_.app, in_.tavrin_mode, deposit_, context_.messages, tables_.wire),
                          edited_paths_,
                          in_.workspace_root,
                          in_.tavrin_mode};
    apply_host_workspace_map(in_.app, map, context_, map_texts_);
  }
  if (remint_world) {
    if (flags_.after_tools) house_tools::research::flush_pending_research(research_.seated, research_.pending);
    resync::resync_host_cv_deposit(in_.app, in_.chat_id, deposit_);
  }
  context_.current_versions_deposit.reset();
  tool_round::apply_host_current_versions_mint(context_, deposit_, !in_.tavrin_mode,
                                               in_.app.get<current_versions::CurrentVersionsDeposits>().get());
  apply_browser_live();
  apply_terminal_board();
  if (families_) {
    tool_round::inject_host_turn_tool_wire(
        context_, flags_, research_, tables_,
        tool_round::InjectionInput{in_.tavrin_mode, deposit_, loaded_skills_, mutation_rounds_, std::nullopt},
        round_services());
  }
  if (reinject_prep) inject_prep_answer(wake_index_, mutation_rounds_ < tool_round::SKILLS_SEAT_FILE_ROUND_LIMIT);
  if (gate_state_) gate_state_->inject_into_messages(context_);
}

WakeOutcome TurnLoop::stream_wake() {
  WakeRequest request;
  request.session_id = context_.coding_session_id;
  request.model = context_.model;
  request.api_key = context_.api_key;
  request.endpoint = context_.endpoint;
  request.provider_preferences = context_.open_router_provider;
  apply_coding_tool_hide(context_, in_.tavrin_mode, wake_index_, turn_.tool_count);
  {
    const auto deposits = in_.app.get<current_versions::CurrentVersionsDeposits>();
    wire_cap::WireCapServices cap;
    cap.deposits = deposits.get();
    cap.previous_turns = [this] { return previous_turns(); };
    wire_cap::enforce_wire_cap(cap, context_, wire_cap::WireCapTurn{deposit_, in_.tavrin_mode});
  }
  step_budget_exhausted_ = step_budget_now();
  request.tools = context_.tools;
  // The request takes the turn's wire whole and the turn gets its copy back
  // once the call has ended: copying a long chat's wire first held up every
  // request by a pass over all its messages.
  const std::size_t own_messages = context_.messages.size();
  request.messages =
      std::make_shared<const std::vector<llm::ChatMessage>>(bailout_.request_messages(std::move(context_.messages)));
  struct WireTakenBack {
    std::vector<llm::ChatMessage>& wire;
    const std::vector<llm::ChatMessage>& sent;
    std::size_t count;
    ~WireTakenBack() { wire.assign(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(count)); }
  } const taken_back{context_.messages, *request.messages, own_messages};
  // The wire this capture replaces is let go when this function returns,
  // after the request went out.
  wake_hangs::SentMessages replaced_wire;
  if (!in_.tavrin_mode) replaced_wire = wake_hangs::capture_last_wake(in_.chat_id, request.messages, context_.turn_id);

  const bool continuing = !bailout_.shown_so_far().empty();
  const auto feed_index = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, continuing ? bailout_.feed_wake_index(wake_index_) : wake_index_));
  std::shared_ptr<const turn_bus::feed_lane::ToolCardPainter> painter =
      std::make_shared<const house_tools::wire::HouseToolCardPainter>(::terminal::intent::classified_intents());
  const std::optional<std::string> seed =
      continuing ? std::optional<std::string>(bailout_.shown_so_far()) : std::nullopt;
  // The lane watches the turn's token: a stop ends its reveal at once
  // instead of typing out the backlog.
  auto lane = services_.pacer ? turn_bus::feed_lane::StreamFeedLane::start(in_.app, in_.bus, painter, in_.cancel,
                                                                           seed, *services_.pacer)
                              : turn_bus::feed_lane::StreamFeedLane::start(in_.app, in_.bus, painter, in_.cancel, seed);
  auto cells = std::make_shared<WakeCells>(bailout_.budget());
  const platform::runtime::CancellationToken stream_token = in_.cancel.child();
  DeltaHandlerSetup setup;
  setup.job_id = in_.job_id;
  setup.thread_id = in_.chat_id;
  setup.session_id = request.session_id;
  setup.turn_id = turn_id_;
  setup.mode = in_.tavrin_mode ? "tavrin" : "human";
  setup.assistant_live_id = assistant_live_id_;
  setup.window_label = route_.address.window_label;
  setup.wake_index = wake_index_;
  setup.reasoning_wake_index = feed_index;
  setup.continue_reasoning = continuing;
  setup.via_tavrin = in_.via_tavrin;
  setup.cells = cells;
  setup.stream_token = stream_token;
  setup.push = [lane](Json item) { lane.push(std::move(item)); };
  setup.push_tool_piece = [lane](const turn_bus::feed_lane::ToolCallPiece& piece) { lane.push_tool_piece(piece); };
  StreamDeltaHandler handler(std::move(setup));
  if (continuing) handler.start_reasoning_on_new_line();
  const std::string started_at = now_rfc3339(*turn_.clock);
  const WakeBody body = wake_request_body(request, *services_.wire_messages, in_.chat_id);
  auto stream = stream_coding_wake(request, body, handler, stream_token, in_.cancel, services_.stream);
  std::move(lane).finish();
  return WakeOutcome{std::move(stream), std::move(cells), std::move(request), started_at};
}

StepEnd TurnLoop::wake_cycle() {
  for (;;) {
    if (in_.cancel.is_cancelled()) return cancel_exit(false);
    turn_.wake_counter = wake_index_;
    StepEnd end = handle_wake(stream_wake());
    if (end) return end;
  }
}

platform::Result<TurnResult> TurnLoop::run() {
  // The last wire is copied while the turn reads its history; an
  // orchestrated turn never continues one.
  if (!in_.tavrin_mode) wire_ahead_ = wake_hangs::last_wake_store().copy_ahead(in_.chat_id);
  if (StepEnd stopped = set_up()) return std::move(*stopped);
  if (StepEnd stopped = wait_for_index_build()) return std::move(*stopped);
  mint_first_world();
  prepare_world_steps(false, false, false);
  const bool continues = !is_blank(context_.prior_assistant_reply) || context_.prior_turn_interrupted;
  if (!in_.tavrin_mode && !continues) {
    if (services_.workspace_map_before_preparation) map_workspace();
    if (StepEnd stopped = run_human_prep()) return std::move(*stopped);
  } else if (continued_wire_) {
    std::move(*continued_wire_).adopt_into(context_);
    continued_wire_.reset();
  }
  apply_terminal_board();
  // Nothing below changes the provider, so a turn that cannot run is told so
  // before its first store, as it always was.
  const bool runnable = turn_context::coding_context_provider_runnable(context_);
  if (runnable) {
    turn_.usage.add(prep_usage_);
    map_workspace_while_storing();
  } else {
    map_workspace();
  }
  // Once the map is in, the preparation answer moves to its late seat.
  inject_prep_answer(2, mutation_rounds_ < tool_round::SKILLS_SEAT_FILE_ROUND_LIMIT);
  put_next_move_note();
  apply_coding_tool_hide(context_, in_.tavrin_mode, wake_index_, turn_.tool_count);
  stamp_minted_wake_request(route_, context_, wake_index_, true);
  if (!runnable) return fail_exit(std::string(NO_RUNNABLE_PROVIDER_TEXT));
  StepEnd end = wake_cycle();
  return std::move(*end);
}

platform::Result<TurnResult> run_loop(RunLoopInput input, const LoopServices& services) {
  TurnLoop loop(std::move(input), services);
  return loop.run();
}

}  // namespace host_chat_turn::loop

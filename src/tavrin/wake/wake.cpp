/*
 * Asks the orchestrator model for tool calls, round after round, until a round yields a decision
 * or a failure. wake_tavrin puts a WakeRun on the stack, whose run() prepares the folder tree, the
 * messages and the tool list once and then loops over round(). A round orders the messages,
 * streams a completion and goes on to after_error or after_completion; the latter hands the calls
 * to run_batch, which builds the decision or appends tool results. These steps return an empty
 * optional to mean another round, and messages_ carries what was learned from one round to the
 * next.
 */
#include "tavrin/wake/wake.hpp"

#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/dsml/leak_repair.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_bodies.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/render.hpp"
#include "tavrin/events/feed.hpp"
#include "tavrin/wake/batch_texts.hpp"
#include "tavrin/wake/stream_feed.hpp"
#include "tavrin/wake_order/wake_order.hpp"
#include "tavrin/wake_texts/coding_send.hpp"
#include "tavrin/wake_texts/prompt.hpp"
#include "tavrin/wake_texts/tool_catalogue.hpp"

namespace tavrin::wake {

namespace {

using ledger::WakeResult;
using llm::ChatMessage;
using llm::ToolCall;
using llm::usage::LlmUsage;
using platform::Json;
using platform::Result;
using platform::runtime::CancellationToken;
using SteadyTime = std::chrono::steady_clock::time_point;

// Clamps at the 32-bit maximum instead of wrapping. With a = 4294967290 and b = 10 the room is 5,
// so the result is 4294967295. Measuring the room first keeps the sum itself from overflowing.
std::uint32_t wake_add_saturating(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

void wake_add_usage(LlmUsage& total, const LlmUsage& add) {
  total.prompt_tokens = wake_add_saturating(total.prompt_tokens, add.prompt_tokens);
  total.completion_tokens = wake_add_saturating(total.completion_tokens, add.completion_tokens);
  total.total_tokens = wake_add_saturating(total.total_tokens, add.total_tokens);
  total.cached_tokens = wake_add_saturating(total.cached_tokens, add.cached_tokens);
  total.cost += add.cost;
}

// What one answered model call of a round left for its events and feed items.
struct AnsweredRound {
  SteadyTime start;
  std::string model;
  // A copy taken before the reply and the tool results are appended, so the event shows what the
  // model was asked, whatever the batch later does to messages_.
  std::vector<ChatMessage> request_messages;
  LlmUsage usage;
  std::vector<ToolCall> calls;
  std::string summary;
};

// The text goes back to the model whether or not the tool worked; ok decides whether a handoff
// counts as filled.
struct ToolOutcome {
  std::string text;
  bool ok = false;
};

// Lives for a single wake. Apart from the job id, the constructor arguments that are objects are
// held by reference and must outlive the run, and tuning.clock is dereferenced at once, so it must
// not be null.
class WakeRun {
 public:
  WakeRun(const backend::CodingBackend& backend, const brief::DriverLlm& driver, const brief::TavrinBrief& brief,
          session::TavrinSession& session, prep::PrepReceipt& prep, const events::WakeSink& sink,
          const CancellationToken& cancel, std::string_view job_id, std::uint32_t wake_number,
          const WakeTuning& tuning)
      : backend_(backend),
        driver_(driver),
        brief_(brief),
        session_(session),
        prep_(prep),
        sink_(sink),
        cancel_(cancel),
        job_id_(job_id),
        wake_number_(wake_number),
        tuning_(tuning),
        clock_(*tuning.clock) {}

  Result<TavrinDecision> run() {
    thread_ = std::string(session_.coding_thread_id.value_or(""));
    if (platform::text::is_blank(thread_)) return platform::fail(std::string(MISSING_THREAD_TEXT));

    // A blank query is passed on as no query at all rather than as an empty string.
    const std::string_view salience = platform::text::trim(prep_.salience_query);
    auto tree = backend_
                    .begin_prep(job_id_, thread_,
                                salience.empty() ? std::nullopt : std::optional<std::string>(std::string(salience)),
                                cancel_)
                    .wait();
    if (!tree) return platform::fail(std::string(MINT_FAILED_PREFIX) + tree.error());
    if (platform::text::is_blank(*tree)) return platform::fail(std::string(MINT_EMPTY_TEXT));
    // Must happen before build_wake_messages, which is given this receipt.
    prep_.current_world_state = std::move(*tree);

    messages_ = wake_texts::build_wake_messages(brief_, session_, &prep_);
    // Settled once for the wake: the same flag selects the offered tools and later makes run_batch
    // refuse lookups, so the offer and the refusals agree.
    include_lookup_ = wake_texts::include_lookup_tools(session_, prep_);
    tools_ = wake_texts::tavrin_tools(include_lookup_);
    // Job "j1" at wake 3 gives "tavrin:j1:3". The id stays the same through all rounds, which ties
    // their feed items together.
    assistant_id_ = "tavrin:" + job_id_ + ":" + std::to_string(wake_number_);
    feed(thread_, Json{{"phase", "wake_start"}, {"assistantId", assistant_id_}, {"model", driver_.model}});

    for (;;) {
      if (auto end = round()) return std::move(*end);
    }
  }

 private:
  // The thread is a parameter because a handoff's tool items go to the thread of its slot, while
  // the wake's own items go to thread_.
  void feed(const std::string& thread, Json item) const {
    events::project_tavrin_feed(backend_, job_id_, thread, std::move(item), cancel_);
  }

  void emit(std::string_view model, const std::vector<ChatMessage>& messages, const LlmUsage& usage,
            std::string_view reasoning, WakeResult result, std::optional<std::string> error,
            std::optional<std::string> action, std::string_view note, const std::vector<ToolCall>& calls,
            SteadyTime start) const {
    events::emit_tavrin_wake(sink_, job_id_, session_, model, messages, usage, reasoning, result, std::move(error),
                             std::move(action), note, calls, start, clock_);
  }

  // The events of a round that ended before or without an answer.
  void emit_unanswered(WakeResult result, std::optional<std::string> error, std::string_view note,
                       SteadyTime start) const {
    // Reports usage_, the running total of the answered rounds, where emit_answered reports the
    // usage of its own round. After answers of 100 and 150 prompt tokens, a failed third round
    // shows 250.
    emit(driver_.model, messages_, usage_, reasoning_, result, std::move(error), std::nullopt, note, {}, start);
  }

  void emit_answered(const AnsweredRound& round, WakeResult result, std::optional<std::string> error,
                     std::optional<std::string> action, std::string_view note) const {
    emit(round.model, round.request_messages, round.usage, reasoning_, result, std::move(error), std::move(action),
         note, round.calls, round.start);
  }

  static Result<TavrinDecision> decision_failed(std::string_view error) {
    return platform::fail(std::string(DECISION_FAILED_PREFIX) + std::string(error));
  }

  // A miss was recorded; true when the wake may ask again.
  bool take_miss() { return ++misses_ <= tuning_.max_tool_choice_misses; }

  // One round; nothing when the wake goes on to the next.
  std::optional<Result<TavrinDecision>> round() {
    const SteadyTime start = clock_.steady_now();
    // Catches a stop that came between rounds, before another model call is paid for. It also ends
    // a wake that was stopped while the reasoning bailout ran.
    if (cancel_.is_cancelled()) {
      emit(driver_.model, messages_, LlmUsage{}, "", WakeResult::Cancelled, std::string(llm::STOPPED), std::nullopt,
           "", {}, start);
      return decision_failed(llm::STOPPED);
    }
    // The stream and the model call get a token of their own for this round. The later checks read
    // cancel_ instead, so they respond to a stop of the job and not to the end of one stream.
    const CancellationToken child = cancel_.child();
    WakeStreamState stream =
        begin_wake_stream_round(backend_, job_id_, thread_, assistant_id_, driver_.model, shared_, child, clock_);
    // Repeated each round because corrections, tool results and refreshed facts are added between
    // calls. Seats travel with their messages, so an already ordered list can be ordered again.
    messages_ = wake_order::order_tavrin_wake_messages(std::move(messages_));

    auto completion = call_model(stream, child);
    if (!completion) return after_error(completion.error(), start);
    return after_completion(stream, std::move(*completion), start);
  }

  Result<llm::ToolsCompletion> call_model(WakeStreamState& stream, const CancellationToken& child) const {
    const llm::OptionalEndpoint endpoint =
        driver_.endpoint ? llm::OptionalEndpoint(std::string_view(*driver_.endpoint)) : std::nullopt;
    const std::optional<std::string> url = llm::openai_compatible_url(endpoint);
    // Only a view into url, which therefore has to stay in scope until the request has finished.
    const std::optional<std::string_view> url_view =
        url ? std::optional<std::string_view>(*url) : std::optional<std::string_view>();
    const Json body = llm::tools_request_body(driver_.model, messages_, tools_, WAKE_TEMPERATURE, thread_,
                                              llm::openrouter_request_shape(endpoint));
    const llm::ToolsDeltaSink on_delta = [&stream](const llm::ToolsStreamDelta& delta) {
      on_wake_stream_delta(stream, delta);
    };
    // The body is built once outside the lambda, so a retry sends the same request. Each attempt
    // first reports AttemptStart, which lets the stream state tell its deltas from those of the
    // attempt before.
    auto outcome = llm::with_advised_retry(
        child, tuning_.stream, tuning_.retry_pause,
        [&](const llm::StreamTuning& stream_tuning) -> Result<llm::ToolsCompletion> {
          on_wake_stream_delta(stream, llm::AttemptStart{});
          return llm::stream_tools_chat_completions(body, driver_.api_key, driver_.model, driver_.app_referer,
                                                    thread_, child, on_delta, url_view, stream_tuning);
        });
    // Gives an empty error some wording, so that the text behind the failure prefix is never
    // blank.
    if (!outcome && outcome.error().empty()) return platform::fail(std::string("completion failed"));
    return outcome;
  }

  std::optional<Result<TavrinDecision>> after_error(const std::string& error, SteadyTime start) {
    // Tested before cancellation and before the error text: a stream given up for its reasoning
    // also arrives here as an error, and would otherwise end the wake.
    if (shared_->bailout_flag.load()) {
      const std::string captured = shared_->reasoning();
      const std::optional<bailout::BailoutPair> pair =
          bailout::run_reasoning_bailout(captured, driver_, thread_, cancel_, tuning_.bailout);
      // The next round starts from the condensed decisions and next move when the bailout produced
      // a pair, and from a general nudge when it did not. The message is added before the event is
      // emitted, so the event's messages include it.
      messages_.push_back(ChatMessage::user(pair ? bailout::bailout_rewake_user_message(pair->decisions,
                                                                                        pair->next_move)
                                                 : std::string(bailout::BAILOUT_NUDGE_TEXT)));
      shared_->bailout_count.fetch_add(1);
      emit(driver_.model, messages_, LlmUsage{}, captured, WakeResult::Ok, std::nullopt, std::nullopt,
           pair ? "reasoning_bailout_condensed" : "reasoning_bailout_generic", {}, start);
      // A bailout does not go through take_miss and so leaves the allowance for missing tool calls
      // untouched.
      return std::nullopt;
    }
    // Keeps a stop apart from a provider failure: both end the wake, but the event says Cancelled
    // instead of Failed.
    if (cancel_.is_cancelled() || error == llm::STOPPED) {
      emit_unanswered(WakeResult::Cancelled, error, "", start);
      return decision_failed(error);
    }
    // Some misses come back as an error instead of an answer without calls. They are recorded as
    // Ok and share the counter with the misses in after_completion; there is no assistant text to
    // keep, so only the correction is appended.
    if (is_tavrin_tool_choice_miss(error)) {
      emit_unanswered(WakeResult::Ok, std::nullopt, "tool_choice_required_miss_empty_completion", start);
      if (!take_miss()) return decision_failed(TOO_MANY_MISSES_TEXT);
      messages_.push_back(tavrin_tool_required_message());
      return std::nullopt;
    }
    emit_unanswered(WakeResult::Failed, error, "", start);
    return decision_failed(error);
  }

  std::optional<Result<TavrinDecision>> after_completion(WakeStreamState& stream, llm::ToolsCompletion completion,
                                                         SteadyTime start) {
    // Gets the content as it was received, before the leak repair below.
    push_assistant_fragment(stream, completion.content, completion.reasoning, true);
    wake_add_usage(usage_, completion.usage);
    // Blank reasoning leaves the earlier text in place, so a seal can show the reasoning of a
    // previous round.
    if (!platform::text::is_blank(completion.reasoning)) reasoning_ = completion.reasoning;
    // The calls are moved out here; from this point on only repaired.tool_calls may be used.
    llm::dsml::TransportLeakRepair repaired =
        llm::dsml::repair_tavrin_dsml_leak(completion.content, std::move(completion.tool_calls));

    AnsweredRound round{start, completion.model, messages_, completion.usage, std::move(repaired.tool_calls), ""};
    round.summary = tavrin_tool_calls_summary(round.calls);
    if (repaired.calls_rebuilt) {
      // With two rebuilt calls the summary starts "dsml_recovered:2 ", which marks in the event
      // that the calls came from repaired text.
      round.summary = "dsml_recovered:" + std::to_string(repaired.rebuilt_count) + " " + round.summary;
    }

    if (round.calls.empty()) {
      const std::vector<ToolCall> none;
      emit(round.model, round.request_messages, round.usage, reasoning_, WakeResult::Ok, std::nullopt, std::nullopt,
           repaired.markup_stripped ? "tool_choice_required_miss_dsml_stripped" : "tool_choice_required_miss", none,
           start);
      // The event is out before the count is checked, so the last miss is recorded too. misses_ is
      // never reset: with a limit of 8, the ninth miss of the wake ends it even if rounds with
      // tool calls lie between.
      if (!take_miss()) return decision_failed(TOO_MANY_MISSES_TEXT);
      // Keeps the model's own words in front of the correction that answers them; a blank reply
      // would add an empty message.
      if (!platform::text::is_blank(repaired.content)) {
        messages_.push_back(ChatMessage::bare("assistant", repaired.content));
      }
      messages_.push_back(tavrin_tool_required_message());
      return std::nullopt;
    }

    // Has to precede run_batch: in the chat protocol a tool result answers a call in an earlier
    // assistant message, matched by id. The repaired calls are stored, so rebuilt ones have their
    // ids there as well.
    messages_.push_back(ChatMessage::assistant_tool_calls(repaired.content, round.calls));
    // When the batch decides or is stopped it emits its own event, so the one below is only for a
    // batch that leads to another round.
    if (auto end = run_batch(round)) return end;
    emit_answered(round, WakeResult::Ok, std::nullopt, std::nullopt, round.summary);
    return std::nullopt;
  }

  // ---- the tool batch ----

  Json tool_item(std::string_view phase, const AnsweredRound& round, const ToolCall& call, const std::string& name,
                 const Json& arguments) const {
    return Json{{"phase", phase},       {"assistantId", assistant_id_}, {"model", round.model},
                {"toolCallId", call.id}, {"toolName", name},            {"arguments", arguments}};
  }

  void tool_start(const std::string& thread, const AnsweredRound& round, const ToolCall& call,
                  const std::string& name, const Json& arguments) const {
    feed(thread, tool_item("tool_start", round, call, name, arguments));
  }

  // Answers a call twice over: the window gets a feed item with the outcome flags, and the model
  // gets the text alone. A refusal therefore has to explain itself in its text.
  void tool_result(const std::string& thread, const AnsweredRound& round, const ToolCall& call,
                   const std::string& name, const Json& arguments, std::string text, bool ok,
                   std::optional<std::string_view> ignored_because = std::nullopt) {
    Json item = tool_item("tool_result", round, call, name, arguments);
    item["resultText"] = text;
    item["ok"] = ok;
    if (ignored_because) {
      item["ignored"] = true;
      item["reason"] = std::string(*ignored_because);
    }
    feed(thread, std::move(item));
    messages_.push_back(ChatMessage::tool_result(call.id, std::move(text)));
  }

  // Works on a copy meant for the backend, so feed items keep showing the arguments the model
  // wrote. Arguments that are not an object, or a session without a deposit, pass through
  // unchanged.
  Json with_coverage(Json arguments) const {
    if (arguments.is_object() && session_.current_versions_deposit) {
      arguments["hostPathCoverage"] = current_versions::path_coverage_from_deposit(*session_.current_versions_deposit);
    }
    return arguments;
  }

  // Nothing when the tool failed while the job was stopping (the stop event
  // is already out).
  std::optional<ToolOutcome> run_workspace_tool(const AnsweredRound& round, const std::string& thread,
                                                const std::string& name, Json arguments, const ToolCall& call) {
    // Waits for the result, so the calls of a batch run one after another in the model's order.
    auto result = backend_
                      .tavrin_workspace_tool(job_id_, thread, name, std::move(arguments), call.id,
                                             driver_.backend_model_config(), cancel_)
                      .wait();
    if (result) {
      // When the absorbed facts change the session, the message in the running conversation is
      // replaced, or removed if nothing is left, so that the next round does not reason from old
      // versions.
      if (session_.absorb_current_versions_facts(result->deposit_blocks, result->paths, result->cleared)) {
        const std::string_view content = platform::text::trim(session_.latest_current_versions_content);
        if (content.empty()) {
          wake_texts::remove_current_versions_message(messages_);
        } else {
          wake_texts::refresh_current_versions_message(messages_, content);
        }
      }
      return ToolOutcome{std::move(result->text), true};
    }
    if (cancel_.is_cancelled()) {
      emit_answered(round, WakeResult::Cancelled, std::string(llm::STOPPED), std::nullopt, round.summary);
      return std::nullopt;
    }
    // An ordinary failure becomes text the model can react to in the next round.
    return ToolOutcome{workspace_tool_failed_text(name, result.error()), false};
  }

  std::optional<Result<TavrinDecision>> run_batch(const AnsweredRound& round) {
    // Looked up before any call runs, because a close may stand ahead of the handoff it conflicts
    // with. For a batch of close, then handoff with instructions, the close is refused although it
    // comes first.
    bool handoff_with_instructions = false;
    for (const ToolCall& call : round.calls) {
      if (wake_texts::house_tool_name(call.function.name) == wake_texts::TOOL_HANDOFF &&
          !wake_texts::instructions_to_coding_agent_this_turn_from_args(parse_tool_arguments(call.function.arguments))
               .empty()) {
        handoff_with_instructions = true;
      }
    }
    // Holds the filled slots, sorted by slot name, whereas seatings keeps call order. Handoffs to
    // "b" and then "a" give a decision that lists "a" first and takes its message from "a".
    std::map<std::string, PendingHandoff> handoffs;
    std::vector<Json> seatings;

    for (const ToolCall& call : round.calls) {
      const std::string name = wake_texts::house_tool_name(call.function.name);
      const Json arguments = parse_tool_arguments(call.function.arguments);

      if (wake_texts::is_close_tool(name)) {
        if (handoff_with_instructions) {
          tool_result(thread_, round, call, name, arguments, close_beside_handoff_text(name), false,
                      CLOSE_IGNORED_REASON);
          continue;
        }
        // Reached only when no handoff in the batch has instructions, so handoffs is still empty
        // and a close cannot discard one. Calls after an accepted close are not run.
        auto decision = decision_from_close_tool(name, arguments);
        if (!decision) return Result<TavrinDecision>(platform::fail(std::move(decision.error())));
        feed(thread_, Json{{"phase", "wake_seal"},
                           {"assistantId", assistant_id_},
                           {"model", round.model},
                           {"content", decision->summary},
                           {"reasoning", reasoning_},
                           {"closeAction", decision->action},
                           {"summary", decision->summary}});
        emit_answered(round, WakeResult::Ok, std::nullopt, decision->action, decision->summary);
        return Result<TavrinDecision>(std::move(*decision));
      }

      if (name == wake_texts::TOOL_HANDOFF) {
        const std::string instructions = wake_texts::instructions_to_coding_agent_this_turn_from_args(arguments);
        const std::string slot = wake_texts::slot_from_tool_args(arguments);
        // Only successful handoffs are in the map, so after a failed one a second call in the same
        // batch may still fill the slot.
        if (handoffs.contains(slot)) {
          tool_start(thread_, round, call, name, arguments);
          tool_result(thread_, round, call, name, arguments, handoff_already_filled_text(), false);
          continue;
        }
        // A slot without a thread of its own falls back to the main coding thread.
        const std::string thread = session_.thread_for_slot(slot).value_or(thread_);
        tool_start(thread, round, call, name, arguments);
        if (instructions.empty()) {
          tool_result(thread, round, call, name, arguments, handoff_needs_instructions_text(), false);
          continue;
        }
        Json host = arguments;
        // Writes the resolved slot into the arguments, so the backend and the seating both name it
        // even when the model left it out.
        if (host.is_object()) host["slot"] = slot;
        // Copied before the coverage is added: the decision's seatings carry the slot but no
        // coverage that was put in for the backend.
        Json seating = host;
        auto outcome = run_workspace_tool(round, thread, name, with_coverage(std::move(host)), call);
        // The stop event has already been emitted by run_workspace_tool, and no further round will
        // need an answer to this call.
        if (!outcome) return decision_failed(llm::STOPPED);
        if (outcome->ok) {
          handoffs[slot] = PendingHandoff{slot, instructions};
          seatings.push_back(std::move(seating));
        }
        tool_result(thread, round, call, name, arguments, std::move(outcome->text), outcome->ok);
        continue;
      }

      if (wake_texts::is_workspace_tool(name)) {
        // The model can name a tool it was not offered; the refusal tells it so without reaching
        // the backend.
        if (wake_texts::is_lookup_tool(name) && !include_lookup_) {
          tool_result(thread_, round, call, name, arguments, lookup_not_offered_text(name), false);
          continue;
        }
        tool_start(thread_, round, call, name, arguments);
        Json host = name == wake_texts::TOOL_INSPECT_FILE ? with_coverage(arguments) : arguments;
        auto outcome = run_workspace_tool(round, thread_, name, std::move(host), call);
        if (!outcome) return decision_failed(llm::STOPPED);
        tool_result(thread_, round, call, name, arguments, std::move(outcome->text), outcome->ok);
        continue;
      }

      // An unknown name is answered in the conversation only, with no feed item, so that the call
      // does not stay unanswered in the next request.
      messages_.push_back(ChatMessage::tool_result(call.id, unknown_tool_text(name, include_lookup_)));
    }

    // Without a filled slot the results go back to the model. A single filled slot is enough to
    // end the wake, even if other calls in the batch failed.
    if (handoffs.empty()) return std::nullopt;
    TavrinDecision decision;
    decision.action = std::string(types::ACTION_MESSAGE);
    for (auto& [slot, handoff] : handoffs) decision.handoffs.push_back(std::move(handoff));
    decision.seatings = std::move(seatings);
    decision.message = decision.handoffs.front().text;
    feed(thread_, Json{{"phase", "wake_seal"},
                       {"assistantId", assistant_id_},
                       {"model", round.model},
                       {"content", *decision.message},
                       {"reasoning", reasoning_}});
    emit_answered(round, WakeResult::Ok, std::nullopt, decision.action, *decision.message);
    return Result<TavrinDecision>(std::move(decision));
  }

  const backend::CodingBackend& backend_;
  const brief::DriverLlm& driver_;
  const brief::TavrinBrief& brief_;
  session::TavrinSession& session_;
  prep::PrepReceipt& prep_;
  const events::WakeSink& sink_;
  const CancellationToken& cancel_;
  std::string job_id_;
  std::uint32_t wake_number_;
  const WakeTuning& tuning_;
  const platform::time::Clock& clock_;

  std::string thread_;
  std::string assistant_id_;
  // The conversation sent to the model; it is built once and then extended, reordered and
  // refreshed in place.
  std::vector<ChatMessage> messages_;
  std::vector<Json> tools_;
  bool include_lookup_ = false;
  LlmUsage usage_{};
  std::string reasoning_;
  std::uint32_t misses_ = 0;
  // One object for the whole wake, handed to the stream state of each round, so the bailout count
  // carries over from round to round.
  std::shared_ptr<WakeStreamShared> shared_ = std::make_shared<WakeStreamShared>();
};

}  // namespace

Result<TavrinDecision> wake_tavrin(const backend::CodingBackend& backend, const brief::DriverLlm& driver,
                                   const brief::TavrinBrief& brief, session::TavrinSession& session,
                                   prep::PrepReceipt& prep, const events::WakeSink& sink,
                                   const CancellationToken& cancel, std::string_view job_id,
                                   std::uint32_t wake_number, const WakeTuning& tuning) {
  // Turns a standard exception from anywhere in the run into a failed result with the usual
  // prefix, so callers have one error path to handle.
  try {
    WakeRun run(backend, driver, brief, session, prep, sink, cancel, job_id, wake_number, tuning);
    return run.run();
  } catch (const std::exception& error) {
    return platform::fail(std::string(DECISION_FAILED_PREFIX) + error.what());
  }
}

}  // namespace tavrin::wake

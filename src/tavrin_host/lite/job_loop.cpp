/*
 * Runs one takeover to its end on the caller's thread. It mints the terms once and then works in
 * rounds: take in interjections, reread the briefing, ask the proxy, and either send its message
 * to the coding agent or treat its done call as a handback. A done call counts only once the
 * receipt is ready, and the first that counts is audited before the job may settle on it. The
 * steps share the session in the inputs, the work token renewed from the gate, and a few counters.
 * A step that fails asks recovery whether to repeat or to settle.
 */
#include "tavrin_host/lite/job_loop.hpp"

#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "host_chat_turn/loop/turn_entry.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_bodies.hpp"
#include "llm/stream_completion.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/lite/handback.hpp"
#include "tavrin_host/lite/intent_mint.hpp"
#include "tavrin_host/lite/interjections.hpp"
#include "tavrin_host/lite/proxy_context.hpp"
#include "tavrin_host/lite/recovery.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "tavrin_host/lite/wake_events.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::lite {

using llm::usage::LlmUsage;
using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

constexpr std::string_view DEFAULT_DONE_SUMMARY = "Outcome Intent delivered.";
// Given to live_actor as the run changes hands: intent for the mint, proxy at each round, handback
// for the audit and coding for each coding turn.
constexpr std::string_view ACTOR_INTENT = "lite_intent";
constexpr std::string_view ACTOR_PROXY = "lite_proxy";
constexpr std::string_view ACTOR_HANDBACK = "lite_handback";
constexpr std::string_view ACTOR_CODING = "coding";

// Adds in 64 bits and stops at the largest 32-bit value instead of wrapping: 4294967290 plus 10
// gives 4294967295, not 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t(a) + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// Adds field by field. The total is summed from the reported totals, not worked out from prompt
// and completion, so it stays what the provider counted.
void add_usage(LlmUsage& into, const LlmUsage& more) {
  into.cost += more.cost;
  into.prompt_tokens = saturating_add(into.prompt_tokens, more.prompt_tokens);
  into.completion_tokens = saturating_add(into.completion_tokens, more.completion_tokens);
  into.total_tokens = saturating_add(into.total_tokens, more.total_tokens);
  into.cached_tokens = saturating_add(into.cached_tokens, more.cached_tokens);
}

// The done summary of a done call: its trimmed "summary" text, else the
// default (missing, not a string, blank, or arguments that are not JSON).
std::string done_summary_of(const std::string& arguments) {
  // The last argument turns parse exceptions off. Broken JSON then yields a discarded value, which
  // is not an object and so falls through to the default.
  const Json parsed = Json::parse(arguments, nullptr, false);
  if (parsed.is_object()) {
    auto it = parsed.find("summary");
    if (it != parsed.end() && it->is_string()) {
      const std::string summary(trim(it->get<std::string>()));
      if (!summary.empty()) return summary;
    }
  }
  return std::string(DEFAULT_DONE_SUMMARY);
}

// What one successful proxy wake decided.
struct ProxyStep {
  // Left empty when `done_summary` is set. Otherwise it is the text for the coding agent, and may
  // be empty if the model said nothing.
  std::string message;
  // Set only for a done call that found the receipt ready; its presence is what use_step branches
  // on.
  std::optional<std::string> done_summary;
  LlmUsage usage;
};

// Whether the run goes on with another round or has ended (settled, or its
// handle dropped).
enum class Next { Round, End };

// The state and steps of a single run. A false from mint and an empty result from wake_proxy mean
// the same as Next::End: the job's end has been dealt with, and the caller has only to return.
class LiteRun {
 public:
  // Tuning and services are optional in the app. Without them the default pauses below and a
  // default-built set of services are used, so `services_` is not null afterwards.
  explicit LiteRun(LiteJobInputs inputs) : in_(std::move(inputs)) {
    if (auto tuning = in_.app.get<LiteTuning>()) {
      retry_pause_ = tuning->retry_pause;
      gather_bound_ = tuning->interject_gather_bound;
    }
    if (auto services = in_.app.get<backend::HostBackendServices>()) {
      services_ = services;
    } else {
      services_ = std::make_shared<const backend::HostBackendServices>();
    }
  }

  void run() {
    bus_ = in_.app.get<turn_bus::HostTurnDispatch>();
    // coding_turn uses `bus_` without a check, so this has to come before the loop.
    if (!bus_) {
      settle(store::STATUS_FAILED, std::string(LITE_NO_TURN_BUS_TEXT), std::nullopt);
      return;
    }
    // Stands ahead of the mint and the first coding turn, so that what the takeover changes comes
    // after the baseline.
    in_.controller->capture_run_baseline(in_.job_id, in_.workspace_root);
    live_actor(ACTOR_INTENT);
    if (!mint()) return;

    for (;;) {
      // The wait for a resume happens inside this condition: a pause parks here, a resume falls
      // through into the round, and only another kind of stop ends the run.
      if (stopped() && !held_through_pause()) return end_unsettled();
      // Each round works under the gate's current token; the model calls are given it and
      // stopped() reads it.
      in_.work = in_.gate.work_token();
      drain_lite_interjects(*in_.controller, in_.job_id, in_.cancel, session(), gather_bound_);
      // The drain waits under the job's cancel, not the work token, so a pause does not cut it
      // short. A stop that came meanwhile is caught here, before another model call is made.
      if (stopped() && !held_through_pause()) return end_unsettled();
      refresh_terms();
      live_actor(ACTOR_PROXY);
      std::optional<ProxyStep> step = wake_proxy();
      // The failure has been settled inside wake_proxy; settling again here would end the job
      // twice.
      if (!step) return;
      if (use_step(std::move(*step)) == Next::End) return;
    }
  }

  // The run's own failure (nothing a step returned): the job must still end.
  void fail_unexpected(std::string_view what) {
    settle(store::STATUS_FAILED, std::string(LITE_FAILED_PREFIX) + std::string(what), std::nullopt);
  }

 private:
  LiteSession& session() { return in_.session; }
  // `cancel` is for the end of the job, while `work` also fires for a pause. Being stopped
  // therefore does not yet say whether the run may go on; held_through_pause finds that out.
  bool stopped() const { return in_.cancel.is_cancelled() || in_.work.is_cancelled(); }
  // The program's way out disconnects every live job; a takeover has no
  // seal to resume from, so it ends at once and says why.
  bool program_closing() const { return !in_.cancel.is_cancelled() && in_.gate.is_disconnect_pause(); }
  void end_unsettled() {
    if (program_closing()) {
      settle(store::STATUS_CANCELLED, std::string(LITE_PROGRAM_CLOSED_SUMMARY), std::nullopt);
      return;
    }
    // What remains is mainly a cancel, which settles the job itself, so only the handle is
    // dropped.
    in_.controller->remove_handle(in_.job_id);
  }

  // The person's pause stopped the run here: it parks, and true once it was
  // resumed. False for anything else that stops it (a cancel, which settles
  // the job itself, or the program's exit).
  bool held_through_pause() {
    // The cancel is looked at first, so a job that is both paused and cancelled ends instead of
    // parking.
    if (in_.cancel.is_cancelled() || !lite_user_pause_requested(in_.gate)) return false;
    const LiteRecover parked = park_lite_for_user(in_.app, *in_.controller, in_.gate, in_.job_id, in_.thread_id,
                                                  in_.cancel, in_.work, coding_turns_);
    return parked.kind == LiteRecover::Kind::Resumed;
  }

  void live_actor(std::string_view actor) {
    in_.controller->set_live_actor(in_.app, in_.job_id, std::string(actor));
  }

  void settle(std::string_view status, std::string summary, std::optional<std::string> blocker) {
    settle_lite(in_.app, *in_.controller, in_.job_id, std::string(status), std::move(summary), std::move(blocker),
                in_.thread_id, coding_turns_);
  }

  LiteRecover recover(const std::string& error) {
    // The steps put `retry_once_` back to false after a success, so recovery meets a later failure
    // without the history of an earlier one.
    return recover_lite_provider(in_.app, *in_.controller, in_.gate, in_.job_id, in_.thread_id, error, retry_once_,
                                 in_.cancel, in_.work, coding_turns_);
  }

  // Settles a step that recovery gave up on; `fail_summary` is the failed
  // settle's summary.
  void settle_given_up(const LiteRecover& answer, std::string fail_summary) {
    // Callers have ruled out a repeat before they come here, so anything that is not a cancel is
    // settled as failed.
    if (answer.kind == LiteRecover::Kind::Cancelled) {
      settle(store::STATUS_CANCELLED, std::string(cancelled_summary()), std::nullopt);
    } else {
      settle(store::STATUS_FAILED, std::move(fail_summary), std::nullopt);
    }
  }

  std::string_view cancelled_summary() const {
    return program_closing() ? LITE_PROGRAM_CLOSED_SUMMARY : LITE_CANCELLED_SUMMARY;
  }

  bool mint() {
    for (;;) {
      auto minted = mint_outcome_intent(*in_.controller, in_.app, in_.job_id, session(), in_.workspace_root,
                                        in_.thread_id, in_.driver, in_.work, retry_pause_);
      if (minted) {
        // The terms go to the controller as well as to the session. Both are needed: refresh_terms
        // copies the controller's intent over the session's in every round, and the prompts are
        // built from the session.
        const IntentMint& terms = minted->mint;
        (void)in_.controller->set_lite_briefing(in_.app, in_.job_id, session().briefing,
                                                std::string_view(terms.outcome_intent));
        in_.controller->set_lite_mint(in_.app, in_.job_id, terms.outcome_intent, terms.handback_trigger,
                                      terms.receipt_must_contain, session().receipt_path);
        session().outcome_intent = terms.outcome_intent;
        session().handback_trigger = terms.handback_trigger;
        session().receipt_must_contain = terms.receipt_must_contain;
        // Kept with the proxy's usage until the first coding turn carries it along.
        add_usage(session().proxy_usage, minted->usage);
        retry_once_ = false;
        return true;
      }
      const LiteRecover answer = recover(minted.error());
      if (answer.repeats()) continue;
      settle_given_up(answer, std::string(LITE_FAILED_PREFIX) + answer.error);
      return false;
    }
  }

  // The user may change the briefing (and with it the intent) between rounds.
  void refresh_terms() {
    // Blank text in the job is passed over, so clearing the goal or the briefing does not wipe the
    // terms the session already has.
    if (auto goal = in_.controller->job_goal_fields(in_.job_id); goal && !is_blank(goal->first)) {
      session().outcome_intent = std::string(trim(goal->first));
    }
    const std::string briefing = in_.controller->briefing_for(in_.job_id);
    if (!is_blank(briefing)) session().briefing = std::string(trim(briefing));
  }

  platform::Result<llm::ToolsCompletion> call_proxy(const std::vector<llm::ChatMessage>& messages) {
    const llm::OptionalEndpoint endpoint =
        in_.driver.endpoint ? llm::OptionalEndpoint(std::string_view(*in_.driver.endpoint)) : std::nullopt;
    const std::optional<std::string> url = llm::openai_compatible_url(endpoint);
    // A view of `url`, which lives until this method returns and so outlasts all attempts.
    const std::optional<std::string_view> url_view =
        url ? std::optional<std::string_view>(*url) : std::optional<std::string_view>();
    // Done is the only tool on offer, and "auto" leaves the choice to the model: plain text is the
    // next message for the coding agent, a call to done proposes the handback. The body is built
    // once and sent again unchanged on a retry.
    const Json body = llm::coding_agent_tools_request_body(
        in_.driver.model, messages, {done_tool()}, LITE_PROXY_TEMPERATURE, Json("auto"),
        in_.driver.backend_model_config().openrouter_provider, in_.thread_id,
        llm::openrouter_request_shape(endpoint));
    // Nothing of the proxy is shown live: only the finished completion counts.
    const llm::ToolsDeltaSink discard = [](const llm::ToolsStreamDelta&) {};
    const platform::runtime::CancellationToken work = in_.work;
    auto outcome = llm::with_advised_retry(
        work, llm::StreamTuning{}, retry_pause_,
        [&](const llm::StreamTuning& tuning) -> platform::Result<llm::ToolsCompletion> {
          return llm::stream_tools_chat_completions(body, in_.driver.api_key, in_.driver.model,
                                                    in_.driver.app_referer, in_.thread_id, work, discard, url_view,
                                                    tuning);
        });
    // An empty error is given a text, since it ends up in the wake and in the summary of a failed
    // job.
    if (!outcome && outcome.error().empty()) return platform::fail(std::string("completion failed"));
    return outcome;
  }

  std::optional<ProxyStep> wake_proxy() {
    for (;;) {
      // Read again on every attempt, because the stored chat may have grown while recovery was
      // waiting. If it cannot be loaded, the messages are built without a conversation.
      auto thread = load_thread_json(in_.workspace_root, in_.thread_id);
      const std::vector<llm::ChatMessage> messages =
          lite_proxy_messages(session(), thread ? &*thread : nullptr);
      OpenLiteWake open = open_lite_wake(*in_.controller, in_.app, in_.job_id, in_.thread_id, WakeActor::LiteProxy,
                                         in_.driver.model, messages);
      auto completion = call_proxy(messages);
      if (!completion) {
        // Copied because both the wake and recovery use it.
        const std::string error = completion.error();
        emit_lite_wake(*in_.controller, in_.app, std::move(open), in_.job_id, in_.thread_id, messages, LlmUsage{}, "",
                       WakeResult::Failed, error, "", {}, std::nullopt, "");
        const LiteRecover answer = recover(error);
        if (answer.repeats()) continue;
        settle_given_up(answer, std::string(LITE_FAILED_PREFIX) + answer.error);
        return std::nullopt;
      }

      ProxyStep step;
      step.usage = completion->usage;
      // Points into `completion->tool_calls`, so the completion must stay in place while it is
      // used. The first done call counts; further calls and any text beside it do not steer the
      // run.
      const llm::ToolCall* done = nullptr;
      for (const llm::ToolCall& call : completion->tool_calls) {
        if (trim(call.function.name) == DONE_TOOL_NAME) {
          done = &call;
          break;
        }
      }
      std::string summary;
      if (done) {
        const std::string done_summary = done_summary_of(done->function.arguments);
        // An accepted done leaves `message` empty and sets `done_summary`; a refused one does the
        // reverse, which makes use_step send the receipt instruction like any other proxy message.
        if (handback_receipt_ready(in_.workspace_root, session().receipt_path)) {
          summary = done_summary;
          step.done_summary = done_summary;
        } else {
          // The done call is not kept: the coding agent writes the receipt
          // first, and the proxy has to call done again.
          step.message = write_receipt_instruction(session());
          summary = step.message;
        }
      } else {
        step.message = std::string(trim(completion->content));
        summary = step.message;
      }
      // Recorded as Ok even for an empty text or a refused done, since the result describes the
      // model call and not what the run makes of it.
      emit_lite_wake(*in_.controller, in_.app, std::move(open), in_.job_id, in_.thread_id, messages,
                     completion->usage, completion->reasoning, WakeResult::Ok, std::nullopt, std::move(summary),
                     completion->tool_calls, std::nullopt, "");
      retry_once_ = false;
      // Cleared only after a call that worked. A failed attempt leaves the interjections in the
      // session, and the repeated one includes them again.
      session().pending_interjections.clear();
      return step;
    }
  }

  Next use_step(ProxyStep step) {
    // Added before any branch, so a round with an empty message still has its usage carried by a
    // later coding turn.
    add_usage(session().proxy_usage, step.usage);
    if (!step.done_summary) {
      const std::string message(trim(step.message));
      if (message.empty()) {
        // One empty message is tolerated; the second in a row ends the run.
        empty_messages_ = saturating_add(empty_messages_, 1);
        if (empty_messages_ > 1) {
          settle(store::STATUS_FAILED, std::string(LITE_EMPTY_MESSAGE_TEXT), std::nullopt);
          return Next::End;
        }
        return Next::Round;
      }
      // Starts the count again: empty, text, empty goes on, while empty, empty takes the counter
      // to 2 and ends the run.
      empty_messages_ = 0;
      // Added here and not in coding_turn, so a message that is sent again after a pause or a
      // failure is in the history once.
      session().proxy_messages.push_back(message);
      retry_once_ = false;
      return coding_turn(message);
    }
    const std::string done_summary = *step.done_summary;
    // The audit has been made in an earlier round, so this done call settles the job at once.
    if (session().handback_audited) {
      settle(store::STATUS_DONE, done_summary, std::nullopt);
      return Next::End;
    }
    live_actor(ACTOR_HANDBACK);
    return cold_check(done_summary);
  }

  Next cold_check(const std::string& done_summary) {
    auto audited = wake_handback_audit(*in_.controller, in_.app, in_.job_id, session(), in_.workspace_root,
                                       in_.thread_id, in_.driver, in_.work, retry_pause_);
    if (!audited) {
      const LiteRecover answer = recover(audited.error());
      // The handback is dropped: the proxy has to call done again.
      if (answer.repeats()) return Next::Round;
      if (answer.kind == LiteRecover::Kind::Cancelled) {
        settle(store::STATUS_CANCELLED, std::string(cancelled_summary()), std::nullopt);
      } else {
        // An audit that cannot be made does not fail the job: the receipt was ready and the proxy
        // had called done, so its summary stands.
        settle(store::STATUS_DONE, done_summary, std::nullopt);
      }
      return Next::End;
    }
    // Set as soon as an audit succeeds, whatever it says. If the work goes on, the next accepted
    // done call settles without a second audit.
    session().handback_audited = true;
    const HandbackStep next = after_handback_audit(audited->audit.trimmed(), session(), done_summary);
    if (const auto* settle_now = std::get_if<handback_step::Settle>(&next)) {
      settle(settle_now->status, settle_now->summary, settle_now->blocker);
      return Next::End;
    }
    if (const auto* stamp = std::get_if<handback_step::StampThenSettle>(&next)) {
      // The outcome is fixed but held back: the instruction goes out as one more coding turn, and
      // coding_turn settles with these values once that turn completes.
      session().pending_settle = PendingSettle{stamp->status, stamp->summary, stamp->blocker};
      retry_once_ = false;
      empty_messages_ = 0;
      session().proxy_messages.push_back(stamp->instruction);
      return coding_turn(stamp->instruction);
    }
    // The other two outcomes have returned above, so this one must be KeepWorking. An outcome
    // added to HandbackStep needs handling before this line, as get_if would give null for it.
    session().handback_focus = std::get_if<handback_step::KeepWorking>(&next)->focus;
    retry_once_ = false;
    empty_messages_ = 0;
    return Next::Round;
  }

  // Sends one message and repeats the same one after a resume or a recovery that allows it; other
  // results go back to the round or end the run.
  Next coding_turn(const std::string& message) {
    for (;;) {
      if (stopped() && !held_through_pause()) {
        end_unsettled();
        return Next::End;
      }
      in_.work = in_.gate.work_token();
      // Takes the usage and leaves zero behind. If 900 tokens had built up, the first send carries
      // 900 and a repeat carries 0, so they are not handed on twice.
      const LlmUsage round_usage = std::exchange(session().proxy_usage, LlmUsage{});
      live_actor(ACTOR_CODING);
      // The chat's own window is preferred, then the job's; with neither, the label is empty.
      std::optional<std::string> window = bus_->window_for_chat(in_.thread_id);
      if (!window) window = bus_->window_for_job(in_.job_id);
      const auto started = std::chrono::steady_clock::now();

      host_chat_turn::turn_request::HostChatTurnRequest request;
      request.job_id = in_.job_id;
      request.thread_id = in_.thread_id;
      request.text = message;
      request.backend = backend::turn_model_config(in_.driver.backend_model_config());
      request.window_label = window.value_or("");
      request.workspace_root = in_.workspace_root;
      request.wake_tool_prefs = in_.wake_tool_prefs;
      host_chat_turn::loop::TurnEntryExtras extras;
      // Hands a pause or a cancel of the takeover on to the turn.
      extras.cancel_parent = in_.work;
      extras.carried_usage = round_usage;
      // The stored user message is marked as the proxy's (viaTavrin), and
      // the takeover, not a person at the window, answers for the edits.
      extras.via_tavrin = true;
      extras.takes_over_chat = true;

      auto turn = host_chat_turn::loop::run_host_chat_turn(in_.app, std::move(request), services_->loop, extras);
      // The turn could not be run at all, so there is no status: no coding wake is recorded and
      // the turn is not counted. A turn that ran and failed is handled in the switch.
      if (!turn) {
        const LiteRecover answer = recover(turn.error());
        if (answer.repeats()) continue;
        settle_given_up(answer, std::string(LITE_CODING_FAILED_PREFIX) + answer.error);
        return Next::End;
      }
      emit_lite_coding_wake(*in_.controller, in_.app, in_.job_id, in_.thread_id, in_.driver.model, message,
                            round_usage, *turn, started);
      // Counted before the status is looked at, so cancelled and failed turns are included, as is
      // every repeat that ran.
      coding_turns_ = saturating_add(coding_turns_, 1);

      switch (turn->status) {
        case host_chat_turn::loop::TurnStatus::complete:
          session().last_coding_reply = std::string(trim(turn->assistant_text));
          retry_once_ = false;
          if (session().pending_settle) {
            // Taken out of the session before settling, so the held outcome is used once.
            PendingSettle pending = std::move(*session().pending_settle);
            session().pending_settle.reset();
            settle(pending.status, std::move(pending.summary), std::move(pending.blocker));
            return Next::End;
          }
          return Next::Round;
        case host_chat_turn::loop::TurnStatus::cancelled: {
          if (stopped()) {
            // Paused mid-turn: the same message goes out again after the resume.
            if (held_through_pause()) continue;
            end_unsettled();
            return Next::End;
          }
          // Reached only when neither a pause nor a cancel stopped the turn, so those take
          // precedence. Taking the flag uses it up; a later stop from the chat is then not
          // mistaken for this cut.
          auto cut = in_.controller->lite_interjects().take_cut(in_.job_id);
          if (cut && *cut) {
            // An interjection stopped the turn; the next round's drain picks it up.
            retry_once_ = false;
            return Next::Round;
          }
          // Stopped from the chat itself: the person wanted the takeover to
          // halt, not to lose it. It parks as their pause would, and the same
          // message goes out again after the resume from the takeover box.
          (void)in_.gate.request_pause();
          // Finds the pause just requested and parks; without that request it would return false
          // and the takeover would end here.
          if (held_through_pause()) continue;
          end_unsettled();
          return Next::End;
        }
        case host_chat_turn::loop::TurnStatus::failed: {
          // A missing or blank message is replaced, so recovery and the job's summary have
          // something to show.
          const std::string error = turn->message && !is_blank(*turn->message)
                                        ? *turn->message
                                        : std::string(LITE_CODING_TURN_FAILED_TEXT);
          const LiteRecover answer = recover(error);
          if (answer.repeats()) continue;
          settle_given_up(answer, answer.error);
          return Next::End;
        }
      }
      // Each case above returns or repeats, so only a status the switch does not name gets here.
      return Next::End;
    }
  }

  LiteJobInputs in_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
  std::shared_ptr<const backend::HostBackendServices> services_;
  std::chrono::milliseconds retry_pause_ = llm::RETRY_PAUSE;
  std::chrono::milliseconds gather_bound_ = INTERJECT_GATHER_BOUND;
  std::uint32_t coding_turns_ = 0;
  // Proxy messages in a row without text; any message sent, and any audit that lets the run go on,
  // sets it back to zero.
  std::uint32_t empty_messages_ = 0;
  bool retry_once_ = false;
};

}  // namespace

void run_lite_job(LiteJobInputs inputs) {
  // Built outside the try block so that the handlers can still reach it and settle the job through
  // its state, with the coding turns counted so far.
  LiteRun run(std::move(inputs));
  try {
    run.run();
  } catch (const std::exception& e) {
    run.fail_unexpected(e.what());
  } catch (...) {
    run.fail_unexpected("unexpected error");
  }
}

}  // namespace tavrin_host::lite

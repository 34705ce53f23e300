/*
 * Runs a design fight as a loop over one job: wake the Designer's model, act on its tool calls,
 * run a coding turn with the challenge, and look again. DesignerFightState carries the design
 * system, the last challenge and the round count from one round to the next; the messages of a
 * wake are built anew from it and from the stored thread. The loop's exits go through
 * settle_designer, which closes the job and reports the result. The design system reaches the disk
 * on sign-off only; other endings just carry it in the finished event.
 */
#include "tavrin_host/designer/fight.hpp"

#include <exception>
#include <iostream>

#include "host_chat_turn/loop/turn_entry.hpp"
#include "llm/chat_post.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_bodies.hpp"
#include "llm/stream_completion.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/designer/design_system.hpp"
#include "tavrin_host/designer/mandates.hpp"
#include "tavrin_host/designer/tools.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "tavrin_host/lite/wake_events.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::designer {

using llm::ChatMessage;
using platform::Json;
using platform::text::is_blank;
using platform::text::trim;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;

namespace {

// Arguments that are not a JSON object read as an empty one.
Json designer_call_arguments(const std::string& text) {
  // Without exceptions a parse error comes back as a discarded value, so a model's broken JSON
  // does not end the fight here. The empty object then gives empty strings for its fields.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::string designer_string_argument(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  // A missing key and a value of another type, such as a number or a list, both read as empty
  // text.
  if (found == arguments.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Sends one request with the challenge tools and waits for the whole reply. An error returned here
// has a text, which the fight puts behind its own prefix.
platform::Result<llm::ToolsCompletion> designer_completion(const DesignerJob& job,
                                                           const std::vector<ChatMessage>& messages) {
  const tavrin::brief::DriverLlm& driver = job.driver;
  const llm::OptionalEndpoint endpoint =
      driver.endpoint ? llm::OptionalEndpoint(std::string_view(*driver.endpoint)) : std::nullopt;
  const std::optional<std::string> url = llm::openai_compatible_url(endpoint);
  // Only a view: url must stay alive in this frame until the streaming call below has returned.
  const std::optional<std::string_view> url_view =
      url ? std::optional<std::string_view>(*url) : std::optional<std::string_view>();
  // "auto": the model stays free to sign off, the only way a fight ends
  // delivered.
  const Json body = llm::coding_agent_tools_request_body(
      driver.model, messages, designer_challenge_tools(), DESIGNER_TEMPERATURE, std::nullopt,
      driver.backend_model_config().openrouter_provider, job.thread_id, llm::openrouter_request_shape(endpoint));
  // Nothing is shown while the reply streams in. The tool calls are read from the finished
  // completion.
  const llm::ToolsDeltaSink discard = [](const llm::ToolsStreamDelta&) {};
  // The body is built once outside the lambda, so a repeated attempt sends the same request; only
  // the tuning can differ between attempts.
  auto outcome = llm::with_advised_retry(
      job.cancel, llm::StreamTuning{}, job.retry_pause,
      [&](const llm::StreamTuning& tuning) -> platform::Result<llm::ToolsCompletion> {
        return llm::stream_tools_chat_completions(body, driver.api_key, driver.model, driver.app_referer,
                                                  job.thread_id, job.cancel, discard, url_view, tuning);
      });
  // An empty error would leave the job's summary as a bare "Designer wake failed: ". This way it
  // ends in "completion failed".
  if (!outcome && outcome.error().empty()) return platform::fail(std::string("completion failed"));
  return outcome;
}

// One coding turn of the chat's agent with the challenge as the user's
// message, through the same turn entry as a message typed in the window.
platform::Result<host_chat_turn::loop::TurnResult> designer_coding_turn(const DesignerJob& job,
                                                                        const std::string& message) {
  host_chat_turn::turn_request::HostChatTurnRequest request;
  request.job_id = job.job_id;
  request.thread_id = job.thread_id;
  request.text = message;
  request.backend = backend::turn_model_config(job.driver.backend_model_config());
  request.workspace_root = job.folder;
  // The chat's window follows the turn live, as it did the user's own turns.
  if (auto bus = job.app.get<turn_bus::HostTurnDispatch>()) {
    // A job with no bound window gets an empty label and the turn still runs. The binding has to
    // last until the fight is over, which is why settle_designer is what drops it.
    request.window_label = bus->window_for_job(job.job_id).value_or("");
  }
  host_chat_turn::loop::TurnEntryExtras extras;
  // The fight does not look at its token while the turn runs, so the turn gets the token as its
  // parent.
  extras.cancel_parent = job.cancel;
  extras.takes_over_chat = true;
  auto services = job.app.get<backend::HostBackendServices>();
  // Without registered services the turn is run with default ones instead of being refused.
  const host_chat_turn::loop::LoopServices loop = services ? services->loop : host_chat_turn::loop::LoopServices{};
  return host_chat_turn::loop::run_host_chat_turn(job.app, std::move(request), loop, extras);
}

}  // namespace

// The fixed mandate comes first and the question last, with the longer texts between them. Earlier
// replies of the Designer are not sent back as messages: what it decided comes back through the
// design system and the last challenge. With both texts blank the list has just two entries, the
// mandate and the user message.
std::vector<ChatMessage> designer_wake_messages(const DesignerFightState& state, std::string_view transcript) {
  std::vector<ChatMessage> messages;
  messages.push_back(ChatMessage::bare("system", std::string(DESIGNER_MANDATE)));
  if (!is_blank(state.design_system)) {
    ChatMessage system = ChatMessage::bare("system", state.design_system);
    system.cache_ephemeral = true;
    messages.push_back(std::move(system));
  }
  if (!is_blank(transcript)) {
    ChatMessage seat = ChatMessage::bare("system", std::string(transcript));
    seat.cache_ephemeral = true;
    messages.push_back(std::move(seat));
  }
  // The brief is part of this message on the first look only. After a coding turn the last
  // challenge takes its place.
  messages.push_back(ChatMessage::bare(
      "user", state.relook ? std::string(RELOOK_PREFIX) + state.last_challenge
                           : std::string(FIRST_LOOK_PREFIX) + state.brief));
  return messages;
}

std::string designer_transcript(const Json& thread) {
  if (!thread.is_object()) return {};
  // A `messages` array counts as the conversation even when it is empty. The stored turns are used
  // only if the key is missing or holds something else.
  if (auto messages = thread.find("messages"); messages != thread.end() && messages->is_array()) {
    return platform::text::join(transcript_texts(*messages), "\n\n");
  }
  return lite::join_blocks(lite::lite_thread_blocks(thread));
}

// Goes through the calls in order and changes the state only after the last one. Calls with other
// names are skipped, and a reply without a known call returns an empty challenge and no sign-off,
// which the fight treats as blocked. The caller must pass an empty sign_off_summary, since it is
// tested below even when no sign-off was seen.
DesignerWake apply_designer_tool_calls(DesignerFightState& state, const std::vector<llm::ToolCall>& calls,
                                       std::string& sign_off_summary) {
  DesignerWake out;
  // Held back until the loop is done, so that one reply adds at most one stance. Of two challenges
  // the later one replaces both fields of the earlier.
  std::string stance;
  for (const llm::ToolCall& call : calls) {
    const std::string_view name = trim(call.function.name);
    if (name == SIGN_OFF_TOOL) {
      out.signed_off = true;
      sign_off_summary = designer_string_argument(designer_call_arguments(call.function.arguments), "summary");
    } else if (name == CHALLENGE_TOOL) {
      const Json arguments = designer_call_arguments(call.function.arguments);
      out.must_change = designer_string_argument(arguments, "must_change");
      stance = designer_string_argument(arguments, "proposed_stance");
    }
  }
  // A stance is merged even when the same reply signs off, so it is part of the text that gets
  // written.
  if (!is_blank(stance)) state.design_system = merge_stance(state.design_system, stance);
  // Has to follow the stance merge. With an empty design system, a stance "S" and a summary "T" in
  // one reply, the text is "# Design system\n\nS\n" and T is not added; without the stance it
  // would be "# Design system\n\nT\n".
  if (!is_blank(sign_off_summary) && is_blank(state.design_system)) {
    state.design_system = merge_stance("", sign_off_summary);
  }
  state.last_challenge = out.must_change;
  return out;
}

namespace {

// One Designer wake, recorded as a "lite_proxy" wake of the job.
platform::Result<DesignerWake> wake_designer(const DesignerJob& job, DesignerFightState& state) {
  // A chat without a stored thread simply has no transcript yet.
  std::string transcript;
  // Loaded again on each wake, so that the Designer reads what the coding turn before it left in
  // the thread.
  if (auto thread = lite::load_thread_json(job.folder, job.thread_id)) transcript = designer_transcript(*thread);
  const std::vector<ChatMessage> messages = designer_wake_messages(state, transcript);

  TavrinHostController& controller = *job.controller;
  // Opened before the model is called and handed on by exactly one of the two emits below, as
  // failed or as ok.
  lite::OpenLiteWake open = lite::open_lite_wake(controller, job.app, job.job_id, job.thread_id,
                                                 WakeActor::LiteProxy, job.driver.model, messages);
  auto completion = designer_completion(job, messages);
  if (!completion) {
    // The error is passed on here first and moved out only in the return after it. The state stays
    // as it was, because tool calls are applied only to a completion that succeeded.
    lite::emit_lite_wake(controller, job.app, std::move(open), job.job_id, job.thread_id, messages, {}, "",
                         WakeResult::Failed, completion.error(), "", {}, std::nullopt, "");
    return platform::fail(std::move(completion.error()));
  }
  std::string summary;
  // Must run before the emit, since it fills in the summary that is recorded with the wake.
  DesignerWake wake = apply_designer_tool_calls(state, completion->tool_calls, summary);
  lite::emit_lite_wake(controller, job.app, std::move(open), job.job_id, job.thread_id, messages, completion->usage,
                       completion->reasoning, WakeResult::Ok, std::nullopt, summary, completion->tool_calls,
                       std::nullopt, "");
  return wake;
}

// The coding turn's message: the Coder's mandate and the challenge.
std::string designer_coding_message(std::string_view must_change) {
  // The agent gets the mandate anew with each challenge. Of the Designer's reply only must_change
  // goes into this message; the proposed stance stays in the design system.
  std::string out(CODER_MANDATE);
  out += CODER_CHALLENGE_INTRO;
  out += must_change;
  return out;
}

}  // namespace

// A missing job or folder is sent as null, not left out, so the payload has the same keys in each
// case.
Json designer_finished_payload(const std::optional<std::string>& job_id, std::string_view status,
                               std::string_view summary, std::string_view thread_id,
                               const std::optional<std::string>& folder, std::uint32_t rounds,
                               std::string_view design_system) {
  return Json{{"kind", "codingDesignerFinished"},
              {"jobKind", std::string(store::KIND_DESIGN)},
              {"jobId", job_id ? Json(*job_id) : Json(nullptr)},
              {"status", std::string(status)},
              {"summary", std::string(summary)},
              {"threadId", std::string(thread_id)},
              {"projectFolder", folder ? Json(*folder) : Json(nullptr)},
              {"rounds", rounds},
              {"designSystemMd", std::string(design_system)}};
}

namespace {

// What the jobs panel lists of an ended fight after a restart, kept where
// the receipts of full jobs are: its end, its brief, its chat and its wakes.
// Read before the settle, which lets the record go.
FinishedTavrinReceipt ended_fight_receipt(TavrinHostController& controller, const std::string& job_id,
                                          std::string_view status, std::string_view summary,
                                          const std::string& thread_id, const std::string& folder,
                                          std::uint32_t rounds) {
  FinishedTavrinReceipt receipt;
  receipt.job_id = job_id;
  receipt.status = std::string(status);
  receipt.summary = std::string(summary);
  if (auto goal = controller.job_goal_fields(job_id)) receipt.outcome_intent = std::move(goal->first);
  receipt.project_folder = folder;
  receipt.thread_id = thread_id;
  receipt.rounds = rounds;
  if (auto wakes = controller.wakes_for_job(job_id)) receipt.wakes = std::move(*wakes);
  // Adds up the wakes stored in the receipt, so it has to come after they were moved in.
  receipt.usage = tavrin::ledger::JobUsageRollup::from_events(receipt.wakes);
  return receipt;
}

// Ends the job: live actor cleared, record finished, handle and window
// binding dropped; the receipt kept and the finished event sent only when
// this call settled it.
void settle_designer(const app_shell::AppHandle& app, TavrinHostController& controller, const std::string& job_id,
                     std::string_view status, std::string_view summary, const std::string& thread_id,
                     const std::string& folder, std::uint32_t rounds, const std::string& design_system) {
  controller.set_live_actor(app, job_id, std::nullopt);
  const FinishedTavrinReceipt receipt =
      ended_fight_receipt(controller, job_id, status, summary, thread_id, folder, rounds);
  // The result tells whether this call is the one that ended the job. The handle and the window
  // binding are dropped in either case; a call that came too late stops after that, so the event
  // is not sent a second time.
  const bool settled =
      controller.finish(app, job_id, std::string(status), std::string(summary), std::nullopt, thread_id, rounds);
  controller.remove_handle(job_id);
  if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->unbind_job_window(job_id);
  if (!settled) return;
  past_jobs::keep_if_ended(receipt, std::nullopt, store::KIND_DESIGN);
  emit_ordered(app, DESIGNER_FINISHED_EVENT,
               platform::OrderedJson(designer_finished_payload(job_id, status, summary, thread_id, folder, rounds,
                                                               design_system)));
}

// Each pass is one wake and, if it brings a challenge, one coding turn. The order of the checks
// decides how the job ends, so a new exit must settle before it returns.
void fight(const DesignerJob& job) {
  TavrinHostController& controller = *job.controller;
  controller.set_live_actor(job.app, job.job_id, std::string(DESIGNER_LIVE_ACTOR));
  DesignerFightState state;
  state.brief = job.brief;
  state.design_system = read_existing_design_system(job.folder);

  // Holds the state by reference, so each exit reports the rounds and the design system as they
  // are at that moment.
  auto settle = [&](std::string_view status, std::string_view summary) {
    settle_designer(job.app, controller, job.job_id, status, summary, job.thread_id, job.folder, state.rounds,
                    state.design_system);
  };
  // A quit stops the fight as a person's stop would, or cuts its wake
  // short; either way it ended because the program closed.
  auto stopped = [&] {
    settle(store::STATUS_CANCELLED, platform::runtime::program_closing() ? PROGRAM_CLOSED_SUMMARY : STOPPED_SUMMARY);
  };
  for (;;) {
    if (job.cancel.is_cancelled() || platform::runtime::program_closing()) return stopped();
    // Checked before the wake: counts 0 to 11 go on, and after the twelfth coding turn the count
    // is 12 and the fight ends blocked without another look.
    if (state.rounds >= DESIGNER_ROUND_CEILING) return settle(store::STATUS_BLOCKED, CEILING_SUMMARY);

    auto wake = wake_designer(job, state);
    // A stop during the wake can also show up as a failed completion. It is tested first, so that
    // the job reads as cancelled and not as failed.
    if (!wake && (job.cancel.is_cancelled() || platform::runtime::program_closing())) return stopped();
    if (!wake) return settle(store::STATUS_FAILED, std::string(WAKE_FAILED_PREFIX) + wake.error());
    // Must come before the test for a blank challenge, because a reply that only signs off has no
    // must_change and would end as blocked.
    if (wake->signed_off) {
      // The file is written before the job is settled, so "done" is reported only with the text on
      // disk. If the write fails, the finished event still carries the text.
      if (auto written = write_design_system(job.folder, state.design_system); !written) {
        return settle(store::STATUS_FAILED, std::string(WRITE_FAILED_PREFIX) + written.error());
      }
      return settle(store::STATUS_DONE, SIGNED_OFF_SUMMARY);
    }
    if (is_blank(wake->must_change)) return settle(store::STATUS_BLOCKED, NO_CHALLENGE_SUMMARY);

    const std::string message = designer_coding_message(wake->must_change);
    const auto started = std::chrono::steady_clock::now();
    auto turn = designer_coding_turn(job, message);
    // Only a turn that gave no result at all ends the fight here. A result that reports a failure
    // is recorded, and the loop goes on.
    if (!turn) return settle(store::STATUS_FAILED, std::string(CODER_FAILED_PREFIX) + turn.error());
    lite::emit_lite_coding_wake(controller, job.app, job.job_id, job.thread_id, job.driver.model, message, {},
                                *turn, started);
    // A turn that failed or was stopped still counts; a stop is caught at
    // the top of the next round.
    ++state.rounds;
    // Stays set for the rest of the fight, since from now on there is an iteration to look at.
    state.relook = true;
  }
}

}  // namespace

// Turns an exception from the fight into a failed job, so that the job does not stay open. The job
// is kept by value here and only lent to the fight, so its fields can still be used in the
// handler.
void run_designer_job(DesignerJob job) {
  try {
    fight(job);
  } catch (const std::exception& error) {
    std::cerr << "[desktop] designer job " << job.job_id << " failed: " << error.what() << '\n';
    // The fight's state is gone once the exception has left it, so the event reports 0 rounds and
    // an empty design system.
    settle_designer(job.app, *job.controller, job.job_id, store::STATUS_FAILED,
                    std::string(WAKE_FAILED_PREFIX) + error.what(), job.thread_id, job.folder, 0, "");
  }
}

}  // namespace tavrin_host::designer

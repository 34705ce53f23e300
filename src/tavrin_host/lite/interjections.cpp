/*
 * Carries one interjection from the command to the running takeover's loop. The command checks the
 * request against the job record, stores and announces the user's turn, puts the text in the
 * controller's mailbox and spawns a task for the reply. That task makes one structured model call,
 * writes the same turn again with the reply in it and packages the outcome for the mailbox, from
 * which the loop's drain fills its session. The turn id, made once in the command, ties the stored
 * turn, the events and the mailbox item together. Storing and queueing come before the spawn,
 * because the task updates what those steps created.
 */
#include "tavrin_host/lite/interjections.hpp"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "llm/chat_wire.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/lite/briefing.hpp"
#include "tavrin_host/lite/job_loop.hpp"
#include "tavrin_host/lite/proxy_context.hpp"
#include "tavrin_host/lite/thread_blocks.hpp"
#include "tavrin_host/lite/wake_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/schema.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace tavrin_host::lite {

using platform::Json;
using platform::json_record::RecordReader;
using platform::text::trim;

const RecordReader<InterjectTavrinLiteRequest>& InterjectTavrinLiteRequest::json_reader() {
  using R = InterjectTavrinLiteRequest;
  // Built on the first call and shared by later ones. `alias` and `secret` act on the field named
  // just before them, so their place in the chain matters: the two key fields are the secret ones,
  // and the endpoint is also read from "baseUrl" or "base_url".
  static const auto reader = RecordReader<R>("InterjectTavrinLiteRequest")
                                 .required("jobId", &R::job_id)
                                 .required("text", &R::text)
                                 .optional("now", &R::now)
                                 .optional("apiKey", &R::api_key)
                                 .secret()
                                 .optional("model", &R::model)
                                 .optional("provider", &R::provider)
                                 .optional("endpoint", &R::endpoint)
                                 .alias("baseUrl")
                                 .alias("base_url")
                                 .optional("byokKey", &R::byok_key)
                                 .secret();
  return reader;
}

// ---- the reply record ----

const RecordReader<InterjectMint>& InterjectMint::json_reader() {
  using R = InterjectMint;
  // All four keys are required here as they are in interject_schema; a field with nothing to say
  // arrives as an empty string, not as a missing key. A key renamed in one place has to be renamed
  // in the schema, the prompt and to_json too.
  static const auto reader = RecordReader<R>("InterjectMint")
                                 .required("why", &R::why)
                                 .required("process_change", &R::process_change)
                                 .required("added_knowledge", &R::added_knowledge)
                                 .required("address_immediately", &R::address_immediately);
  return reader;
}

InterjectMint InterjectMint::trimmed() const {
  // Filled by position, so these four must stay in the order in which the struct declares its
  // members; all are strings, and a swap would still compile.
  return InterjectMint{std::string(trim(why)), std::string(trim(process_change)), std::string(trim(added_knowledge)),
                       std::string(trim(address_immediately))};
}

// Joins what has text, the next action first. With address_immediately "On it.", process_change
// "Skip the tests." and the other two empty, the result is "On it.", a blank line, "Skip the
// tests.". Emptiness is tested without trimming, so the caller trims first; a field of blanks
// would otherwise add a separator and nothing to read.
std::string InterjectMint::speech() const {
  std::string out;
  for (const std::string* part : {&address_immediately, &why, &process_change, &added_knowledge}) {
    if (part->empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += *part;
  }
  return out;
}

// Uses the same keys as json_reader, so the answer kept in the wake reads like the one the model
// gave.
Json InterjectMint::to_json() const {
  return Json{{"why", why},
              {"process_change", process_change},
              {"added_knowledge", added_knowledge},
              {"address_immediately", address_immediately}};
}

namespace {

// The schema of the reply call.
Json interject_schema() {
  auto text = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
  Json address = text("What to address immediately. Spoken to the user.");
  // Asks for at least one character, but a single space meets that too, so wake_lite_interject
  // still checks the trimmed speech.
  address["minLength"] = 1;
  // Every property is listed as required and no others are admitted. Fields that may have nothing
  // to say are therefore told to be empty instead of being left out.
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"why", "process_change", "added_knowledge", "address_immediately"})},
      {"properties",
       {{"why", text("Why the user said this \u2014 what they are reacting to.")},
        {"process_change", text("What about the current process needs to change. Empty if none.")},
        {"added_knowledge", text("What is now true that changes the work. Empty if none.")},
        {"address_immediately", address}}},
  };
}

// The system message of the reply call.
std::string_view interject_prompt() {
  // Explains the four fields by their schema names, so the prompt and the schema have to change
  // together.
  return "The user just interjected while you were driving this chat.\n\n"
         "They are talking to you. Answer them.\n\n"
         "why: what they are reacting to \u2014 the beat, the choice, the miss.\n"
         "process_change: what about the current process has to change. Empty if they only added a fact.\n"
         "added_knowledge: what is now true that was not. Empty if they only redirected the process.\n"
         "address_immediately: what you will act on next. Direct. One breath.";
}

}  // namespace

// ---- the stored turn ----

namespace {

// Writes the interjection's turn into the chat's thread of the root's
// brain: the user's message, and the reply once there is one (the stored
// turn with the same id is replaced in place). Times are RFC 3339 UTC.
platform::Result<void> persist_lite_interject_turn(const std::filesystem::path& root, std::string_view thread_id,
                                                   std::string_view turn_id, std::string_view user_text,
                                                   const std::optional<std::string>& reply_text,
                                                   std::string_view model, std::string_view interjected_at) {
  // When the cache folder cannot be found the error goes straight back to the caller and nothing
  // is written.
  const std::filesystem::path cache = VV_TRY(workspace_brain::workspace_block_cache_dir_for_root(root));
  const std::string id(turn_id);
  const Json marker{{"liteInterject", true}};

  // The user's message appears twice in a turn, as a raw event here and as "userMessage" below.
  // Both carry the id with ":user" added, the same text and the same time, and must be kept alike.
  Json raw_events = Json::array();
  raw_events.push_back(Json{{"id", id + ":user"},
                            {"type", "message"},
                            {"role", "user"},
                            {"content", user_text},
                            {"createdAt", interjected_at},
                            {"metadata", marker}});
  // Stays null until there is a reply, so the command's first store, which passes no reply, leaves
  // a turn without a completion time.
  Json completed_at = nullptr;
  if (reply_text && !platform::text::is_blank(*reply_text)) {
    // Read once and used for the event's creation, the event's completion and the turn's
    // completion, so the three times agree.
    const std::string replied_at = platform::time::format_rfc3339_utc(platform::time::now_ms());
    raw_events.push_back(Json{{"id", id + ":interject"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"content", trim(*reply_text)},
                              {"createdAt", replied_at},
                              {"metadata",
                               {{"liteInterject", true},
                                {"actor", "tavrin"},
                                {"humanProxy", true},
                                {"viaTavrin", true},
                                {"feedLane", "durable"},
                                {"streaming", false},
                                {"pending", false},
                                {"model", model},
                                {"turnCompletedAt", replied_at}}}});
    completed_at = replied_at;
  }

  // The turn is built whole on both stores because the second replaces the first. The start time
  // therefore comes from the caller: the reply's store passes the original `interjected_at` and
  // keeps the turn where it was in time. The token counts stay zero even with a reply; the usage
  // of the reply call is recorded with its wake instead.
  const Json turn{
      {"id", id},
      {"metadata", marker},
      {"userMessage",
       {{"id", id + ":user"}, {"content", user_text}, {"metadata", marker}, {"createdAt", interjected_at}}},
      {"startedAt", interjected_at},
      {"completedAt", completed_at},
      {"model", model},
      {"toolCount", 0},
      {"tokenUsage", {{"prompt", 0}, {"completion", 0}, {"total", 0}, {"cached", 0}}},
      {"rawEvents", std::move(raw_events)},
      {"modelCallTraces", Json::array()},
  };
  return workspace_brain::upsert_turn(cache / workspace_brain::HISTORY_FILE_NAME, thread_id, turn);
}

// Emits LITE_INTERJECT_EVENT to every window; a failure to emit is ignored.
void emit_lite_interject(const app_shell::AppHandle& app, std::string_view job_id, std::string_view thread_id,
                         std::string_view turn_id, std::string_view phase, std::string_view note,
                         std::string_view speech, bool now) {
  // `note` is the user's text in both phases. `speech` is empty in the user phase and holds the
  // reply, or the user's own words after a failed call, in the reply phase.
  const Json payload{{"jobId", job_id}, {"note", note},   {"now", now},          {"phase", phase},
                     {"speech", speech}, {"threadId", thread_id}, {"turnId", turn_id}};
  (void)app.emit(LITE_INTERJECT_EVENT, payload);
}

}  // namespace

// ---- the reply call ----

std::string interject_recent_payload(const LiteSession& session, const std::optional<Json>& thread,
                                     std::string_view user_text) {
  std::string recent;
  if (thread) {
    std::vector<LiteBlock> blocks = lite_thread_blocks(*thread);
    // Drops the oldest blocks and keeps the newest in their order: of 15 blocks the first 3 go and
    // the last 12 stay. The cast makes the iterator arithmetic signed.
    if (blocks.size() > INTERJECT_RECENT_BLOCKS) {
      blocks.erase(blocks.begin(), blocks.end() - static_cast<std::ptrdiff_t>(INTERJECT_RECENT_BLOCKS));
    }
    recent = join_blocks(blocks);
  }
  // Covers a thread that could not be loaded as well as one whose blocks join to nothing, so the
  // RECENT section has text in either case.
  if (recent.empty()) recent = std::string(NO_RECENT_BEATS_TEXT);

  // The parts run from the standing terms through the recent talk to the interjection, which comes
  // last. The joined string is what the tests compare, down to the line breaks.
  std::string out = standing_seat(session);
  out += "\n\n\u2501\u2501\u2501 RECENT \u2501\u2501\u2501\n\n";
  out += recent;
  out += "\n\n\u2501\u2501\u2501 INTERJECT \u2501\u2501\u2501\n\n";
  out += LABEL_USER;
  out += "\n";
  out += trim(user_text);
  return out;
}

namespace {

// The reply call, recorded as a "lite_interject" wake of the job: the
// spoken reply and its usage, or the error text (an all-empty answer is
// EMPTY_INTERJECT_TEXT, one past `inputs.reply_deadline`
// INTERJECT_REPLY_TIMED_OUT_TEXT). `session` is the takeover's standing terms.
platform::Result<InterjectReply> wake_lite_interject(const app_shell::AppHandle& app,
                                                     TavrinHostController& controller,
                                                     const InterjectReplyInputs& inputs, const LiteSession& session,
                                                     const platform::runtime::CancellationToken& cancel) {
  // A turn the interjection stopped is read once its last store is done.
  if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) (void)lanes->wait_for_stored_turns(inputs.thread_id, cancel);
  // Stays empty when the thread cannot be loaded. That does not fail the reply: the payload then
  // says there are no recent beats.
  std::optional<Json> thread;
  if (auto loaded = load_thread_json(inputs.root.string(), inputs.thread_id)) thread = std::move(*loaded);

  // The same list opens the wake, goes to the model and closes the wake, so the record shows
  // exactly what was sent.
  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage::bare("system", std::string(interject_prompt())),
      llm::ChatMessage::bare("user", interject_recent_payload(session, thread, inputs.user_text)),
  };
  const tavrin::brief::DriverLlm& settings = inputs.settings;
  // Opened before the call. Each way out below moves `open` into one emit_lite_wake, so a new
  // early return needs a closing emit of its own.
  OpenLiteWake open = open_lite_wake(controller, app, inputs.job_id, inputs.thread_id, WakeActor::LiteInterject,
                                     settings.model, messages);

  // Only a view of the string inside `inputs.settings`, which therefore has to stay in place until
  // the call has returned.
  const llm::OptionalEndpoint endpoint =
      settings.endpoint ? llm::OptionalEndpoint(std::string_view(*settings.endpoint)) : std::nullopt;
  llm::CompletionTuning tuning;
  tuning.retry_pause = inputs.retry_pause;
  // The call is handed `bounded`, not `cancel`: it is through that token that the deadline reaches
  // the call and its retries.
  auto call = host_chat_turn::side_calls::call_with_deadline(
      cancel, inputs.reply_deadline, [&](const platform::runtime::CancellationToken& bounded) {
        return llm::structured_completion_at<InterjectMint>(
            settings.api_key, settings.model, messages, INTERJECT_SCHEMA_NAME, interject_schema(),
            INTERJECT_TEMPERATURE, inputs.thread_id, llm::current_endpoints().site_address, endpoint, bounded,
            tuning);
      });
  // A timeout changes the error only when there is no answer; an answer that arrived just as time
  // ran out is still used.
  auto answer = std::move(call.result);
  // The deadline ends the call as "stopped"; the wake says what happened.
  if (!answer && call.timed_out) answer = platform::fail(std::string(INTERJECT_REPLY_TIMED_OUT_TEXT));
  // No answer means no usage, reasoning or raw text to record. The error is moved out only in the
  // return, after the wake has read it.
  if (!answer) {
    emit_lite_wake(controller, app, std::move(open), inputs.job_id, inputs.thread_id, messages, {}, {},
                   WakeResult::Failed, answer.error(), {}, {}, std::nullopt, {});
    return platform::fail(std::move(answer.error()));
  }

  const InterjectMint mint = answer->value.trimmed();
  // speech() returns a temporary and trim a view into it, so the text is copied into a string of
  // its own within the same statement.
  const std::string speech(trim(mint.speech()));
  // The fields are already trimmed, so this is the case where all four were empty. The wake counts
  // as failed but still keeps the usage, the parsed answer and the raw text, since the model did
  // respond.
  if (speech.empty()) {
    emit_lite_wake(controller, app, std::move(open), inputs.job_id, inputs.thread_id, messages, answer->usage,
                   answer->reasoning, WakeResult::Failed, std::string(EMPTY_INTERJECT_WAKE_ERROR), {}, {},
                   mint.to_json(), answer->raw_text);
    return platform::fail(std::string(EMPTY_INTERJECT_TEXT));
  }
  emit_lite_wake(controller, app, std::move(open), inputs.job_id, inputs.thread_id, messages, answer->usage,
                 answer->reasoning, WakeResult::Ok, std::nullopt, speech, {}, mint.to_json(), answer->raw_text);
  return InterjectReply{speech, answer->usage};
}

// What the proxy reads of one answered interjection; empty for a blank reply.
std::string packaged_interjection(std::string_view reply_text) {
  const std::string_view trimmed = trim(reply_text);
  if (trimmed.empty()) return {};
  // A reply " On it. " becomes the user label, "On it.", a blank line and the guidance sentence.
  // The label is the user's even when the words are the model's reply, because the proxy is to
  // take them as the user's guidance.
  return std::string(LABEL_USER) + "\n" + std::string(trimmed) + "\n\n" + std::string(INTERJECT_GUIDANCE_TAIL);
}

// The reply task's whole road: reply (or the user's own text when the call
// fails), store, announce, package. Runs on the caller's thread.
void run_lite_interject_reply(const app_shell::AppHandle& app, std::shared_ptr<TavrinHostController> controller,
                              InterjectReplyInputs inputs) {
  // The reply's own token: pausing or cancelling the job does not cut a
  // reply the user is waiting to read, but the program's exit does.
  const platform::runtime::CancellationToken cancel = platform::runtime::this_task_token().child();
  // Put together from the controller's job data; the session object that the loop is changing
  // meanwhile is not touched.
  const LiteSession session = lite_session_from_job(*controller, inputs.job_id, inputs.root);
  auto reply = wake_lite_interject(app, *controller, inputs, session, cancel);
  // A failed call still answers the user, with their own words; the error
  // is in the wake.
  const std::string reply_text = reply ? reply->speech : inputs.user_text;
  std::string packaged = packaged_interjection(reply_text);
  // A failed store is only logged. The announcement and set_packaged must still follow, because
  // the user waits for the first and the loop's drain for the second.
  if (auto stored = persist_lite_interject_turn(inputs.root, inputs.thread_id, inputs.turn_id, inputs.user_text,
                                                reply_text, inputs.settings.model, inputs.interjected_at);
      !stored) {
    std::fprintf(stderr, "[desktop] interjection reply of %s not stored: %s\n", inputs.job_id.c_str(),
                 stored.error().c_str());
  }
  emit_lite_interject(app, inputs.job_id, inputs.thread_id, inputs.turn_id, INTERJECT_PHASE_REPLY, inputs.user_text,
                      reply_text, inputs.now);
  (void)controller->lite_interjects().set_packaged(inputs.job_id, inputs.turn_id, std::move(packaged));
}

}  // namespace

// ---- the command ----

platform::Result<void> virelo_tavrin_lite_interject(const app_shell::AppHandle& app,
                                                    std::shared_ptr<TavrinHostController> controller,
                                                    turn_bus::HostTurnDispatch* dispatch,
                                                    chat_lanes::ChatLaneHost* lanes,
                                                    const InterjectTavrinLiteRequest& request) {
  const std::string job_id(trim(request.job_id));
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));
  const std::string text(trim(request.text));
  if (text.empty()) return platform::fail(std::string(INTERJECT_TEXT_REQUIRED_TEXT));
  if (!controller) return platform::fail(std::string(commands::CONTROLLER_MISSING_TEXT));

  // Each check has its own text and the first that fails answers. Nothing has been stored,
  // announced or queued by then, so a refused request leaves no trace in the chat.
  const auto record = controller->record(job_id);
  if (!record) return platform::fail(std::string(JOB_NOT_LIVE_TEXT));
  if (trim(record->kind) != store::KIND_LITE) return platform::fail(std::string(NOT_LITE_TEXT));
  if (record->status != store::STATUS_RUNNING) return platform::fail(std::string(NOT_RUNNING_TEXT));
  const std::string thread_id(trim(record->thread_id.value_or("")));
  if (thread_id.empty()) return platform::fail(std::string(TAKEOVER_HAS_NO_CHAT_TEXT));
  const std::filesystem::path root(record->project_folder);

  // Resolved before the first store, so credentials that do not work out leave no unanswered turn
  // behind.
  tavrin::brief::DriverLlm settings = VV_TRY(commands::driver_from_credentials(
      request.api_key, request.model, request.provider, request.endpoint, request.byok_key));

  const std::string turn_id = std::string(INTERJECT_TURN_PREFIX) + platform::ids::new_uuid_v4();
  const std::string interjected_at = platform::time::format_rfc3339_utc(platform::time::now_ms());
  // Unlike the reply's store, this one ends the command when it fails: no event is sent and
  // nothing is queued for a turn the chat does not hold.
  VV_TRY(persist_lite_interject_turn(root, thread_id, turn_id, text, std::nullopt, settings.model, interjected_at));
  emit_lite_interject(app, job_id, thread_id, turn_id, INTERJECT_PHASE_USER, text, "", request.now);
  // Queued with the user's own words, which the loop takes should the reply
  // never be packaged in time.
  (void)controller->lite_interjects().enqueue(job_id, turn_id, packaged_interjection(text));

  if (request.now && lanes) {
    // The cut flag goes up before the turn is stopped: the loop looks at it
    // as soon as the stopped turn returns, and must never see a turn this
    // interjection stopped without it. It is withdrawn when there was no
    // turn to stop (unless an earlier cut is still waiting for the loop).
    const bool armed = controller->lite_interjects().arm_cut(job_id).value_or(false);
    // Only a turn that was really stopped is announced as killed. `armed` tells whether this call
    // raised the flag, so only its own flag is taken down again.
    if (lanes->stop_turn(thread_id) == chat_lanes::StopTurnOutcome::stopped) {
      if (dispatch) dispatch->emit_chat_kill(app, thread_id, std::nullopt);
    } else if (armed) {
      (void)controller->lite_interjects().withdraw_cut(job_id);
    }
  }

  // The task outlives this call and the request it refers to, so it gets strings of its own.
  // `settings` is moved in here and must not be read afterwards.
  InterjectReplyInputs inputs;
  inputs.job_id = job_id;
  inputs.root = root;
  inputs.thread_id = thread_id;
  inputs.settings = std::move(settings);
  inputs.user_text = text;
  inputs.turn_id = turn_id;
  inputs.interjected_at = interjected_at;
  inputs.now = request.now;
  // Without a LiteTuning in the app the defaults of the struct hold: 750 ms between attempts and
  // 45 seconds for the whole reply.
  if (auto tuning = app.get<LiteTuning>()) {
    inputs.retry_pause = tuning->retry_pause;
    inputs.reply_deadline = tuning->interject_reply_deadline;
  }
  // The shared pointer in the capture keeps the controller alive for as long as the task runs. The
  // lambda is mutable because it moves its captures on.
  auto spawned = platform::runtime::spawn(
      "lite-interject", [app, controller, inputs = std::move(inputs)]() mutable {
        run_lite_interject_reply(app, std::move(controller), std::move(inputs));
      });
  if (!spawned) {
    // Without a reply task the item would hold the loop's drain until the
    // job ends: the user's own words go to the proxy instead.
    std::fprintf(stderr, "[desktop] interjection reply of %s not started: %s\n", job_id.c_str(),
                 spawned.error().c_str());
    (void)controller->lite_interjects().set_packaged(job_id, turn_id, packaged_interjection(text));
  }
  // Success means the user's turn is stored; a reply task that could not start is logged and does
  // not turn the command into a failure.
  return {};
}

// ---- the loop's drain ----

void drain_lite_interjects(TavrinHostController& controller, std::string_view job_id,
                           const platform::runtime::CancellationToken& cancel, LiteSession& session,
                           std::chrono::milliseconds gather_bound) {
  auto texts = controller.lite_interjects().gather(std::string(job_id), cancel, gather_bound);
  // With no result or an empty one the session is left as it was, so no stray separator gets into
  // the next wake.
  if (!texts || texts->empty()) return;
  std::string joined;
  for (const std::string& text : *texts) {
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  // Text already waiting in the session stays in front: pending "A" with "B" and "C" gathered
  // gives A, B, C, each parted by a blank line. A blank rest is overwritten, or the result would
  // begin with white space.
  if (platform::text::is_blank(session.pending_interjections)) {
    session.pending_interjections = std::move(joined);
  } else {
    session.pending_interjections += "\n\n";
    session.pending_interjections += joined;
  }
}

}  // namespace tavrin_host::lite

/*
 * Makes one streamed model call that must answer through a tool, and turns what comes back into an
 * outcome, a trace and feed events. The trimmed message becomes chat messages and a request body,
 * the stream yields tool calls, and their arguments are parsed into the answer. The stream sink
 * and a watchdog thread share one atomic flag: the first real delta sets it, and the watchdog
 * cancels the call's child token if it is still unset when the wait ends. The checks after the
 * call read that flag and both tokens to tell a stopped turn, a time-out and a plain failure
 * apart.
 */
#include "host_chat_turn/side_calls/mise_agent/mise_run.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "llm/chat_post.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_bodies.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/stream_completion.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls::mise_agent {

namespace {

using platform::runtime::CancellationToken;
using Kind = MiseSideCallOutcome::Kind;

constexpr std::string_view TRIAGE_MODE = "mise";

// Threads the run starts; all are joined before it returns, whatever way it
// leaves, so the watchdog and the proof push never outlive the call.
struct RunThreads {
  CancellationToken run_over;
  std::thread watchdog;
  std::thread proof_push;
  ~RunThreads() {
    // Has to come before the joins: it wakes the watchdog from its wait, which the join would
    // otherwise sit out to the end.
    run_over.cancel();
    if (watchdog.joinable()) watchdog.join();
    if (proof_push.joinable()) proof_push.join();
  }
};

platform::Result<MiseSideCallOutcome> run_mise(const FeedRoute& route, std::string_view user_message,
                                               const SideCallContext& context, const CancellationToken& turn_token,
                                               const SideCallTimings& timings) {
  if (!side_call_provider_runnable(context)) return platform::fail(std::string(NO_RUNNABLE_PROVIDER_TEXT));
  if (turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
  const std::string_view trimmed = platform::text::trim(user_message);
  // Counted after trimming, so padding does not help a short message: 99 characters return the
  // default outcome, Skipped with no feed event and no trace, while 100 go on to the call.
  if (platform::text::count_chars(trimmed) < MISE_MIN_MESSAGE_CHARS) return MiseSideCallOutcome{};

  const bool file_tree_mode = context.has_visible_files;
  const std::vector<ChatMessage> messages = mise_messages(context, trimmed, file_tree_mode);
  const Json tools = mise_tools(file_tree_mode);
  const std::string started_at = trace_time_now();
  const auto send = [&](Json delta) {
    push_side_call_feed(route, side_call_feed_payload(route, context, 0, std::move(delta)));
  };
  send(minted_request_delta(context.model, Json{{"triage", true}, {"triageMode", TRIAGE_MODE}}));

  const std::chrono::seconds start_timeout = llm::response_start_timeout(context.endpoint_view());
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(start_timeout);
  // The watchdog cancels only this child, so the turn token still tells afterwards whether the
  // turn itself was stopped.
  const CancellationToken child = turn_token.child();
  std::atomic<bool> proof_of_life{false};
  // Declared after the flag, which the watchdog reads by reference: locals are destroyed in
  // reverse order, so both threads are joined while the flag still exists.
  RunThreads threads;
  // The wait is the start timeout divided by the timings' divisor, with 0 treated as 1. A timeout
  // of 60 s gives 60000 ms with divisor 1 and 60 ms with divisor 1000.
  threads.watchdog = std::thread([&proof_of_life, child, run_over = threads.run_over,
                                  wait = timeout_ms / std::max(1u, timings.proof_of_life_divisor)] {
    // A true result means the run ended first, so there is nothing left to cancel.
    if (run_over.wait_for(wait)) return;
    if (!proof_of_life.load()) child.cancel();
  });

  const llm::ToolsDeltaSink on_delta = [&](const llm::ToolsStreamDelta& delta) {
    if (std::holds_alternative<llm::AttemptStart>(delta)) return;
    // The exchange returns the previous value, so only the first real delta of the whole run gets
    // past this line, over all attempts. That also keeps proof_push from being assigned twice;
    // assigning to a std::thread that is still joinable ends the program.
    if (proof_of_life.exchange(true)) return;
    // Built here on the streaming thread; the new thread then owns the payload and its own copy of
    // the route, and does not touch the context.
    Json payload = side_call_feed_payload(
        route, context, 0, Json{{"kind", "mise_proof"}, {"model", context.model}, {"triageMode", TRIAGE_MODE}});
    // The stream must not wait on the bus.
    threads.proof_push = std::thread([route, payload = std::move(payload)]() mutable {
      push_side_call_feed(route, std::move(payload));
    });
  };

  const std::vector<Json> tool_list(tools.begin(), tools.end());
  const Json body = llm::coding_agent_tools_request_body(
      context.model, messages, tool_list, 0.0, mise_tool_choice(), context.provider_preferences, context.thread_id,
      llm::openrouter_request_shape(context.endpoint_view()));
  const std::optional<std::string> url = llm::openai_compatible_url(context.endpoint_view());
  // A view into url above, which therefore has to stay alive until the stream call is over.
  const std::optional<std::string_view> url_view = url ? std::optional<std::string_view>(*url) : std::nullopt;
  const std::string site_address = llm::current_endpoints().site_address;

  // Up to three attempts, each announced to the sink before it starts; an
  // announcement is not a sign of life.
  auto completion = llm::with_advised_retry(
      child, timings.completion.stream, timings.completion.retry_pause,
      [&](const llm::StreamTuning& stream_tuning) -> platform::Result<llm::ToolsCompletion> {
        on_delta(llm::AttemptStart{});
        return llm::stream_tools_chat_completions(body, context.api_key, context.model, site_address,
                                                  context.thread_id, child, on_delta, url_view, stream_tuning);
      });

  // Closes the feed with one event and returns an ordinary outcome, not an error, so the caller
  // still receives the trace. The reported timeoutMs is the undivided start timeout, not the
  // watchdog's shortened wait.
  const auto failed = [&](Kind kind, const std::string& error) {
    if (kind == Kind::TimedOut) {
      send(Json{{"kind", "triage_timeout"},
                {"model", context.model},
                {"timeoutMs", timeout_ms.count()},
                {"triageMode", TRIAGE_MODE}});
    } else {
      send(Json{{"kind", "triage_failed"}, {"error", error}, {"model", context.model}, {"triageMode", TRIAGE_MODE}});
    }
    MiseSideCallOutcome outcome;
    outcome.kind = kind;
    outcome.trace = failed_mise_trace(context.model, messages, tools, started_at, error);
    return outcome;
  };

  if (!completion) {
    // Tested first, because a stopped turn can also leave the child cancelled with no delta seen,
    // which the next test would take for a time-out.
    if (turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
    // Both conditions are needed: an error before the first delta with the child still running is
    // a plain failure, and so is one that comes after a delta.
    if (!proof_of_life.load() && child.is_cancelled()) {
      return failed(Kind::TimedOut, std::string(PROOF_OF_LIFE_TIMEOUT_TEXT));
    }
    return failed(Kind::Failed, completion.error());
  }

  auto parsed = parse_mise_tool_args(completion->tool_calls);
  if (!parsed) return failed(Kind::Failed, parsed.error());
  // These names refer into parsed, and expects below is a view into record, so parsed must outlive
  // their use.
  auto& [arguments, record] = *parsed;

  MiseSideCallOutcome outcome;
  outcome.kind = Kind::Answered;
  const std::string_view expects = platform::text::trim(record.user_expects);
  outcome.answer.user_expects = expects.empty() ? std::string(UNPARSED_USER_EXPECTS) : std::string(expects);
  outcome.answer.ui_work = parse_mise_ui_work(record.ui_work);
  // Without a visible file tree the list stays at its default, even if the model sent one.
  if (file_tree_mode) outcome.answer.files_to_load = normalize_files_to_load(record.files_to_load);
  outcome.usage = completion->usage;
  outcome.trace = sealed_mise_trace(context.model, messages, tools, started_at, arguments, completion->usage);
  // "content" carries the arguments as the parser returned them, "mise" the answer after trimming
  // and normalizing.
  send(Json{{"content", arguments},
            {"kind", "triage_model_response"},
            {"mise", outcome.answer.to_feed_json()},
            {"model", context.model},
            {"usage", llm_usage_value(completion->usage)}});
  return outcome;
}

}  // namespace

platform::Result<MiseSideCallOutcome> run_mise_side_call(const FeedRoute& route, std::string_view user_message,
                                                         const SideCallContext& context,
                                                         const CancellationToken& turn_token,
                                                         const SideCallTimings& timings) {
  // When a handler runs, the unwinding of run_mise has already joined its threads. An exception
  // raised while the turn is stopped is reported as the cancellation, not as a failure.
  try {
    return run_mise(route, user_message, context, turn_token, timings);
  } catch (const std::exception& error) {
    if (turn_token.is_cancelled()) return platform::fail(std::string(CANCELLED_TEXT));
    return platform::fail(std::string(MISE_RUN_FAILED_PREFIX) + error.what());
  }
}

}  // namespace host_chat_turn::side_calls::mise_agent

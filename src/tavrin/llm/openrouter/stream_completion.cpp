/*
 * Sends one chat request over HTTP and folds the streamed reply into a single completion, passing
 * reasoning, speech and tool call deltas to the caller's sink on the way. The transport callbacks
 * in run_stream hand the body of a 2xx reply to a StreamRun and keep that of another status as
 * error text. StreamRun cuts pieces into lines, lines into events and events into deltas. Its
 * ended, failure and alive marks steer how long to read and wait, and after the transport returns
 * they help decide between a completion and an error text.
 */
#include "tavrin/llm/openrouter/stream_completion.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/text.hpp"
#include "tavrin/llm/openrouter/endpoint_routing.hpp"
#include "tavrin/llm/openrouter/provider_errors.hpp"
#include "tavrin/llm/openrouter/request_headers.hpp"
#include "tavrin/llm/openrouter/service_endpoints.hpp"
#include "tavrin/llm/openrouter/stream_folding.hpp"

namespace tavrin::llm::openrouter {

namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Everything one streamed call gathers once a 2xx head is in.
class StreamRun {
 public:
  StreamRun(std::string_view label, std::string_view model, const ToolsDeltaSink& on_delta)
      : label_(label), model_(model), on_delta_(on_delta) {}

  // Takes one network piece; false when reading should stop (the stream
  // ended, or it broke in a way that ends the call).
  bool take(std::string_view bytes, std::size_t max_line_bytes) {
    // One decoder serves the whole stream, because a network piece can end inside a multi-byte
    // character.
    line_buffer_ += decoder_.feed(bytes);
    std::size_t start = 0;
    while (!ended_ && !failure_) {
      // The search resumes where the last one stopped, so a long line arriving in many pieces is
      // not rescanned. After "data: {" scan_from_ is 7; when "}" and a newline follow, the newline
      // is found at 8 and the line is characters 0 to 7, "data: {}".
      const std::size_t feed = line_buffer_.find('\n', scan_from_);
      if (feed == std::string::npos) break;
      take_line(std::string_view(line_buffer_).substr(start, feed - start));
      start = feed + 1;
      scan_from_ = start;
    }
    if (ended_ || failure_) return false;
    line_buffer_.erase(0, start);
    scan_from_ = line_buffer_.size();
    // Only the unfinished rest is measured, after the complete lines were removed. This keeps a
    // stream without newlines from growing the buffer without bound.
    if (line_buffer_.size() > max_line_bytes) {
      failure_ = "virelo.provider_body:stream line longer than " + std::to_string(max_line_bytes) + " bytes";
      return false;
    }
    return true;
  }

  bool alive() const { return alive_; }
  bool ended() const { return ended_; }
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether a stream that broke off still holds an answer to return. Tool
  // calls count only once the provider said it finished: without that their
  // arguments may be cut mid-way, and a cut call must never be executed.
  bool break_keeps_answer() const {
    // The first slot with a name or arguments decides by the finish reason alone, so text received
    // beside a cut tool call does not save the answer.
    for (const auto& slot : slots_) {
      if (slot && (!platform::text::is_blank(slot->function.name) ||
                   !platform::text::is_blank(slot->function.arguments))) {
        return !finish_reason_.empty();
      }
    }
    return stream_has_keepable_substance(content_, slots_, finish_reason_);
  }

  std::string truncation_text() const {
    return "virelo.stream_truncated:content_chars=" + std::to_string(platform::text::count_chars(content_)) +
           ";tool_deltas=" + std::to_string(tool_deltas_) +
           ";finish=" + (finish_reason_.empty() ? std::string("(none)") : finish_reason_);
  }

  // Call this once and last: it moves the slots out, and break_keeps_answer still reads them.
  ToolsCompletion completion(const Json& body) {
    ToolsCompletion out;
    out.content = std::string(platform::text::trim(content_));
    out.tool_calls = collect_tool_calls(std::move(slots_));
    out.model = model_;
    out.reasoning = std::string(platform::text::trim(reasoning_));
    out.raw_finish_reason = finish_reason_;
    // Relies on out.tool_calls being filled above. When the provider gave no reason one is derived
    // from the calls, while raw_finish_reason stays empty and so shows that it was derived.
    out.finish_reason = !finish_reason_.empty() ? finish_reason_ : (out.tool_calls.empty() ? "stop" : "tool_calls");
    out.raw_request_body = body;
    if (!details_.empty()) out.reasoning_details = Json(details_);
    out.usage = usage_;
    return out;
  }

 private:
  // Treats each data line as one whole event. "data: [DONE]" with a trailing carriage return is
  // trimmed, loses its first five characters and its leading space, and matches "[DONE]". Blank
  // lines and other fields are passed over, as is a payload that does not parse, so neither ends
  // the call.
  void take_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::text::trim(line);
    if (!line.starts_with("data:")) return;
    const std::string_view payload = platform::text::trim_start(line.substr(5));
    if (payload == "[DONE]") {
      ended_ = true;
      return;
    }
    auto event = platform::parse_json(payload);
    if (!event) return;
    take_event(*event);
  }

  void take_event(const Json& event) {
    if (!event.is_object()) return;
    // An error event ends the call either way. If the answer so far can be kept it counts as a
    // normal end; otherwise the error becomes the failure text. The rest of the event is not read.
    if (const auto error = event.find("error"); error != event.end()) {
      if (break_keeps_answer()) {
        ended_ = true;
      } else {
        failure_ = label_ + " stream error: " + platform::dump_compact(*error);
      }
      return;
    }
    // Later usage figures replace earlier ones; they are not added up.
    if (event.contains("usage")) usage_ = LlmUsage::from_provider(event);
    if (auto model = platform::get_string(event, "model"); model && !platform::text::is_blank(*model)) {
      model_ = std::move(*model);
    }
    const Json* choices = platform::find_member(event, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;
    const Json& choice = choices->front();
    // An empty reason or the text "null" must not overwrite a reason already held, since
    // break_keeps_answer and completion take a non-empty one as the provider's word that it
    // finished.
    if (auto finish = platform::get_string(choice, "finish_reason"); finish && !finish->empty() && *finish != "null") {
      finish_reason_ = std::move(*finish);
    }
    if (const Json* delta = platform::find_member(choice, "delta")) take_delta(*delta);
  }

  void emit(ToolsStreamDelta delta) {
    if (on_delta_) on_delta_(delta);
  }

  // Folds one delta into the gathered state, reasoning before speech before tool calls, and emits
  // what was new. Setting alive_ here is what moves the wait limit in run_stream from the start
  // deadline to the idle wait.
  void take_delta(const Json& delta) {
    if (auto text = reasoning_delta_text(delta)) {
      std::string added = fold_stream_piece(reasoning_, *text);
      if (!added.empty()) emit(Reasoning{std::move(added)});
      alive_ = true;
    }
    if (const Json* details = platform::find_member(delta, "reasoning_details");
        details != nullptr && details->is_array() && !details->empty()) {
      accumulate_reasoning_details(details_, *details);
      alive_ = true;
    }
    if (!alive_) alive_ = stream_delta_is_alive(delta);
    if (auto piece = platform::get_string(delta, "content"); piece && !piece->empty()) {
      // An empty result means the piece added nothing to content_, so nothing is emitted, yet the
      // piece still proves the stream alive.
      if (!fold_stream_piece(content_, *piece).empty()) {
        if (auto visible = visible_speech_delta(content_, speech_)) {
          emit(Speech{std::move(visible->first), visible->second});
        }
      }
      alive_ = true;
    }
    const Json* calls = platform::find_member(delta, "tool_calls");
    if (calls == nullptr || !calls->is_array()) return;
    for (const Json& entry : *calls) {
      ++tool_deltas_;
      ToolEntryOutcome outcome = assemble_tool_call_entry(slots_, entry);
      // Entries that could not be placed in a slot are counted in tool_deltas_ but otherwise
      // dropped.
      if (!outcome.index) continue;
      const ToolCall& slot = *slots_[*outcome.index];
      if (slot.id.empty() && slot.function.name.empty() && slot.function.arguments.empty()) continue;
      // The id and name are sent as gathered so far, but of the arguments only the newly added
      // part, so a receiver must append those.
      emit(ToolCallDelta{slot.id, slot.function.name, std::move(outcome.added_arguments), *outcome.index});
      alive_ = true;
    }
  }

  std::string label_;
  std::string model_;
  // Held by reference: the caller's sink must outlive the run.
  const ToolsDeltaSink& on_delta_;

  platform::text::Utf8StreamDecoder decoder_;
  std::string line_buffer_;
  std::size_t scan_from_ = 0;
  std::string content_;
  std::string reasoning_;
  std::vector<Json> details_;
  ToolCallSlots slots_;
  LlmUsage usage_;
  std::string finish_reason_;
  std::uint64_t tool_deltas_ = 0;
  VisibleSpeechState speech_;
  bool ended_ = false;
  bool alive_ = false;
  std::optional<std::string> failure_;
};

// Converts to milliseconds before dividing, so 1 second with a divisor of 100 gives 10 ms rather
// than 0. A divisor of 0 counts as 1.
Millis scaled(std::chrono::seconds wait, unsigned divisor) {
  return std::chrono::duration_cast<Millis>(wait) / std::max(1u, divisor);
}

platform::Result<ToolsCompletion> run_stream(const Json& body, std::string_view api_key, std::string_view model,
                                             std::string_view site_address, std::string_view session_id,
                                             const platform::CancellationToken& cancel,
                                             const ToolsDeltaSink& on_delta,
                                             std::optional<std::string_view> endpoint,
                                             const StreamTuning& tuning) {
  const std::string label(provider_label(endpoint));
  const std::chrono::seconds start_timeout = response_start_timeout(endpoint);
  const std::string url = endpoint ? std::string(*endpoint) : openrouter_chat_completions_url();
  // Checked before anything is built, so a call cancelled beforehand sends no request.
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));

  auto headers = chat_request_headers(
      ChatRequestTarget{.url = url, .openrouter = !endpoint, .house = is_house_endpoint(endpoint), .streaming = true},
      api_key, site_address, session_id);
  if (!headers) return platform::fail(headers.error());

  platform::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(*headers);
  request.body = platform::dump_compact(body);

  StreamRun run(label, model, on_delta);
  bool head_received = false;
  bool cancelled_at_head = false;
  int status = 0;
  std::string error_body;
  const Millis idle_wait = scaled(STREAM_IDLE_TIMEOUT, tuning.time_divisor);
  // Fixed once before sending, so connecting, the head and the first live delta share one
  // allowance.
  const Steady::time_point start_deadline = Steady::now() + scaled(start_timeout, tuning.time_divisor);
  const auto success = [&status] { return status >= 200 && status <= 299; };

  const platform::http::OnHead on_head = [&](int head_status, const platform::http::Headers&) {
    head_received = true;
    status = head_status;
    cancelled_at_head = cancel.is_cancelled();
    return !cancelled_at_head;
  };
  const platform::http::OnData on_data = [&](std::string_view chunk) {
    if (!success()) {
      // Takes no more than the room left. If the limit were 100 with 90 bytes held, a chunk of 30
      // would add 10 and the false below would stop the reading.
      error_body.append(chunk.substr(0, ERROR_BODY_READ_LIMIT - std::min(ERROR_BODY_READ_LIMIT, error_body.size())));
      return error_body.size() < ERROR_BODY_READ_LIMIT;
    }
    if (cancel.is_cancelled()) return false;
    return run.take(chunk, tuning.max_line_bytes);
  };
  // Until the stream is alive the limit is what remains of the start deadline: with 60 seconds
  // allowed and a head after 50, 10 remain. Lines without a live delta do not extend it. Once
  // alive, the limit is the full idle wait again.
  const platform::http::WaitLimit wait_limit = [&]() -> std::optional<Millis> {
    if (head_received && !success()) return std::nullopt;
    if (head_received && run.alive()) return idle_wait;
    const auto left = std::chrono::ceil<Millis>(start_deadline - Steady::now());
    // Rounding up keeps a remainder below 1 ms from becoming 0 early; a deadline already passed
    // gives 0, not a negative wait.
    return std::max(left, Millis{0});
  };

  const auto ended = platform::http::send_streaming(request, on_head, on_data, &cancel, wait_limit);
  // Cancellation is looked at first, so even a completely received answer is dropped once the
  // caller has cancelled.
  const auto finish = [&]() -> platform::Result<ToolsCompletion> {
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    if (!run.ended() && !run.break_keeps_answer()) return platform::fail(run.truncation_text());
    return run.completion(body);
  };

  if (cancelled_at_head) return platform::fail(std::string(STOPPED));
  if (head_received && !success()) {
    // A cancel or a failure while the error body is read still reports the
    // status: that is what the caller needs to decide on a retry.
    const std::string text = ended ? platform::text::decode_utf8_lossy(error_body) : std::string();
    return platform::fail(provider_http_error(label, static_cast<std::uint16_t>(status), text));
  }
  if (!ended) {
    const platform::http::Error& error = ended.error();
    // Both are checked because the token may be cancelled while the transport reports another kind
    // of error.
    if (error.kind == platform::http::ErrorKind::Cancelled || cancel.is_cancelled()) {
      return platform::fail(std::string(STOPPED));
    }
    if (!head_received) {
      if (error.kind == platform::http::ErrorKind::Timeout) {
        return platform::fail(provider_start_timeout_err(label, start_timeout));
      }
      return platform::fail(map_http_transport_err(error));
    }
    if (error.kind == platform::http::ErrorKind::Timeout) {
      // A head without a live delta is reported like a provider that never started. After that, a
      // silent stream returns its answer if it can be kept, and only otherwise the idle timeout.
      if (!run.alive()) return platform::fail(provider_start_timeout_err(label, start_timeout));
      if (run.break_keeps_answer()) return finish();
      return platform::fail(stream_idle_timeout_err());
    }
    if (run.break_keeps_answer()) return finish();
    return platform::fail(map_http_transport_err(error));
  }
  // A failure noted by StreamRun is reported before finish, which would otherwise describe it as a
  // truncated stream.
  if (run.failure()) return platform::fail(*run.failure());
  return finish();
}

}  // namespace

platform::Result<ToolsCompletion> stream_tools_chat_completions(
    const Json& body, std::string_view api_key, std::string_view model, std::string_view site_address,
    std::string_view session_id, const platform::CancellationToken& cancel, const ToolsDeltaSink& on_delta,
    std::optional<std::string_view> endpoint, const StreamTuning& tuning) {
  // Callers get exceptions as error text in the result, like other failures.
  try {
    return run_stream(body, api_key, model, site_address, session_id, cancel, on_delta, endpoint, tuning);
  } catch (const std::exception& error) {
    return platform::fail("virelo.provider_http:" + std::string(error.what()));
  } catch (...) {
    return platform::fail(std::string("virelo.provider_http:unexpected failure"));
  }
}

}  // namespace tavrin::llm::openrouter

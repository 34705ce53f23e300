/*
 * Asks a judge model whether an already proposed coding step may still be dispatched after a round
 * of work has landed. run_dispatch_join checks the settings, collects an optional layout audit,
 * renders prompt and schema, and makes the call. The parsed JoinArtifact then feeds both the wake
 * event and the receipt, so the two describe the same answer. The key names lookaheadStillValid
 * and mustResolveFirst occur in the prompt, the reader, to_json and the schema, and have to change
 * together.
 */
#include "tavrin_host/dispatch_join/join_gate.hpp"

#include <utility>

#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"

namespace tavrin_host::dispatch_join {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

// The wording leans on join_user: "CURRENT VERSIONS" and "Proposed next" point at headings that
// function writes into the user message. Change a heading there and the instructions here refer to
// nothing. Literals without a closing \n run on into the next one, so a line break in the source
// is not a line break in the prompt.
std::string join_system_prompt() {
  return "You gate dispatch only. You do not write a new plan.\n"
         "A coding agent has returned work. While it was building, Tavrin already proposed the next coding step(s).\n"
         "CURRENT VERSIONS is what landed. Proposed next is what was about to fire.\n"
         "\n"
         "lookaheadStillValid = false when the proposed next step assumed a world that did not land (wrong "
         "structure, missing chassis, the next step is now nonsense).\n"
         "mustResolveFirst = blocking issues that make firing the proposed next step illegal until fixed: chassis "
         "cannot hold the product, tropes committed as the visual language, broken structure, two visual languages, "
         "the user cannot begin the journey this chassis is supposed to hold. Empty = none.\n"
         "If the chassis is a generic AI shell, that is blocking — the next step would paint on a failed language.";
}

const platform::json_record::RecordReader<JoinArtifact>& JoinArtifact::json_reader() {
  // Built on the first call and kept until the program ends, which is why a reference can be
  // returned. The language runs this initialisation once even when several threads arrive
  // together.
  static const auto reader = platform::json_record::RecordReader<JoinArtifact>("JoinArtifact")
                                 .optional("lookaheadStillValid", &JoinArtifact::lookahead_still_valid)
                                 .optional("mustResolveFirst", &JoinArtifact::must_resolve_first);
  return reader;
}

platform::OrderedJson JoinArtifact::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["lookaheadStillValid"] = lookahead_still_valid;
  out["mustResolveFirst"] = must_resolve_first;
  return out;
}

platform::Result<JoinArtifact> read_join_artifact(const Json& value) {
  return JoinArtifact::json_reader().read_value(value);
}

platform::Result<JoinArtifact> read_join_artifact(std::string_view text) {
  return JoinArtifact::json_reader().read_text(text);
}

// Asks more of the model than json_reader enforces: both keys are required here but optional
// there, so an answer lacking one still parses, with the struct's defaults. minLength 1 excludes
// "" but lets "  " through, which is why the receipt's blockers still pass through
// trimmed_blockers.
Json join_schema() {
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"lookaheadStillValid", "mustResolveFirst"})},
      {"properties",
       {{"lookaheadStillValid",
         {{"type", "boolean"},
          {"description", "False when the proposed next step assumed a world that did not land."}}},
        {"mustResolveFirst",
         {{"type", "array"},
          {"items", {{"type", "string"}, {"minLength", 1}}},
          {"description",
           "Blocking issues that make firing the proposed next step illegal until fixed. Empty = none."}}}}},
  };
}

namespace {

// Only the body is trimmed: "Craft:" with "  small steps\n" gives "Craft:\nsmall steps". A blank
// body leaves the heading followed by a bare newline.
std::string section(std::string_view heading, std::string_view body) {
  std::string out(heading);
  out += '\n';
  out += trim(body);
  return out;
}

// Keeps the heading and writes "(none)" for a blank body, so the judge can tell an empty field
// from one that was never mentioned.
std::string section_or_none(std::string_view heading, std::string_view body) {
  return is_blank(body) ? std::string(heading) + "\n(none)" : section(heading, body);
}

}  // namespace

// The parameters do not follow the order of the message: current_versions comes before in_flight
// here, but its section is written after the proposal. All seven are string views, so swapped
// arguments still compile and merely put text under the wrong heading.
std::string join_user(std::string_view outcome_intent, std::string_view must_be_true, std::string_view craft,
                      std::string_view current_versions, std::string_view in_flight, std::string_view proposed,
                      std::string_view layout_audit) {
  std::vector<std::string> sections{
      section("Outcome intent:", outcome_intent),
      section_or_none("Must be true:", must_be_true),
      section_or_none("Craft:", craft),
      section("In-flight contract (what coding was asked to build):", in_flight),
      section("Proposed next step(s):", proposed),
  };
  // These two are dropped whole when blank, without a "(none)" line, and are appended last, so the
  // first five sections keep their positions either way.
  if (!is_blank(current_versions)) sections.push_back(section("CURRENT VERSIONS (what landed):", current_versions));
  if (!is_blank(layout_audit)) sections.push_back(section("Layout audit (deterministic CDP):", layout_audit));
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The separator goes in front of every section but the first, so the message neither starts
    // nor ends with a blank line of its own making.
    if (i > 0) out += "\n\n";
    out += sections[i];
  }
  return out;
}

// For example {" fix nav ", "  ", "fix nav"} gives {"fix nav", "fix nav"}: blanks go, repeats
// stay.
std::vector<std::string> trimmed_blockers(const std::vector<std::string>& blockers) {
  std::vector<std::string> out;
  for (const std::string& blocker : blockers) {
    const std::string_view text = trim(blocker);
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

namespace {

// Builds the gate's wake event and hands it to `sink` (when there is one).
// The coding thread is kept only when it is not blank.
void emit_wake(const tavrin::events::WakeSink& sink, std::string_view job_id, std::string_view coding_thread_id,
               std::string_view model, const std::vector<llm::ChatMessage>& messages,
               const llm::usage::LlmUsage& usage, std::string_view reasoning, tavrin::ledger::WakeResult result,
               std::optional<std::string> error, std::string result_summary, std::optional<Json> structured_output,
               std::string raw_structured_content, std::chrono::steady_clock::time_point start) {
  using tavrin::ledger::AutopilotWakeEvent;
  AutopilotWakeEvent event = AutopilotWakeEvent::create(job_id, tavrin::ledger::WakeActor::DispatchJoin, model);
  if (!is_blank(coding_thread_id)) event.coding_thread_id = std::string(coding_thread_id);
  event.messages = messages;
  event.usage = usage;
  event.reasoning = std::string(reasoning);
  event.result = result;
  event.error = std::move(error);
  event.result_summary = std::move(result_summary);
  event.structured_output = std::move(structured_output);
  event.raw_structured_content = std::move(raw_structured_content);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Guards the cast to unsigned, where a negative count would become a huge number. A call shorter
  // than one millisecond is recorded as 0.
  event.elapsed_ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  if (sink) sink(std::move(event));
}

}  // namespace

platform::Result<tavrin::backend::DispatchJoinReceipt> run_dispatch_join(
    const JoinRequest& request, const platform::runtime::CancellationToken& cancel, const JoinServices& services) {
  // The settings are checked before the audit and the model call, so a request that cannot succeed
  // costs neither.
  if (!request.model) return platform::fail(std::string(tavrin::backend::DISPATCH_JOIN_NEEDS_MODEL_TEXT));
  const std::string api_key(trim(request.model->api_key));
  const std::string model(trim(request.model->model));
  std::optional<std::string> endpoint;
  // A blank endpoint counts as none. Otherwise "  " would satisfy the key-or-endpoint check below
  // and be used as an address.
  if (request.model->endpoint && !is_blank(*request.model->endpoint)) {
    endpoint = std::string(trim(*request.model->endpoint));
  }
  // An empty key is accepted once an endpoint is given, and is then passed on empty. Without an
  // endpoint a key of spaces fails here, because it was trimmed first.
  if (api_key.empty() && !endpoint) return platform::fail(std::string(NEEDS_KEY_OR_ENDPOINT_TEXT));
  if (model.empty()) return platform::fail(std::string(NEEDS_MODEL_TEXT));

  // The audit only informs the judge: a chat without a live tab, a failed
  // audit or a cancelled job leaves the layout section out.
  std::string layout;
  if (services.layout_auditor) {
    auto audit = quality_gate::lane_layout_audit(request.coding_thread_id, cancel, services.layout_auditor);
    if (audit) layout = std::move(*audit);
  }

  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage::bare("system", join_system_prompt()),
      llm::ChatMessage::bare("user", join_user(request.outcome_intent, request.must_be_true, request.craft,
                                               request.current_versions, request.in_flight, request.proposed,
                                               layout)),
  };
  // Started after the audit, so elapsed_ms covers the model call with its retries and pauses, but
  // not the time spent on the layout.
  const auto start = std::chrono::steady_clock::now();
  const Json schema = join_schema();
  // Holds a view into the local `endpoint` string, which therefore has to stay alive and unchanged
  // until the call has returned.
  const llm::OptionalEndpoint call_endpoint =
      endpoint ? llm::OptionalEndpoint(std::string_view(*endpoint)) : std::nullopt;
  const std::string site_address = llm::current_endpoints().site_address;
  llm::CompletionTuning tuning;
  tuning.retry_pause = services.retry_pause;
  auto answer = llm::structured_completion_at<JoinArtifact>(api_key, model, messages, JOIN_SCHEMA_NAME, schema,
                                                            JOIN_TEMPERATURE, request.coding_thread_id, site_address,
                                                            call_endpoint, cancel, tuning);
  if (!answer) return platform::fail(std::move(answer.error()));

  // The event's structured output is the parsed artifact written out again, so a key the judge
  // left out appears there with its default, while raw_structured_content keeps the answer as it
  // came. The dump and parse turn the ordered JSON into the plain Json type the event takes.
  const platform::OrderedJson written = answer->value.to_json();
  emit_wake(services.sink, request.job_id, request.coding_thread_id, answer->model, messages, answer->usage,
            answer->reasoning, tavrin::ledger::WakeResult::Ok, std::nullopt,
            std::string(platform::text::take_chars(answer->raw_text, RESULT_SUMMARY_CHARS)),
            Json::parse(written.dump()), answer->raw_text, start);

  tavrin::backend::DispatchJoinReceipt receipt;
  // The receipt gets cleaned blockers, the event above the untrimmed ones. The verdict is copied
  // without being reconciled with them: a true verdict beside a non-empty list is passed on as it
  // stands, so neither field implies the other.
  receipt.must_resolve_first = trimmed_blockers(answer->value.must_resolve_first);
  receipt.lookahead_still_valid = answer->value.lookahead_still_valid;
  return receipt;
}

}  // namespace tavrin_host::dispatch_join

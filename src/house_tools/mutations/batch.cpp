/*
 * Takes mutation calls strictly in order and ends with one courier and one event per call in the
 * shared output. For a call that needs consent, the path is resolved first and the chat's window
 * is asked afterwards; the verdict then chooses between applying, an error outcome and a stopped
 * outcome. A list of seated path keys is handed to each apply and grows with the files written, so
 * later calls see what earlier ones touched. Outcomes are collected during the loop and recorded
 * after it by index, which is why every call must leave exactly one.
 */
#include "house_tools/mutations/batch.hpp"

#include <algorithm>

#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/mutations/apply.hpp"
#include "house_tools/mutations/approval.hpp"
#include "house_tools/mutations/outcomes.hpp"
#include "house_tools/mutations/texts.hpp"
#include "house_tools/wire/mutation_flight.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/bus_texts.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;

// Declined and Failed both end as an error courier and differ only in the text; Stopped has its
// own courier shape, so the two must not be merged.
enum class Verdict { Approved, Declined, Stopped, Failed };

struct Decision {
  // Approved is the starting value so that a call nobody has to be asked about goes straight to
  // applying.
  Verdict verdict = Verdict::Approved;
  // Read only for Failed; the other verdicts leave it empty.
  std::string error;
};

Json approval_body(const dispatch::RoundScope& scope, const MutationScope& files, const dispatch::ExpandedToolCall& call) {
  // Works on a copy of the turn context; anything that is not an object is replaced by an empty
  // one, so the key writes below always have an object to land in.
  Json body = scope.turn_context.is_object() ? scope.turn_context : Json::object();
  // The bus finds the chat's window through these; a turn context that
  // already names them keeps its own.
  if (!body.contains("threadId") && !scope.turn.thread_id.empty()) body["threadId"] = scope.turn.thread_id;
  if (!body.contains("turnId") && !scope.turn.turn_id.empty()) body["turnId"] = scope.turn.turn_id;
  const auto paths = approval_paths(call.arguments);
  body["operationId"] = call.id;
  body["toolId"] = call.id;
  body["toolName"] = house_tool_name(call.name);
  body["paths"] = paths;
  // A call whose arguments name no path still counts as one target: 0 paths give 1, 3 paths give
  // 3.
  body["targetCount"] = std::max<std::size_t>(paths.size(), 1);
  // The window shows the person what they approve: the feed's card carries
  // only the sizes of the texts, so the call's own arguments ride along.
  body["args"] = call.arguments;
  // ...and the files as they are now, so that the lines the call removes show too.
  body["currentFiles"] = approval_current_texts(files, paths);
  return body;
}

Decision ask_approval(const dispatch::RoundScope& scope, const MutationScope& files,
                      const dispatch::ExpandedToolCall& call, std::uint64_t timeout_ms) {
  // With no bus there is nobody to ask, so the call fails instead of being applied without
  // consent.
  if (!scope.bus) return {Verdict::Failed, std::string(turn_bus::REPLY_CHANNEL_CLOSED_TEXT)};
  auto reply = scope.bus->dispatch(scope.app, APPROVAL_ACTION, approval_body(scope, files, call), timeout_ms, &scope.cancel);
  // Tested before the reply is read, so an approval that arrives together with a stop does not
  // lead to a write.
  if (scope.cancel.is_cancelled()) return {Verdict::Stopped, {}};
  if (!reply) {
    // A stop can also come back as an error text from the bus. These two texts count as a stop;
    // any other error fails the call and is passed on as its message.
    if (reply.error() == turn_bus::STOPPED_TEXT || reply.error() == "cancelled") return {Verdict::Stopped, {}};
    return {Verdict::Failed, reply.error()};
  }
  // Consent has to be explicit: a reply without a true "ok", or without a true "approved", is
  // taken as declined.
  if (platform::get_bool(*reply, "ok") != true) return {Verdict::Declined, {}};
  return {platform::get_bool(*reply, "approved") == true ? Verdict::Approved : Verdict::Declined, {}};
}

// Keeps first-seen order and compares the trimmed text exactly, so two spellings of one path stay
// two entries and are counted twice.
void add_distinct(std::vector<std::string>& list, std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end()) return;
  list.emplace_back(trimmed);
}

// Takes the outcome by value because its courier and event are moved into the output at the end.
void record_outcome(const dispatch::ExpandedToolCall& call, MutationApplyOut outcome, dispatch::HouseExecuteOut& out) {
  const bool create_tool = house_tool_name(call.name) == CREATE_NEW;
  std::vector<std::string> created;
  std::vector<std::string> edited;
  Json completed = Json::array();
  Json failures = Json::array();
  // The event's own list where it has one: it also carries each file's diff
  // on disk, which the model's courier leaves out.
  const Json* observed = platform::find_member(outcome.event, "observation");
  const Json* changes = observed != nullptr ? platform::find_member(*observed, "completed_changes") : nullptr;
  // Error and stopped events have no completed_changes in their observation, so for them the
  // courier's empty list is used.
  if (changes == nullptr || !changes->is_array()) changes = platform::find_member(outcome.courier, "completedChanges");
  if (changes && changes->is_array()) {
    for (const auto& change : *changes) {
      const auto path = platform::get_string(change, "path").value_or("");
      const Json* kind = platform::find_member(change, "kind");
      // The change's own kind decides between created and edited; the tool's name is only the
      // fallback for a change without a text kind.
      const bool is_create = kind != nullptr && kind->is_string() ? *kind == "create" : create_tool;
      add_distinct(is_create ? created : edited, path);
      // Counts changes, not files: two edits of one file give one entry in edited but two in
      // completed.
      completed.push_back(change);
    }
  }
  if (const Json* list = platform::find_member(outcome.courier, "applyFailures"); list && list->is_array()) {
    for (const auto& failure : *list) failures.push_back(failure);
  }
  // The paths named in the arguments are added as well, so a call that changed nothing still shows
  // its targets on the card.
  for (const auto& path : mutation_arg_paths(call.arguments)) add_distinct(create_tool ? created : edited, path);
  std::vector<std::string> all = created;
  for (const auto& path : edited) {
    if (std::find(all.begin(), all.end(), path) == all.end()) all.push_back(path);
  }
  const bool stopped = platform::get_bool(outcome.courier, "stopped") == true ||
                       platform::text::trim(platform::get_string(outcome.event, "status").value_or("")) == "stopped";
  // One completed change is enough for "done": with one change applied and one failed the status
  // is "done" and the failure stays in apply_failures. A stop wins over both other states.
  const std::string status = stopped ? "stopped" : (completed.empty() ? "error" : "done");
  Json flight = wire::mint_mutation_flight(call.id, created.size(), edited.size(), all, status, completed.size(), 0);
  const std::string verb = platform::get_string(flight, "verb").value_or("apply");
  // A stopped call's card keeps its family's stopped title, as every
  // stopped card does.
  std::string label = wire::stopped_label(wire::ToolKind::FileMutation);
  if (!stopped) {
    if (status == "done")
      label = verb == "create" ? "Created" : "Applied";
    else
      label = verb == "create" ? "Create failed" : "Apply failed";
  }
  // The courier is moved away here, and with it possibly the list that changes points into, so
  // everything needed from it has to be read above this line.
  out.results.push_back(std::move(outcome.courier));
  Json event = dispatch::stamp_wire_kind(std::move(outcome.event), "mutation");
  event["id"] = call.id;
  event["status"] = status;
  event["label"] = label;
  // Membership is tested first because indexing a missing key would insert an empty member into
  // the event.
  if (Json* observation = event.contains("observation") ? &event["observation"] : nullptr;
      observation && observation->is_object()) {
    (*observation)["mutationFlight"] = flight;
    (*observation)["completed_changes"] = completed;
    (*observation)["apply_failures"] = failures;
    (*observation)["createCount"] = created.size();
    (*observation)["editCount"] = edited.size();
    observation->erase("internalOnly");
    observation->erase("batchedInto");
  }
  if (Json* metadata = event.contains("metadata") ? &event["metadata"] : nullptr; metadata && metadata->is_object()) {
    (*metadata)["mutationFlightId"] = call.id;
    (*metadata)["microMutation"] = true;
    (*metadata)["streamedToolStart"] = false;
    (*metadata)["streamedSemanticToolStart"] = false;
    (*metadata)["transportProviderToolCallId"] = call.id;
    (*metadata)["uiInvocationId"] = "mutation-invocation-" + call.id;
    metadata->erase("internalOnly");
  }
  out.tool_events.push_back(std::move(event));
}

}  // namespace

void MutationBatchRoute::execute_mutation_batch(const std::vector<dispatch::ExpandedToolCall>& calls,
                                                bool skip_approval, const dispatch::RoundScope& scope,
                                                dispatch::HouseExecuteOut& out) {
  std::vector<std::string> seated;
  // Without messages the batch starts with no seated files.
  if (scope.messages != nullptr) {
    const auto hanging = inspect::paths_already_hanging(*scope.messages, {});
    seated.assign(hanging.begin(), hanging.end());
  }
  execute_with_seated(calls, skip_approval, scope, std::move(seated), out);
}

void MutationBatchRoute::execute_with_seated(const std::vector<dispatch::ExpandedToolCall>& calls, bool skip_approval,
                                             const dispatch::RoundScope& scope, std::vector<std::string> seated,
                                             dispatch::HouseExecuteOut& out) {
  // Only the starting order is sorted. Keys written by the batch are appended at the end, so the
  // list must be scanned, not binary searched.
  std::sort(seated.begin(), seated.end());
  const MutationScope mutation_scope{services_, &scope.app, scope.turn.thread_id};
  std::vector<MutationApplyOut> outcomes;
  for (const auto& call : calls) {
    if (scope.cancel.is_cancelled()) {
      // The remaining calls are not dropped: each gets a stopped outcome, which keeps outcomes as
      // long as calls for the indexing after the loop.
      outcomes.push_back(mutation_stopped(call, dispatch::stopped_call_text()));
      continue;
    }
    Decision decision;
    // Worked out call by call inside the loop, after the earlier calls have been applied, so the
    // answer can reflect files they have just written.
    const bool asks =
        existing_file_edit_needs_approval(call.name) || create_overwrites_existing_file(mutation_scope, call);
    // When approval is skipped the refusal test is skipped too, and the call goes directly to
    // applying with the default verdict.
    if (!skip_approval && asks) {
      // Resolve first, then ask: a path that resolution refuses fails the
      // call without a prompt the person could only approve in vain.
      if (auto refusal = refused_mutation_path(mutation_scope, call)) {
        decision = {Verdict::Failed, std::move(*refusal)};
      } else {
        decision = ask_approval(scope, mutation_scope, call, approval_timeout_ms_);
      }
    }
    MutationApplyOut outcome;
    switch (decision.verdict) {
      case Verdict::Approved:
        outcome = apply_mutation_call(mutation_scope, call, seated);
        break;
      case Verdict::Declined:
        // The empty path keeps inspectPaths out of the courier, since no single file is to blame.
        outcome = mutation_error(call, "", DECLINED_TEXT);
        break;
      case Verdict::Failed:
        outcome = mutation_error(call, "", decision.error);
        break;
      case Verdict::Stopped:
        outcome = mutation_stopped(call, dispatch::stopped_call_text());
        break;
    }
    if (decision.verdict != Verdict::Stopped) {
      if (const Json* changes = platform::find_member(outcome.courier, "completedChanges");
          changes && changes->is_array()) {
        for (const auto& change : *changes) {
          const std::string key = tip_path_key(platform::get_string(change, "path").value_or(""));
          if (key.empty()) continue;
          // Both sides are brought to the same key form before comparing, because the caller's
          // entries may not be normalised.
          const bool known = std::any_of(seated.begin(), seated.end(),
                                         [&](const std::string& entry) { return tip_path_key(entry) == key; });
          if (!known) seated.push_back(key);
        }
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  // The output is first touched here, in the order of the calls.
  for (std::size_t i = 0; i < calls.size(); ++i) record_outcome(calls[i], std::move(outcomes[i]), out);
}

}  // namespace house_tools::mutations

#include "house_tools/terminal/native_stamp.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/text/trim.hpp"
#include "terminal/windows/window_cores.hpp"

namespace house_tools::terminal {
namespace {

const platform::Json* term_stamp_member(const platform::Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return nullptr;
}

std::string term_trimmed_text_member(const platform::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return std::string(platform::text::trim(found->get_ref<const std::string&>()));
}

bool term_fits_signed_64(const platform::Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return true;
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

void term_copy_boundary_fields(const platform::Json& boundary, platform::Json& element) {
  const auto copy_text = [&](std::initializer_list<const char*> keys, const char* target) {
    if (const auto* value = term_stamp_member(boundary, keys); value && value->is_string()) element[target] = *value;
  };
  copy_text({"status"}, "terminalStatus");
  copy_text({"reason"}, "terminalReason");
  copy_text({"cwd"}, "cwd");
  copy_text({"sessionId", "session_id"}, "sessionId");
  if (const auto* pid = term_stamp_member(boundary, {"pid"});
      pid && (pid->is_number_unsigned() || (pid->is_number_integer() && pid->get<std::int64_t>() >= 0))) {
    element["pid"] = *pid;
  }
  if (const auto* urls = term_stamp_member(boundary, {"detectedUrls"})) element["detectedUrls"] = *urls;
  if (const auto* code = term_stamp_member(boundary, {"exitCode", "exit_code"}); code && term_fits_signed_64(*code)) {
    element["exitCode"] = *code;
  }
  if (const auto* errors = term_stamp_member(boundary, {"runAppBuildErrors"})) element["runAppBuildErrors"] = *errors;
  copy_text({"stdinPolicy"}, "stdinPolicy");
  copy_text({"spawnModality"}, "spawnModality");
  copy_text({"runAppBuildStatus"}, "runAppBuildStatus");
  copy_text({"intent"}, "terminalIntent");
}

// Reads a text member, falling back to `alternate` when the first is blank.
std::string term_wire_text(const platform::Json& entry, const char* key, const char* alternate = nullptr) {
  std::string text = term_trimmed_text_member(entry, key);
  if (text.empty() && alternate) text = term_trimmed_text_member(entry, alternate);
  return text;
}

}  // namespace

void stamp_execute_terminals_from_core(::terminal::core::NativeTerminalCore& core, std::string_view thread_id,
                                       platform::Json& execute) {
  if (!execute.is_object()) return;
  auto results = execute.find("results");
  if (results == execute.end() || !results->is_array()) return;
  const std::string thread(platform::text::trim(thread_id));
  for (auto& element : *results) {
    if (!element.is_object()) continue;
    auto kind = element.find("wireKind");
    if (kind == element.end() || *kind != "terminal") continue;
    std::string session_id = term_trimmed_text_member(element, "sessionId");
    if (session_id.empty()) {
      std::string command;
      if (auto sanitized = element.find("sanitizedCommand"); sanitized != element.end() && sanitized->is_string()) {
        command = sanitized->get<std::string>();
      } else if (auto plain = element.find("command"); plain != element.end() && plain->is_string()) {
        command = plain->get<std::string>();
      }
      auto found = core.find_session_id_for_command_in_thread(platform::text::trim(command), thread);
      if (!found || found->empty()) continue;
      session_id = *found;
    }
    element["sessionId"] = session_id;
    auto packet = core.poll_run_app_ready(session_id);
    if (!packet || !*packet) continue;
    const platform::Json parsed = platform::Json::parse(**packet, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    auto boundary = parsed.find("boundary");
    if (boundary == parsed.end() || !boundary->is_object()) continue;
    term_copy_boundary_fields(*boundary, element);
  }
}

void stamp_execute_terminals_from_native_host(const app_shell::AppHandle& app,
                                              const std::optional<std::string>& window_label,
                                              const std::optional<std::string>& thread_id, platform::Json& execute) {
  if (!window_label || !thread_id) return;
  const std::string label(platform::text::trim(*window_label));
  const std::string thread(platform::text::trim(*thread_id));
  if (label.empty() || thread.empty()) return;
  auto core = ::terminal::windows::terminal_core_for_label(app, label);
  if (!core) return;
  auto locked = (*core)->lock();
  if (!locked) return;
  stamp_execute_terminals_from_core(**locked, thread, execute);
}

platform::Json terminal_run_observation(const TerminalCourier& courier) {
  platform::Json observation = platform::Json::object();
  observation["kind"] = courier.name;
  observation["command"] = courier.command;
  observation["terminalStatus"] = courier.terminal_status;
  observation["terminalIntent"] = courier.terminal_intent;
  observation["sessionId"] = courier.session_id;
  observation["resultClassification"] = courier.result_classification;
  observation["followupFixCommand"] = courier.followup_fix_command;
  observation["purposeSettlement"] = courier.purpose_settlement;
  observation["purposeAnswer"] = courier.summary;
  observation["detectedUrls"] = courier.detected_urls;
  observation["stdinPolicy"] = courier.stdin_policy;
  observation["spawnModality"] = courier.spawn_modality;
  if (!courier.stdout_text.empty()) observation["stdout"] = courier.stdout_text;
  if (!courier.stderr_text.empty()) observation["stderr"] = courier.stderr_text;
  if (!platform::text::trim(courier.summary).empty()) observation["summary"] = courier.summary;
  return observation;
}

bool terminal_is_typed_failure(const platform::Json& entry) {
  if (!entry.is_object()) return false;
  if (auto rejected = entry.find("rejected");
      rejected != entry.end() && rejected->is_boolean() && rejected->get<bool>()) {
    return true;
  }
  if (term_wire_text(entry, "terminalReason", "reason") == "run_app_build_failed") return true;
  if (term_wire_text(entry, "runAppBuildStatus", "run_app_build_status") == "failed") return true;
  if (term_wire_text(entry, "terminalStatus") == "failed") return true;
  const platform::Json* code = term_stamp_member(entry, {"exitCode"});
  if (!code) code = term_stamp_member(entry, {"exit_code"});
  if (code && term_fits_signed_64(*code)) {
    return code->is_number_unsigned() ? code->get<std::uint64_t>() != 0 : code->get<std::int64_t>() != 0;
  }
  return false;
}

bool execute_has_resolved_terminal(const platform::Json& execute) {
  if (!execute.is_object()) return false;
  auto results = execute.find("results");
  if (results == execute.end() || !results->is_array()) return false;
  return std::any_of(results->begin(), results->end(), [](const platform::Json& entry) {
    return entry.is_object() && term_wire_text(entry, "wireKind") == TERMINAL_WIRE_KIND &&
           !terminal_is_typed_failure(entry);
  });
}

std::set<std::string> evict_superseded_failed_terminal_wire_rounds(
    const std::vector<std::pair<std::string, std::vector<CollapsedReceiptKind>>>& receipts_by_call) {
  std::set<std::string> evicted;
  for (const auto& [call_id, kinds] : receipts_by_call) {
    const bool failed = std::find(kinds.begin(), kinds.end(), CollapsedReceiptKind::failed_terminal) != kinds.end();
    const bool ran = std::find(kinds.begin(), kinds.end(), CollapsedReceiptKind::terminal_run) != kinds.end();
    if (failed && !ran) evicted.insert(call_id);
  }
  return evicted;
}

}  // namespace house_tools::terminal

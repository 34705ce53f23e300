/*
 * Classifies session statuses, derives the reason that goes with a status, and writes a boundary
 * record as JSON or as a full packet. `packet_json` builds both the receipt text and the
 * "boundary" object from the same record. The JSON writer copies the reason already in the record
 * and does not call `derive_reason`, so the two must be kept in step by whoever fills the record.
 */
#include "terminal/boundary/boundary.hpp"

#include "terminal/receipt/receipt.hpp"

namespace terminal::boundary {

// Not the opposite of `is_finished_status`: "detached" and "cannot_complete" belong to neither
// group.
bool is_live_status(std::string_view s) {
  return s == status::RUNNING || s == status::BLOCKED_FOR_INPUT || s == status::READY_BACKGROUND;
}

bool is_finished_status(std::string_view s) {
  return s == status::COMPLETED || s == status::FAILED || s == status::STOPPED;
}

std::string derive_reason(std::string_view s, std::string_view build_status, bool has_urls) {
  if (s == status::COMPLETED || s == status::FAILED) return std::string(reason::PROCESS_EXITED);
  if (s == status::STOPPED) return std::string(reason::STOPPED);
  if (s == status::DETACHED) return std::string(reason::FORCE_BACKGROUNDED);
  if (s == status::BLOCKED_FOR_INPUT) return std::string(reason::STDIN_QUIET_AFTER_OUTPUT);
  if (s == status::READY_BACKGROUND) {
    // The build failure is tested first, so it wins over detected URLs: "ready_background" with
    // build status "failed" and a URL gives "run_app_build_failed".
    if (build_status == BUILD_STATUS_FAILED) return std::string(reason::RUN_APP_BUILD_FAILED);
    if (has_urls) return std::string(reason::APP_URL_DETECTED);
    return std::string(reason::LONG_RUNNING_READY_TIMEOUT);
  }
  return std::string(reason::RUNNING_BOUNDARY_TIMEOUT);
}

platform::OrderedJson to_json(const TerminalBoundary& b) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["status"] = b.status;
  out["reason"] = b.reason;
  out["command"] = b.command;
  out["cwd"] = b.cwd;
  out["sessionId"] = b.session_id;
  out["intent"] = b.intent;
  // Tests whether a code is present, not its value, so exit code 0 is written as 0 and only a
  // missing one as null.
  out["exitCode"] = b.exit_code ? platform::OrderedJson(*b.exit_code) : platform::OrderedJson(nullptr);
  // Set before the loop so that a record without URLs still writes [].
  out["detectedUrls"] = platform::OrderedJson::array();
  for (const auto& url : b.detected_urls) out["detectedUrls"].push_back(url);
  out["recentOutput"] = b.recent_output;
  out["runAppBuildStatus"] = b.run_app_build_status;
  out["runAppBuildErrors"] = platform::OrderedJson::array();
  for (const auto& error : b.run_app_build_errors) out["runAppBuildErrors"].push_back(markers::to_json(error));
  out["stdinPolicy"] = b.stdin_policy;
  out["spawnModality"] = b.spawn_modality;
  out["pid"] = b.pid ? platform::OrderedJson(*b.pid) : platform::OrderedJson(nullptr);
  return out;
}

std::string packet_json(const TerminalBoundary& boundary) {
  platform::OrderedJson packet = platform::OrderedJson::object();
  packet["text"] = receipt::mint_terminal_receipt_text_with_emitted(boundary, boundary.command);
  packet["boundary"] = to_json(boundary);
  return platform::dump_compact(packet);
}

bool host_execute_boundary_is_ready(const TerminalBoundary& boundary) {
  return !(boundary.status == status::RUNNING && boundary.intent != "process_monitor");
}

}  // namespace terminal::boundary

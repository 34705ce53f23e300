/*
 * Builds the turn bus's variable messages by plain concatenation. Values go in as given, neither
 * escaped nor checked, so an empty label shows as two adjacent backticks.
 */
#include "turn_bus/bus_texts.hpp"

namespace turn_bus {

namespace {
// The result owns copies of all three parts and outlives its arguments; the caller supplies the
// spaces around the value.
std::string ticked(std::string_view before, std::string_view value, std::string_view after) {
  return std::string(before) + "`" + std::string(value) + "`" + std::string(after);
}
}  // namespace

std::string no_worker_ready_text(std::string_view label) {
  return ticked("Virelo window ", label, " has no host-turn worker ready.");
}
std::string window_not_available_text(std::string_view label) {
  return ticked("Virelo window ", label, " is not available for host turn.");
}
std::string emit_failed_text(std::string_view detail) {
  return "Failed to emit host turn request: " + std::string(detail);
}
// For 5000 and read this gives: Host turn request timed out after 5000ms (read).
std::string timed_out_text(std::uint64_t timeout_ms, std::string_view action) {
  return "Host turn request timed out after " + std::to_string(timeout_ms) + "ms (" + std::string(action) + ").";
}
std::string no_pending_request_text(std::string_view request_id) {
  return ticked("No pending host turn request ", request_id, ".");
}
std::string no_window_for_chat_text(std::string_view chat_id) {
  return ticked("No Virelo window is bound to chat ", chat_id, ".");
}
std::string no_window_for_job_text(std::string_view job_id) {
  return ticked("No Virelo window is bound to Tavrin job ", job_id, ".");
}

}  // namespace turn_bus

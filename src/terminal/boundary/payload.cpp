/*
 * Splits one packet into the text, receipt and boundary copy that a window event carries, and
 * turns that record into JSON.
 */
#include "terminal/boundary/payload.hpp"

#include "terminal/shaping/shaping.hpp"

namespace terminal::boundary {

platform::OrderedJson to_json(const TerminalBoundaryPayload& payload) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["receipt"] = payload.receipt;
  out["boundary"] = payload.boundary;
  out["packet"] = payload.packet;
  return out;
}

TerminalBoundaryPayload terminal_boundary_payload(std::string_view session_id, std::string_view packet) {
  TerminalBoundaryPayload payload;
  payload.session_id = std::string(session_id);
  payload.packet = std::string(packet);
  payload.boundary = nullptr;
  // With exceptions turned off, text that does not parse gives a discarded value, which is no
  // object, so it leaves by the same early return as an array or a number.
  platform::OrderedJson parsed = platform::OrderedJson::parse(packet, nullptr, false);
  if (!parsed.is_object()) return payload;
  if (auto text = parsed.find("text"); text != parsed.end() && text->is_string()) {
    payload.receipt = text->get<std::string>();
  }
  auto record = parsed.find("boundary");
  if (record == parsed.end()) return payload;
  // The record is moved out of the parsed tree, so cutting its output below leaves the full text
  // in payload.packet as it came.
  payload.boundary = std::move(*record);
  if (payload.boundary.is_object()) {
    auto output = payload.boundary.find("recentOutput");
    if (output != payload.boundary.end() && output->is_string()) {
      *output = shaping::tail_chars(output->get_ref<const std::string&>(), EVENT_RECENT_OUTPUT_CHARS);
    }
  }
  return payload;
}

}  // namespace terminal::boundary

#pragma once

// Small builders for tool-round tests: calls, wire messages, couriers and a
// stand-in for the inspect seats that records what it was asked.

#include <string>
#include <utility>
#include <vector>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts_families_stub.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round::fixture {

using platform::Json;
namespace receipt = house_tools::receipts::receipt;

inline llm::ToolCall call(std::string id, std::string name = "terminal_run", std::string arguments = "{}") {
  llm::ToolCall c;
  c.id = std::move(id);
  c.function.name = std::move(name);
  c.function.arguments = std::move(arguments);
  return c;
}

inline llm::ChatMessage fired(std::vector<llm::ToolCall> calls, std::string content = "") {
  return llm::ChatMessage::assistant_tool_calls(std::move(content), std::move(calls));
}

inline llm::ChatMessage answer(const std::string& id, std::string content) {
  return llm::ChatMessage::tool_result(id, std::move(content));
}

// "role:content" per message, with the call ids of an assistant message and
// the answered id of a tool message.
inline std::vector<std::string> outline(const ToolWire& wire) {
  std::vector<std::string> out;
  for (const auto& m : wire) {
    std::string line = m.role;
    if (m.tool_calls) {
      line += "[";
      for (std::size_t i = 0; i < m.tool_calls->size(); ++i) line += (i ? "," : "") + (*m.tool_calls)[i].id;
      line += "]";
    }
    if (m.tool_call_id) line += "(" + *m.tool_call_id + ")";
    line += ":" + m.content;
    out.push_back(std::move(line));
  }
  return out;
}

inline const house_tools::receipts::testing::StubFamilies& families() { return house_tools::receipts::testing::FAMILIES; }

// Inspect seats whose hangs are listed by hand: a message hangs the paths
// named in its "hang" fingerprints.
class ListedSeats : public InspectSeats {
 public:
  PathList superseded;
  PathList released;
  PathList touched;
  CallIdSet evict_for_superseded;
  CallIdSet evict_for_dropped;
  mutable std::vector<PathList> dropped_calls;

  PathList superseded_file_paths_from_execute(const Json&) const override { return superseded; }
  PathList previous_file_reads_no_longer_needed_from_execute(const Json&) const override { return released; }
  CallIdSet evict_superseded_inspect_wire_rounds(ToolWire&, ReceiptsByCall&, const PathList&, const PathList&,
                                                 const std::optional<Json>&, bool) const override {
    return evict_for_superseded;
  }
  PathList file_hang_touch_paths_from_execute(const Json&) const override { return touched; }
  PathList file_hang_paths_in_messages(const ToolWire& messages) const override {
    PathList out;
    for (const auto& m : messages) {
      if (!m.seated_fingerprints) continue;
      for (const auto& [path, fp] : m.seated_fingerprints->items()) out.push_back(path);
    }
    return out;
  }
  CallIdSet drop_file_hang_seats(ToolWire&, ReceiptsByCall&, const PathList& paths,
                                 const std::optional<Json>&) const override {
    dropped_calls.push_back(paths);
    return evict_for_dropped;
  }
  bool drop_file_hang_paths_in_messages(ToolWire& messages, const PathList& paths) const override {
    bool changed = false;
    for (auto& m : messages) {
      if (!m.seated_fingerprints) continue;
      for (const auto& path : paths) changed = m.seated_fingerprints->erase(path) > 0 || changed;
    }
    return changed;
  }
  std::optional<Json> result_seated_fingerprints(const Json& courier) const override {
    const Json* seated = platform::find_member(courier, "seated");
    if (seated == nullptr) return std::nullopt;
    return *seated;
  }
};

}  // namespace host_chat_turn::tool_round::fixture

#pragma once

// Small builders for tool-round tests: calls, wire messages and couriers.

#include <string>
#include <utility>
#include <vector>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts/receipts_families_stub.hpp"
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

// A FILE section as the inspect seats hang a file body.
inline std::string file_section(const std::string& path, const std::string& body = "body") {
  return "###### FILE\nsourceFile: " + path + "\n" + body + "\n###### END FILE";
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

}  // namespace host_chat_turn::tool_round::fixture

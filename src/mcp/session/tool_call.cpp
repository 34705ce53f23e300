#include "mcp/session/tool_call.hpp"

#include <initializer_list>
#include <optional>

#include "platform/text/trim.hpp"

namespace mcp::session {

using platform::fail;
using platform::Json;
using platform::OrderedJson;
using platform::Result;

namespace {

// Copies the named members that are present, in this order, then the rest
// of the object's members in their own order.
OrderedJson ordered(const Json& object, std::initializer_list<std::string_view> first) {
  OrderedJson out = OrderedJson::object();
  for (std::string_view key : first) {
    if (const Json* member = platform::find_member(object, key)) out[std::string(key)] = OrderedJson::parse(member->dump());
  }
  for (const auto& [key, value] : object.items()) {
    if (out.contains(key) || key == "_meta" || key == "annotations") continue;
    out[key] = OrderedJson::parse(value.dump());
  }
  for (std::string_view key : {"_meta", "annotations"}) {
    if (const Json* member = platform::find_member(object, key)) out[std::string(key)] = OrderedJson::parse(member->dump());
  }
  return out;
}

std::optional<std::string> block_piece(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  const auto type = platform::get_string(block, "type");
  if (!type) return std::nullopt;
  if (*type == "text") {
    auto text = platform::get_string(block, "text");
    if (!text) return std::nullopt;
    return *text;
  }
  OrderedJson shaped;
  if (*type == "image" || *type == "audio") {
    shaped = ordered(block, {"type", "data", "mimeType"});
  } else if (*type == "resource") {
    shaped = ordered(block, {"type", "resource"});
    if (const Json* inner = platform::find_member(block, "resource"); inner != nullptr && inner->is_object()) {
      shaped["resource"] = ordered(*inner, {"uri", "mimeType", "text", "blob"});
    }
  } else if (*type == "resource_link") {
    shaped = ordered(block, {"type", "uri", "name", "title", "description", "mimeType", "size"});
  } else {
    shaped = ordered(block, {"type"});
  }
  return platform::dump_pretty(shaped);
}

// Whether a text block of `blocks` holds `structured` as its JSON.
bool text_carries(const Json& blocks, const Json& structured) {
  if (!blocks.is_array()) return false;
  for (const Json& block : blocks) {
    if (!block.is_object() || platform::get_string(block, "type") != std::optional<std::string>("text")) continue;
    auto text = platform::get_string(block, "text");
    if (!text) continue;
    auto parsed = platform::parse_json(*text);
    if (parsed && *parsed == structured) return true;
  }
  return false;
}

// Whole characters up to the budget, then how much of the answer that was.
std::string within_budget(std::string text) {
  if (text.size() <= RESULT_BUDGET_BYTES) return text;
  std::size_t cut = RESULT_BUDGET_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t whole = text.size();
  text.resize(cut);
  return text + "\n[MCP result cut to fit: " + std::to_string(cut) + " of " + std::to_string(whole) +
         " bytes shown]";
}

// Text blocks as they are; every other block as its pretty JSON with "type"
// first; joined with newlines and trimmed.
std::string content_blocks_to_text(const Json& blocks) {
  std::string out;
  bool first = true;
  if (blocks.is_array()) {
    for (const Json& block : blocks) {
      auto piece = block_piece(block);
      if (!piece) continue;
      if (!first) out.push_back('\n');
      out += *piece;
      first = false;
    }
  }
  return std::string(platform::text::trim(out));
}

}  // namespace

Result<std::string> tool_result_to_text(std::string_view tool, const Json& result) {
  if (!result.is_object()) return fail("tools/call: Unexpected response type");
  const Json* content = platform::find_member(result, "content");
  if (content != nullptr && !content->is_null() && !content->is_array()) {
    return fail("tools/call: Unexpected response type");
  }
  std::string text = content != nullptr ? content_blocks_to_text(*content) : std::string();
  if (const Json* structured = platform::find_member(result, "structuredContent");
      structured != nullptr && !structured->is_null() && !(content != nullptr && text_carries(*content, *structured))) {
    const std::string pretty = platform::dump_pretty(*structured);
    text = text.empty() ? pretty : text + "\n" + pretty;
  }
  const bool is_error = platform::get_bool(result, "isError").value_or(false);
  const std::string name(tool);
  text = within_budget(std::move(text));
  if (is_error) {
    if (!text.empty()) return fail(text);
    return fail("MCP tool `" + name + "` returned an error with no content.");
  }
  if (platform::text::is_blank(text)) return fail("MCP tool `" + name + "` returned no content. Refusing hollow success.");
  return text;
}

Result<std::string> call_tool(protocol::Client& client, std::string_view tool, const Json& arguments,
                              protocol::Clock::time_point deadline, const platform::runtime::CancellationToken* cancel) {
  Json params{{"name", std::string(tool)}, {"arguments", arguments.is_object() ? arguments : Json::object()}};
  auto answer = client.request("tools/call", std::move(params), deadline, cancel);
  if (!answer && answer.error() == protocol::REQUEST_TIMED_OUT_TEXT) return fail(std::string(CALL_TIMED_OUT_TEXT));
  if (!answer && protocol::is_request_cancelled(answer.error())) return fail(std::move(answer.error()));
  if (!answer) return fail("tools/call: " + answer.error());
  return tool_result_to_text(tool, *answer);
}

}  // namespace mcp::session

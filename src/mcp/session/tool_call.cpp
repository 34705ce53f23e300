#include "mcp/session/tool_call.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/trim.hpp"

namespace mcp::session {

using platform::fail;
using platform::Json;
using platform::OrderedJson;
using platform::Result;

namespace {

// A string (the bulk of an image block) is copied once, not written out and
// read back.
OrderedJson to_ordered(const Json& value) {
  if (value.is_string()) return OrderedJson(value.get_ref<const std::string&>());
  return OrderedJson::parse(value.dump());
}

// Copies the named members that are present, in this order, then the rest
// of the object's members in their own order.
OrderedJson ordered(const Json& object, std::initializer_list<std::string_view> first) {
  OrderedJson out = OrderedJson::object();
  for (std::string_view key : first) {
    if (const Json* member = platform::find_member(object, key)) out[std::string(key)] = to_ordered(*member);
  }
  for (const auto& [key, value] : object.items()) {
    if (out.contains(key) || key == "_meta" || key == "annotations") continue;
    out[key] = to_ordered(value);
  }
  for (std::string_view key : {"_meta", "annotations"}) {
    if (const Json* member = platform::find_member(object, key)) out[std::string(key)] = to_ordered(*member);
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

// Whether a block carries binary data as base64 (an image, a sound, an
// embedded file): half of it is no picture at all, so it is shown whole or
// not at all.
bool carries_binary(const Json& block) {
  const auto type = platform::get_string(block, "type");
  if (type == std::optional<std::string>("image") || type == std::optional<std::string>("audio")) return true;
  if (type != std::optional<std::string>("resource")) return false;
  const Json* inner = platform::find_member(block, "resource");
  return inner != nullptr && inner->is_object() && platform::find_member(*inner, "blob") != nullptr;
}

// The answer as the model reads it, with where its binary pieces lie.
struct Rendered {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> binary;  // [begin, end) in `text`, in order
};

// Whole characters of the text pieces up to the budget, then how much of
// the answer was shown. Binary pieces pass whole wherever they stand, and do
// not count against the budget.
std::string within_budget(Rendered rendered) {
  std::string& text = rendered.text;
  std::size_t binary_bytes = 0;
  for (const auto& [begin, end] : rendered.binary) binary_bytes += end - begin;
  if (text.size() - binary_bytes <= RESULT_BUDGET_BYTES) return std::move(text);
  std::string out;
  std::size_t left = RESULT_BUDGET_BYTES;
  const auto take_text = [&](std::size_t begin, std::size_t end) {
    if (left == 0 || begin >= end) return;
    std::size_t cut = begin + std::min(left, end - begin);
    if (cut < end) {
      while (cut > begin && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      left = 0;
    } else {
      left -= end - begin;
    }
    out.append(text, begin, cut - begin);
  };
  std::size_t at = 0;
  for (const auto& [begin, end] : rendered.binary) {
    take_text(at, begin);
    // The newline before it may have been cut with the text.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(text, begin, end - begin);
    at = end;
  }
  take_text(at, text.size());
  const std::size_t shown = out.size();
  return out + "\n[MCP result cut to fit: " + std::to_string(shown) + " of " + std::to_string(text.size()) +
         " bytes shown]";
}

// Text blocks as they are; every other block as its pretty JSON with "type"
// first; joined with newlines and trimmed.
Rendered content_blocks_to_text(const Json& blocks) {
  Rendered out;
  bool first = true;
  if (blocks.is_array()) {
    for (const Json& block : blocks) {
      auto piece = block_piece(block);
      if (!piece) continue;
      if (!first) out.text.push_back('\n');
      if (carries_binary(block)) out.binary.emplace_back(out.text.size(), out.text.size() + piece->size());
      out.text += *piece;
      first = false;
    }
  }
  // A binary piece is a JSON object, so trimming never reaches into one.
  const std::string_view trimmed = platform::text::trim(out.text);
  const std::size_t lead = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - out.text.data());
  for (auto& [begin, end] : out.binary) {
    begin -= lead;
    end -= lead;
  }
  out.text.resize(lead + trimmed.size());
  out.text.erase(0, lead);
  return out;
}

}  // namespace

Result<std::string> tool_result_to_text(std::string_view tool, const Json& result) {
  if (!result.is_object()) return fail("tools/call: Unexpected response type");
  const Json* content = platform::find_member(result, "content");
  if (content != nullptr && !content->is_null() && !content->is_array()) {
    return fail("tools/call: Unexpected response type");
  }
  Rendered rendered = content != nullptr ? content_blocks_to_text(*content) : Rendered{};
  if (const Json* structured = platform::find_member(result, "structuredContent");
      structured != nullptr && !structured->is_null() && !(content != nullptr && text_carries(*content, *structured))) {
    if (!rendered.text.empty()) rendered.text.push_back('\n');
    rendered.text += platform::dump_pretty(*structured);
  }
  const bool is_error = platform::get_bool(result, "isError").value_or(false);
  const std::string name(tool);
  std::string text = within_budget(std::move(rendered));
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

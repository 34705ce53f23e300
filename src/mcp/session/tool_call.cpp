#include "mcp/session/tool_call.hpp"

#include <algorithm>
#include <deque>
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
// embedded file): half of it is no picture at all, so its payload is shown
// whole or not at all.
bool carries_binary(const Json& block) {
  const auto type = platform::get_string(block, "type");
  if (type == std::optional<std::string>("image") || type == std::optional<std::string>("audio")) return true;
  if (type != std::optional<std::string>("resource")) return false;
  const Json* inner = platform::find_member(block, "resource");
  return inner != nullptr && inner->is_object() && platform::find_member(*inner, "blob") != nullptr;
}

// The members that say what a binary payload is stay beside it whole, as
// long as they are as short as such a name is.
constexpr std::size_t NAMING_MEMBER_BYTES = 1024;

bool names_the_payload(std::string_view key, const Json& value) {
  return (key == "type" || key == "mimeType" || key == "uri") && value.is_string() &&
         value.get_ref<const std::string&>().size() <= NAMING_MEMBER_BYTES;
}

// Base64 and the like read the same inside a JSON string: no byte needs
// an escape, so the bytes are copied as they are.
bool needs_no_escape(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

// One piece of the answer the model reads. Text counts against the budget
// and is cut at it; an exempt piece (a binary payload and the frame of its
// block) is given whole. A piece borrows from the answer's tree where it
// can, so a payload is copied once, into the model's text.
struct Piece {
  std::string owned;
  std::string_view text;
  bool exempt = false;
  bool starts_block = false;  // a binary block, on a line of its own
};

class Pieces {
 public:
  void text(std::string owned) { add(std::move(owned), {}, false); }
  void text_view(std::string_view view) { add({}, view, false); }
  void exempt(std::string owned, bool starts_block = false) {
    add(std::move(owned), {}, true);
    pieces_.back().starts_block = starts_block;
  }
  void exempt_view(std::string_view view) { add({}, view, true); }

  // Text blocks as they are; every other block as its pretty JSON with
  // "type" first; joined with newlines and trimmed.
  void block(const Json& block);

  // Text at either end loses its white space; an exempt piece is a JSON
  // object or inside one, so trimming never reaches into it.
  void trim();
  bool empty() const { return pieces_.empty(); }

  // The answer with at most RESULT_BUDGET_BYTES of its text and every
  // exempt piece, and a note when text was cut.
  std::string finish();

 private:
  void add(std::string owned, std::string_view view, bool exempt) {
    Piece& piece = pieces_.emplace_back();
    piece.owned = std::move(owned);
    piece.text = view.data() != nullptr ? view : std::string_view(piece.owned);
    piece.exempt = exempt;
  }
  void binary_members(const Json& object, std::initializer_list<std::string_view> first,
                      std::string_view payload_key, const std::string& indent);

  // A deque keeps each piece where it is, so a view into its own text holds.
  std::deque<Piece> pieces_;
  bool joined_ = false;
};

// The members of a binary block's object, in the block's order: the
// payload and the short members that name it exempt, every other member
// text, as nlohmann's pretty printer lays them out at `indent`.
void Pieces::binary_members(const Json& object, std::initializer_list<std::string_view> first,
                            std::string_view payload_key, const std::string& indent) {
  std::vector<std::pair<std::string_view, const Json*>> members;
  for (std::string_view key : first) {
    if (const Json* member = platform::find_member(object, key)) members.emplace_back(key, member);
  }
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(first, std::string_view(key)) != first.end() || key == "_meta" || key == "annotations") {
      continue;
    }
    members.emplace_back(key, &value);
  }
  for (std::string_view key : {"_meta", "annotations"}) {
    if (const Json* member = platform::find_member(object, key)) members.emplace_back(key, member);
  }
  bool first_member = true;
  for (const auto& [key, value] : members) {
    std::string lead = (first_member ? "\n" : ",\n") + indent + platform::dump_compact(Json(key)) + ": ";
    first_member = false;
    if (key == payload_key && value->is_string()) {
      const std::string& payload = value->get_ref<const std::string&>();
      if (needs_no_escape(payload)) {
        exempt(lead + "\"");
        exempt_view(payload);
        exempt("\"");
      } else {
        exempt(lead + platform::dump_compact(*value));
      }
    } else if (key == "resource" && value->is_object() && !value->empty() && payload_key.empty()) {
      exempt(lead + "{");
      binary_members(*value, {"uri", "mimeType", "text", "blob"}, "blob", indent + "  ");
      exempt("\n" + indent + "}");
    } else if (names_the_payload(key, *value)) {
      exempt(lead + platform::dump_compact(*value));
    } else if (value->is_string()) {
      text(std::move(lead));
      text(platform::dump_compact(*value));
    } else {
      // Nested lines move in to the member's depth.
      const std::string dumped = platform::dump_pretty(*value);
      std::string shown;
      shown.reserve(dumped.size());
      for (const char c : dumped) {
        shown.push_back(c);
        if (c == '\n') shown += indent;
      }
      text(std::move(lead));
      text(std::move(shown));
    }
  }
}

void Pieces::block(const Json& block) {
  if (!block.is_object()) return;
  const Json* type_member = platform::find_member(block, "type");
  if (type_member == nullptr || !type_member->is_string()) return;
  const std::string& type = type_member->get_ref<const std::string&>();
  if (type == "text") {
    const Json* text_member = platform::find_member(block, "text");
    if (text_member == nullptr || !text_member->is_string()) return;
    if (joined_) text("\n");
    text_view(text_member->get_ref<const std::string&>());
    joined_ = true;
    return;
  }
  if (joined_) text("\n");
  joined_ = true;
  if (carries_binary(block)) {
    exempt("{", /*starts_block=*/true);
    if (type == "resource") {
      binary_members(block, {"type", "resource"}, {}, "  ");
    } else {
      binary_members(block, {"type", "data", "mimeType"}, "data", "  ");
    }
    exempt("\n}");
    return;
  }
  OrderedJson shaped;
  if (type == "resource") {
    shaped = ordered(block, {"type", "resource"});
    if (const Json* inner = platform::find_member(block, "resource"); inner != nullptr && inner->is_object()) {
      shaped["resource"] = ordered(*inner, {"uri", "mimeType", "text", "blob"});
    }
  } else if (type == "resource_link") {
    shaped = ordered(block, {"type", "uri", "name", "title", "description", "mimeType", "size"});
  } else {
    shaped = ordered(block, {"type"});
  }
  text(platform::dump_pretty(shaped));
}

void Pieces::trim() {
  const auto set = [](Piece& piece, std::string_view kept) {
    if (piece.owned.empty()) {
      piece.text = kept;
      return;
    }
    piece.owned = std::string(kept);
    piece.text = piece.owned;
  };
  while (!pieces_.empty() && !pieces_.front().exempt) {
    const std::string_view kept = platform::text::trim_start(pieces_.front().text);
    if (!kept.empty()) {
      set(pieces_.front(), kept);
      break;
    }
    pieces_.pop_front();
  }
  while (!pieces_.empty() && !pieces_.back().exempt) {
    const std::string_view kept = platform::text::trim_end(pieces_.back().text);
    if (!kept.empty()) {
      set(pieces_.back(), kept);
      break;
    }
    pieces_.pop_back();
  }
}

std::string Pieces::finish() {
  std::size_t whole = 0;
  std::size_t text_bytes = 0;
  for (const Piece& piece : pieces_) {
    whole += piece.text.size();
    if (!piece.exempt) text_bytes += piece.text.size();
  }
  std::string out;
  if (text_bytes <= RESULT_BUDGET_BYTES) {
    out.reserve(whole);
    for (const Piece& piece : pieces_) out += piece.text;
    return out;
  }
  out.reserve(whole - text_bytes + RESULT_BUDGET_BYTES + 2 * pieces_.size() + 64);
  std::size_t left = RESULT_BUDGET_BYTES;
  for (const Piece& piece : pieces_) {
    if (piece.exempt) {
      // The newline before it may have been cut with the text.
      if (piece.starts_block && !out.empty() && out.back() != '\n') out.push_back('\n');
      out += piece.text;
      continue;
    }
    if (left == 0) continue;
    std::size_t cut = std::min(left, piece.text.size());
    if (cut < piece.text.size()) {
      while (cut > 0 && (static_cast<unsigned char>(piece.text[cut]) & 0xC0) == 0x80) --cut;
      left = 0;
    } else {
      left -= cut;
    }
    out.append(piece.text.substr(0, cut));
  }
  const std::size_t shown = out.size();
  out += "\n[MCP result cut to fit: " + std::to_string(shown) + " of " + std::to_string(whole) + " bytes shown]";
  return out;
}

}  // namespace

Result<std::string> tool_result_to_text(std::string_view tool, const Json& result) {
  if (!result.is_object()) return fail("tools/call: Unexpected response type");
  const Json* content = platform::find_member(result, "content");
  if (content != nullptr && !content->is_null() && !content->is_array()) {
    return fail("tools/call: Unexpected response type");
  }
  Pieces pieces;
  if (content != nullptr && content->is_array()) {
    for (const Json& block : *content) pieces.block(block);
  }
  pieces.trim();
  if (const Json* structured = platform::find_member(result, "structuredContent");
      structured != nullptr && !structured->is_null() && !(content != nullptr && text_carries(*content, *structured))) {
    if (!pieces.empty()) pieces.text("\n");
    pieces.text(platform::dump_pretty(*structured));
  }
  const bool is_error = platform::get_bool(result, "isError").value_or(false);
  const std::string name(tool);
  std::string text = pieces.finish();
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

/*
 * Reads tool invokes out of model text in two notations: DSML tags with named parameters, and
 * "tool_call" elements with key and value pairs. Both readers cut the text into slices, find a
 * name and collect the arguments into a JSON object, where a repeated name keeps its last value.
 * Incomplete markup raises no error: a scan stops at a tag that is not closed and returns what it
 * had read by then.
 */
#include "llm/dsml/invoke_parsing.hpp"

#include <array>

#include "platform/text/text.hpp"
#include "llm/tool_markup/dsml_markup.hpp"
#include "llm/tool_markup/xml_markup.hpp"

namespace llm::dsml {

namespace {

using platform::Json;
using platform::text::ascii_lower;
using platform::text::trim;
using tool_markup::find_dsml_tag;
using tool_markup::MarkupRange;

std::string_view slice(std::string_view text, std::size_t from, std::size_t to) {
  return text.substr(from, to - from);
}

// Argument text that may be JSON: a JSON document when it reads as one,
// otherwise the text exactly as written. Blank text is the empty string.
Json loose_json_value(std::string_view raw) {
  const std::string_view trimmed = trim(raw);
  if (trimmed.empty()) return Json(std::string());
  if (auto parsed = platform::parse_json(trimmed)) return std::move(*parsed);
  // Returns the untrimmed text, so leading and trailing whitespace survives when the value is no
  // JSON.
  return Json(std::string(raw));
}

Json read_parameters(std::string_view body) {
  Json arguments = Json::object();
  std::size_t pos = 0;
  for (;;) {
    const auto open = find_dsml_tag(body, "parameter", false, pos);
    if (!open) break;
    const std::string_view tag = slice(body, open->start, open->end);
    const std::string name = attr_value(tag, "name").value_or("");
    const std::optional<std::string> kind = attr_value(tag, "string");
    const auto close = find_dsml_tag(body, "parameter", true, open->end);
    // Without a closing tag the value has no known end, so this parameter is dropped and the
    // earlier ones are kept.
    if (!close) break;
    // Moved on before the name is checked; otherwise a nameless parameter would be found again
    // forever.
    pos = close->end;
    if (name.empty()) continue;
    const std::string_view value = slice(body, open->end, close->start);
    // Only string="false" asks for JSON. With it the text 3 becomes the number 3; with any other
    // value, or without the attribute, it stays the string "3".
    arguments[name] = kind == "false" ? loose_json_value(value) : Json(std::string(value));
  }
  return arguments;
}

// The name of an unnamed "tool_call" element: its first non-blank body line,
// unless that line is already markup.
std::string first_body_line_name(std::string_view body) {
  std::size_t pos = 0;
  // The last line may lack a line feed. Its end is then the body's size, and the step past it
  // makes pos larger than the size, which ends the loop.
  while (pos <= body.size()) {
    std::size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) lf = body.size();
    std::string_view line = slice(body, pos, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) return line.starts_with('<') ? std::string() : std::string(line);
    pos = lf + 1;
  }
  return {};
}

Json read_arg_pairs(std::string_view body) {
  // Tags are searched in the lowered copy and values are cut from the original by the same
  // offsets. This relies on ASCII folding leaving every byte in its place, and it keeps the case
  // of keys and values.
  const std::string lowered = ascii_lower(body);
  constexpr auto npos = std::string::npos;
  Json arguments = Json::object();
  std::size_t pos = 0;
  for (;;) {
    // Each pair needs all four tags in order, and each search starts where the last one ended. A
    // key "count" followed by a value 3 gives {"count": 3}. The opening tags are matched without
    // their ">", so that they may carry attributes.
    const std::size_t key_open = lowered.find("<arg_key", pos);
    if (key_open == npos) break;
    const std::size_t key_open_end = lowered.find('>', key_open);
    if (key_open_end == npos) break;
    const std::size_t key_close = lowered.find("</arg_key", key_open_end + 1);
    if (key_close == npos) break;
    const std::size_t key_close_end = lowered.find('>', key_close);
    if (key_close_end == npos) break;
    const std::size_t value_open = lowered.find("<arg_value", key_close_end + 1);
    if (value_open == npos) break;
    const std::size_t value_open_end = lowered.find('>', value_open);
    if (value_open_end == npos) break;
    const std::size_t value_close = lowered.find("</arg_value", value_open_end + 1);
    if (value_close == npos) break;
    const std::size_t value_close_end = lowered.find('>', value_close);
    if (value_close_end == npos) break;
    pos = value_close_end + 1;

    const std::string_view key = trim(slice(body, key_open_end + 1, key_close));
    if (key.empty()) continue;
    arguments[std::string(key)] = loose_json_value(slice(body, value_open_end + 1, value_close));
  }
  return arguments;
}

}  // namespace

std::optional<std::string> attr_value(std::string_view tag, std::string_view name) {
  // Only double-quoted values written directly after "=" are found. The match ignores ASCII case,
  // while the value is cut from the tag as written: NAME="Read" asked for as "name" gives "Read".
  const std::string pattern = ascii_lower(name) + "=\"";
  const std::size_t at = ascii_lower(tag).find(pattern);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t value_start = at + pattern.size();
  const std::size_t quote = tag.find('"', value_start);
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(slice(tag, value_start, quote));
}

std::vector<DsmlInvoke> parse_dsml_invokes_from_source(std::string_view text) {
  std::vector<DsmlInvoke> invokes;
  std::size_t pos = 0;
  for (;;) {
    const auto open = find_dsml_tag(text, "invoke", false, pos);
    if (!open) break;
    const std::string name =
        attr_value(slice(text, open->start, open->end), "name").value_or("");
    const auto close = find_dsml_tag(text, "invoke", true, open->end);
    if (!close) break;
    pos = close->end;
    const std::string_view trimmed_name = trim(name);
    // An invoke without a name is skipped, parameters and all, and the scan goes on behind its
    // closing tag.
    if (trimmed_name.empty()) continue;
    invokes.push_back(DsmlInvoke{std::string(trimmed_name),
                                 read_parameters(slice(text, open->end, close->start))});
  }
  return invokes;
}

std::vector<DsmlInvoke> parse_dsml_tool_calls_from_content(std::string_view text) {
  if (text.empty() || !tool_markup::find_dsml_start(text)) return {};
  std::vector<DsmlInvoke> invokes;
  bool any_block = false;
  // One full pass per wrapper, so invokes from "tool_calls" blocks come before those from
  // "function_calls" blocks, wherever they stand in the text.
  for (std::string_view wrapper : std::array<std::string_view, 2>{"tool_calls", "function_calls"}) {
    std::size_t pos = 0;
    for (;;) {
      const auto open = find_dsml_tag(text, wrapper, false, pos);
      if (!open) break;
      const auto close = find_dsml_tag(text, wrapper, true, open->end);
      if (!close) break;
      any_block = true;
      auto found = parse_dsml_invokes_from_source(slice(text, open->end, close->start));
      invokes.insert(invokes.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
      pos = close->end;
    }
  }
  // Bare invokes are read only when no closed wrapper was found. Once there is one, even an empty
  // one, invokes outside the wrappers are ignored.
  if (!any_block) return parse_dsml_invokes_from_source(text);
  return invokes;
}

std::vector<DsmlInvoke> parse_hermes_invokes_from_content(std::string_view text) {
  if (!tool_markup::find_xml_tool_transport_start(text)) return {};
  std::vector<DsmlInvoke> invokes;
  for (const MarkupRange& range : tool_markup::find_all_xml_named_blocks(text, "tool_call")) {
    const std::string_view element = slice(text, range.start, range.end);
    const std::size_t open_end = element.find('>');
    std::string name = attr_value(element.substr(0, open_end + 1), "name").value_or("");
    const std::size_t close = ascii_lower(element).find("</tool_call");
    // Also covers an element without ">": open_end is then npos, any close found is smaller, and
    // the element is skipped before the body is sliced.
    if (close == std::string::npos || close < open_end) continue;
    const std::string_view body = slice(element, open_end + 1, close);
    // The name attribute goes first. The name line may stay in the body, since the pair reader
    // looks only for its own tags and passes over other text.
    if (trim(name).empty()) name = first_body_line_name(body);
    const std::string_view trimmed_name = trim(name);
    if (trimmed_name.empty()) continue;
    invokes.push_back(DsmlInvoke{std::string(trimmed_name), read_arg_pairs(body)});
  }
  return invokes;
}

}  // namespace llm::dsml

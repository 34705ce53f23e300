/*
 * Flattens loosely typed JSON arguments into trimmed strings; real lists and strings holding a
 * list share one element loop, and unusable values drop out silently instead of failing the call.
 */
#include "code_index/tools/tool_args.hpp"

#include "platform/text/text.hpp"

namespace code_index::tools {

namespace {

void append_elements(const platform::Json& array, std::vector<std::string>& out) {
  for (const auto& element : array) {
    auto text = json_to_string(element);
    // Null, objects and nested lists are skipped, so ["a", null, 7] gives "a" and "7".
    if (!text) continue;
    std::string trimmed(platform::text::trim(*text));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
}

}  // namespace

std::optional<std::string> json_to_string(const platform::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  if (value.is_number()) return platform::dump_compact(value);
  return std::nullopt;
}

std::vector<std::string> collect_string_array(const platform::Json& args, std::string_view key) {
  std::vector<std::string> out;
  const platform::Json* member = platform::find_member(args, key);
  if (member == nullptr) return out;
  if (member->is_array()) {
    append_elements(*member, out);
    return out;
  }
  auto text = json_to_string(*member);
  if (!text) return out;
  std::string trimmed(platform::text::trim(*text));
  if (trimmed.empty()) return out;
  // Text that opens with a bracket but is no JSON list stays one value, so a path like
  // "[id]/page.tsx" survives.
  if (trimmed.starts_with('[')) {
    auto parsed = platform::parse_json(trimmed);
    if (parsed && parsed->is_array()) {
      append_elements(*parsed, out);
      return out;
    }
  }
  out.push_back(std::move(trimmed));
  return out;
}

}  // namespace code_index::tools

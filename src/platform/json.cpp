#include "platform/json.hpp"

#include <exception>

#include "platform/json_record/document.hpp"

namespace platform {

namespace {

constexpr int COMPACT = -1;
constexpr int PRETTY_INDENT = 2;

template <class BasicJson>
std::string dump_with_policy(const BasicJson& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the sentence after it is what a caller wants to show.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

std::string dump_compact(const Json& value) { return dump_with_policy(value, COMPACT); }
std::string dump_compact(const OrderedJson& value) { return dump_with_policy(value, COMPACT); }
std::string dump_pretty(const Json& value) { return dump_with_policy(value, PRETTY_INDENT); }
std::string dump_pretty(const OrderedJson& value) { return dump_with_policy(value, PRETTY_INDENT); }

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    return fail(without_exception_tag(error.what()));
  }
}

Result<std::pair<Json, std::size_t>> parse_first_value(std::string_view text) {
  auto node = json_record::parse_first_node(text);
  if (!node) return fail(std::move(node.error()));
  return std::pair<Json, std::size_t>(json_record::node_to_json(*node), node->end);
}

}  // namespace platform

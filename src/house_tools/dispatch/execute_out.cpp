#include "house_tools/dispatch/execute_out.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "house_tools/side_calls/side_call_ledger.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::dispatch {

Json HouseExecuteOut::into_execute_value() && {
  Json value = Json::object();
  value["ok"] = true;
  value["results"] = Json(std::move(results));
  value["toolEvents"] = Json(std::move(tool_events));
  if (!side_traces.empty()) value["sideTraces"] = Json(std::move(side_traces));
  if (!side_usage.is_zero()) value["sideUsage"] = side_calls::llm_usage_value(side_usage);
  if (seal_turn) value["sealTurn"] = true;
  if (architecture_owned_response_to_user) {
    value["architectureOwnedResponseToUser"] = std::move(*architecture_owned_response_to_user);
  }
  return value;
}

std::string arg_string(const Json& arguments, std::string_view key) {
  const Json* member = platform::find_member(arguments, key);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(platform::text::trim(member->get_ref<const std::string&>()));
}

std::optional<std::int64_t> arg_i64(const Json& arguments, std::string_view key) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const Json* member = platform::find_member(arguments, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  if (member->is_number_float()) {
    const double value = std::trunc(member->get<double>());
    if (std::isnan(value)) return std::nullopt;
    // 2^63 is the first double past the signed range; anything below -2^63 saturates too.
    if (value >= 9223372036854775808.0) return MAX;
    if (value < -9223372036854775808.0) return MIN;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_string()) {
    std::string_view text = platform::text::trim(member->get_ref<const std::string&>());
    // from_chars takes a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') {
      text.remove_prefix(1);
      if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> collect_string_list(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    const std::string_view trimmed = platform::text::trim(element.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace house_tools::dispatch

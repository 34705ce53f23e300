/*
 * Shapes stored turn data for display. Counts parsed from a stored usage text go through one
 * builder, which derives the uncached share of the prompt and clamps where arithmetic would
 * overflow. Payloads are walked recursively, with large text members swapped for their sizes. The
 * functions share nothing but a constant key table, so they can be called in any order.
 */
#include "workspace_brain/usage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"

namespace workspace_brain {
namespace {

constexpr std::array<std::string_view, 12> BULKY_KEYS = {
    "content",     "oldContent",     "newContent",      "fileContent",     "old_content",     "new_content",
    "file_content", "modelContent",  "currentContent",  "current_content", "replacementText", "replacement_text"};

}  // namespace

// The match is exact and case-sensitive. "contentChars" is not in the table, so compacting an
// already compacted value changes nothing.
bool is_bulky(std::string_view key) { return std::find(BULKY_KEYS.begin(), BULKY_KEYS.end(), key) != BULKY_KEYS.end(); }

namespace {

// Strings count their raw bytes, without quotes or escapes; other values count their compact JSON,
// so [1,2] gives 5 and null gives 0.
std::int64_t size_of(const platform::OrderedJson& value) {
  if (value.is_null()) return 0;
  if (value.is_string()) return static_cast<std::int64_t>(value.get_ref<const std::string&>().size());
  return static_cast<std::int64_t>(platform::dump_compact(value).size());
}

}  // namespace

platform::Json usage_object(std::int64_t prompt, std::int64_t completion, std::int64_t total, std::int64_t cached,
                            std::optional<double> cost) {
  platform::Json usage = platform::Json::object();
  usage["prompt_tokens"] = prompt;
  usage["completion_tokens"] = completion;
  usage["total_tokens"] = total;
  usage["cached_tokens"] = cached;
  // Saturating: counts near the limits must not wrap into a bogus figure.
  std::int64_t fresh = 0;
  // Subtraction overflows upwards only when cached is negative, so the sign of cached picks the
  // limit.
  if (__builtin_sub_overflow(prompt, cached, &fresh)) fresh = cached > 0 ? INT64_MIN : INT64_MAX;
  // A cached count above the prompt gives 0, not a negative: prompt 100 with cached 30 gives 70,
  // with cached 130 gives 0.
  usage["fresh_prompt_tokens"] = std::max<std::int64_t>(fresh, 0);
  // JSON has no form for NaN or infinity, so such a cost is left out like a missing one.
  if (cost && std::isfinite(*cost)) usage["cost"] = *cost;
  return usage;
}

std::optional<platform::Json> usage_from_token_usage_json(const std::optional<std::string>& text) {
  auto stored = json_column(text);
  if (!stored || !stored->is_object()) return std::nullopt;
  const std::int64_t prompt = json_i64(platform::find_member(*stored, "prompt")).value_or(0);
  const std::int64_t completion = json_i64(platform::find_member(*stored, "completion")).value_or(0);
  std::int64_t sum = 0;
  // Addition overflows only when both counts have the same sign, so looking at prompt alone is
  // enough.
  if (__builtin_add_overflow(prompt, completion, &sum)) sum = prompt > 0 ? INT64_MAX : INT64_MIN;
  // A stored total wins even if it differs from the sum; prompt 10 and completion 5 without a
  // total give 15.
  const std::int64_t total = json_i64(platform::find_member(*stored, "total")).value_or(sum);
  // Cached tokens and cost play no part in this test, so a record holding only those yields
  // nothing.
  if (prompt == 0 && completion == 0 && total == 0) return std::nullopt;
  const std::int64_t cached = json_i64(platform::find_member(*stored, "cached")).value_or(0);
  return usage_object(prompt, completion, total, cached, platform::get_f64(*stored, "cost"));
}

namespace {

// Members are read in ascending key order (as the feed builds its values)
// and the compacted object keeps them ascending.
platform::OrderedJson compacted(platform::OrderedJson value) {
  if (value.is_array()) {
    for (auto& element : value) element = compacted(std::move(element));
    return value;
  }
  if (!value.is_object()) return value;
  auto& members = value.get_ref<platform::OrderedJson::object_t&>();
  // Most payloads hold nothing bulky: they are compacted in place, without
  // building every object again.
  const bool any_bulky =
      std::any_of(members.begin(), members.end(), [](const auto& member) { return is_bulky(member.first); });
  if (!any_bulky) {
    for (auto& member : members) {
      if (member.second.is_structured()) member.second = compacted(std::move(member.second));
    }
    return value;
  }
  // Filled in key order: a member named like a bulky key's size
  // ("contentChars") comes later and takes that place.
  std::vector<std::pair<std::string, platform::OrderedJson>> kept;
  kept.reserve(members.size());
  for (auto& [key, member] : members) {
    // The size must be taken from the untouched member; only members that stay are moved from and
    // descended into.
    const bool bulky = is_bulky(key);
    std::string name = bulky ? key + "Chars" : key;
    platform::OrderedJson compact = bulky ? platform::OrderedJson(size_of(member)) : compacted(std::move(member));
    auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& earlier) { return earlier.first == name; });
    if (same != kept.end()) {
      same->second = std::move(compact);
    } else {
      kept.emplace_back(std::move(name), std::move(compact));
    }
  }
  // Renaming can break the order: "content", "contentA" becomes "contentChars", "contentA", which
  // has to be swapped.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  platform::OrderedJson::object_t sorted;
  for (auto& [key, member] : kept) sorted.emplace(std::move(key), std::move(member));
  return platform::OrderedJson(std::move(sorted));
}

}  // namespace

platform::OrderedJson compact_ui_payload(platform::OrderedJson value) { return compacted(std::move(value)); }

std::optional<std::string> coerce_tool_text_field(const platform::Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (platform::text::is_blank(text)) return std::nullopt;
    return text;
  }
  // Values such as false, 0 or {} are kept as text; only null and blank strings count as absent.
  return platform::dump_compact(*value);
}

}  // namespace workspace_brain

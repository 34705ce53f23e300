/*
 * Turns each call into one text, tool name plus arguments, and counts how many equal texts arrive
 * in a row. A match raises the count; a difference restarts it at 1 and forgets the last command.
 * Only the latest text is kept, so calls A, A, B, A end at 1.
 */
#include "house_tools/wire/same_request_streak.hpp"

#include <limits>

#include "house_tools/wire/catalogue.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

std::string house_name_of(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return {};
  // Names that map to the same house tool share one fingerprint; an unmapped name stays itself, so
  // unknown tools remain distinct.
  if (auto house = transport_to_house(trimmed)) return *house;
  return std::string(trimmed);
}

}  // namespace

// The program's JSON objects already keep their keys in byte order, and the
// compact writer prints numbers in their shortest round-trip form.
std::string canonical_json(const platform::Json& value) { return platform::dump_compact(value); }

std::string request_fingerprint(std::string_view name, const platform::Json& arguments) {
  const std::string house = house_name_of(name);
  if (house == "terminal_run" && arguments.is_object() && arguments.contains("purpose")) {
    platform::Json adjusted = arguments;
    adjusted.erase("purpose");
    return house + "\n" + canonical_json(adjusted);
  }
  return house + "\n" + canonical_json(arguments);
}

void SameRequestStreak::record(std::string_view name, const platform::Json& arguments) {
  std::string next = request_fingerprint(name, arguments);
  if (!fingerprint || *fingerprint != next) {
    fingerprint = std::move(next);
    count = 1;
    // Otherwise a different tool's request would still carry the command of an earlier
    // terminal_run.
    last_command.reset();
  } else if (count < std::numeric_limits<std::uint32_t>::max()) {
    ++count;
  }
  if (platform::text::trim(name).empty()) return;
  if (house_name_of(name) != "terminal_run") return;
  if (auto command = platform::get_string(arguments, "command")) last_command = std::move(*command);
}

std::uint32_t executed_count_from_courier(const platform::Json& courier) {
  auto count = platform::get_u64(courier, "executedCount");
  // The mask wraps rather than saturates: 4294967298 gives 2.
  return count ? static_cast<std::uint32_t>(*count & 0xFFFFFFFFu) : 0;
}

}  // namespace house_tools::wire

/*
 * Formats, repairs and accepts the store's time texts; brain_time_from_caller tries RFC 3339
 * first, then the millisecond reading, then the clock.
 */
#include "workspace_brain/brain_time.hpp"

#include <charconv>
#include <cstdint>

#include "platform/time/time.hpp"

namespace workspace_brain {

std::string brain_time_text(const platform::time::Clock& clock) {
  return platform::time::format_rfc3339_utc(clock.now_ms());
}

std::optional<std::string> normalize_brain_time_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return text;
  for (char c : *text) {
    if (c < '0' || c > '9') return text;
  }
  std::int64_t ms = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
  // A digit run too large for 64 bits, such as twenty nines, fails here and comes back unchanged,
  // which brain_time_from_caller takes as naming no time and replaces with the clock's.
  if (error != std::errc() || end != text->data() + text->size()) return text;
  return platform::time::format_rfc3339_utc(ms);
}

std::string brain_time_from_caller(std::string_view text, const platform::time::Clock& clock) {
  if (platform::time::parse_rfc3339(text)) return std::string(text);
  auto normalized = normalize_brain_time_text(std::string(text));
  if (normalized && *normalized != text) return std::move(*normalized);
  return brain_time_text(clock);
}

}  // namespace workspace_brain

/*
 * Turns raw chat ids, folder paths and column lists into the trimmed form the registry keeps. The
 * two single-value functions fail on blank or oversized input, while a column list is repaired
 * silently and cannot fail.
 */
#include "chat_lanes/registry/normalize.hpp"

#include <algorithm>

#include "chat_lanes/lane_texts.hpp"
#include "platform/text/text.hpp"

namespace chat_lanes::registry {

platform::Result<std::string> normalize_chat_id(std::string_view chat_id) {
  std::string_view trimmed = platform::text::trim(chat_id);
  if (trimmed.empty()) return platform::fail(std::string(texts::CHAT_ID_REQUIRED));
  // The limit counts bytes after trimming, so surrounding blanks do not cause a refusal and
  // exactly 256 bytes still pass.
  if (trimmed.size() > MAX_CHAT_ID_BYTES) return platform::fail(texts::chat_id_too_long(trimmed));
  return std::string(trimmed);
}

platform::Result<std::string> normalize_folder(std::string_view folder) {
  std::string_view trimmed = platform::text::trim(folder);
  if (trimmed.empty()) return platform::fail(std::string(texts::FOLDER_REQUIRED));
  if (trimmed.size() > MAX_FOLDER_BYTES) return platform::fail(texts::folder_too_long(trimmed));
  return std::string(trimmed);
}

std::vector<std::string> sanitize_columns(const std::vector<std::string>& chat_ids) {
  std::vector<std::string> kept;
  for (const std::string& entry : chat_ids) {
    // The cap counts kept entries, not inputs: "a", " a ", "", "b", "c", "d" gives a, b, c and
    // stops at d.
    if (kept.size() == MAX_COLUMNS) break;
    std::string_view trimmed = platform::text::trim(entry);
    if (trimmed.empty()) continue;
    if (std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace chat_lanes::registry

/*
 * Puts context blocks into the message list as system messages, one per seat, and reads the latest
 * prose back out of such a list. The three splice functions trim their text, build the message
 * through one helper and hand it to the upsert, which replaces by seat. The workspace map goes in
 * without the ephemeral cache mark, the other two with it.
 */
#include "code_index/map/splices.hpp"

#include "platform/text/text.hpp"

namespace code_index::map {

namespace {

llm::ChatMessage seated_system_message(std::string_view content, bool cache_ephemeral) {
  llm::ChatMessage message = llm::ChatMessage::bare("system", std::string(content));
  message.cache_ephemeral = cache_ephemeral;
  return message;
}

}  // namespace

void splice_workspace_map_message(Messages& messages, std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return;
  upsert_seated_message(messages, llm::WorldSeat::WorkspaceMap, seated_system_message(trimmed, false));
}

void splice_current_versions_content(Messages& messages, std::string_view content,
                                     const std::optional<platform::Json>& fingerprints) {
  const std::string_view trimmed = platform::text::trim(content);
  // Tests only whether the optional is set: one holding JSON null gets past, so blank content then
  // seats an empty message without fingerprints.
  if (trimmed.empty() && !fingerprints) return;
  llm::ChatMessage message = seated_system_message(trimmed, true);
  if (fingerprints && !fingerprints->is_null()) message = std::move(message).with_seated_fingerprints(*fingerprints);
  upsert_seated_message(messages, llm::WorldSeat::CurrentVersions, std::move(message));
}

void splice_polish_directives(Messages& messages, std::string_view text) {
  // Runs before the blank test, so that blank text clears earlier directives instead of leaving
  // them to apply.
  std::erase_if(messages, [](const llm::ChatMessage& held) { return held.seat == llm::WorldSeat::PolishDirectives; });
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty()) return;
  upsert_seated_message(messages, llm::WorldSeat::PolishDirectives, seated_system_message(trimmed, true));
}

std::pair<std::string, std::string> conversation_prose_from_messages(const Messages& messages) {
  std::pair<std::string, std::string> prose;
  // Walks oldest to newest and overwrites, so the last match wins; a role never seen leaves its
  // half empty.
  for (const auto& message : messages) {
    const std::string_view trimmed = platform::text::trim(message.content);
    if (trimmed.empty()) continue;
    if (message.role == "user") prose.first = std::string(trimmed);
    if (message.role == "assistant") prose.second = std::string(trimmed);
  }
  return prose;
}

}  // namespace code_index::map

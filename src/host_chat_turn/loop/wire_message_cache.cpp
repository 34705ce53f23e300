#include "host_chat_turn/loop/wire_message_cache.hpp"

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "llm/endpoint_routing.hpp"
#include "llm/message_mapping.hpp"

namespace host_chat_turn::loop {

namespace {

// A candidate is found by role, length and a few bytes of the content, not
// by reading all of it: the whole message is compared anyway before its form
// is reused, and that comparison stops at the first difference.
std::size_t message_hash(const llm::ChatMessage& message) {
  constexpr std::size_t SAMPLE = 32;
  const std::string_view content = message.content;
  std::size_t hash = std::hash<std::string_view>{}(message.role);
  const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  mix(content.size());
  mix(std::hash<std::string_view>{}(content.substr(0, SAMPLE)));
  if (content.size() > SAMPLE) mix(std::hash<std::string_view>{}(content.substr(content.size() - SAMPLE)));
  return hash;
}

std::shared_ptr<const WireMessage> map_message(const llm::ChatMessage& message, std::string_view model,
                                               bool openrouter_shape) {
  platform::Json json = llm::message_for_provider(message, model);
  if (!openrouter_shape) json = llm::flatten_openai_message_content(std::move(json));
  std::string text = platform::dump_compact(json);
  return std::make_shared<const WireMessage>(WireMessage{std::move(json), std::move(text)});
}

}  // namespace

std::vector<std::shared_ptr<const WireMessage>> WireMessageCache::forms(
    std::string_view chat_id, std::string_view model, bool openrouter_shape,
    const std::vector<llm::ChatMessage>& messages) {
  KeptChat chat = chats_.take(chat_id);
  if (chat.model != model || chat.openrouter_shape != openrouter_shape) chat.messages.clear();
  chat.model = std::string(model);
  chat.openrouter_shape = openrouter_shape;

  std::vector<KeptMessage>& last = chat.messages;
  std::vector<bool> used(last.size(), false);
  // The next request mostly sends the last one's messages again in order,
  // so each is first looked for just after the one found before it; only
  // a message not there is looked up by hash, in an index made on the first
  // such miss.
  std::size_t next = 0;
  std::optional<std::unordered_multimap<std::size_t, std::size_t>> by_hash;
  const auto find = [&](const llm::ChatMessage& message) -> std::optional<std::size_t> {
    if (next < last.size() && !used[next] && last[next].source == message) return next;
    if (!by_hash) {
      by_hash.emplace();
      by_hash->reserve(last.size());
      for (std::size_t i = 0; i < last.size(); ++i) by_hash->emplace(message_hash(last[i].source), i);
    }
    auto [begin, end] = by_hash->equal_range(message_hash(message));
    for (auto it = begin; it != end; ++it) {
      if (!used[it->second] && last[it->second].source == message) return it->second;
    }
    return std::nullopt;
  };

  std::vector<std::shared_ptr<const WireMessage>> out;
  out.reserve(messages.size());
  std::vector<KeptMessage> current;
  current.reserve(messages.size());
  for (const llm::ChatMessage& message : messages) {
    if (const std::optional<std::size_t> found = find(message)) {
      // Each kept message serves one message of this request: one that
      // repeats finds the next kept copy, or is mapped again.
      used[*found] = true;
      next = *found + 1;
      out.push_back(last[*found].form);
      current.push_back(std::move(last[*found]));
      continue;
    }
    out.push_back(map_message(message, model, openrouter_shape));
    current.push_back(KeptMessage{message, out.back()});
  }
  chat.messages = std::move(current);
  chats_.put(std::string(chat_id), std::move(chat));
  return out;
}

}  // namespace host_chat_turn::loop

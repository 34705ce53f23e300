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
  // Swapped out, not assigned: assigning an empty text keeps the buffer.
  if (text.size() >= WIRE_TEXT_KEPT_UNDER_BYTES) std::string().swap(text);
  return std::make_shared<const WireMessage>(WireMessage{std::move(json), std::move(text)});
}

}  // namespace

std::shared_ptr<const WireForms> WireMessageCache::forms(
    std::string_view chat_id, std::string_view model, bool openrouter_shape,
    const std::shared_ptr<const std::vector<llm::ChatMessage>>& messages) {
  static const std::vector<llm::ChatMessage> NONE;
  const std::vector<llm::ChatMessage>& sent = messages ? *messages : NONE;
  KeptChat chat = chats_.take(chat_id);
  if (chat.model != model || chat.openrouter_shape != openrouter_shape || !chat.sources || !chat.forms) {
    chat.sources.reset();
    chat.forms.reset();
  }
  chat.model = std::string(model);
  chat.openrouter_shape = openrouter_shape;
  // The same list again (a retried request): it cannot have changed.
  if (chat.sources && chat.sources == messages) {
    std::shared_ptr<const WireForms> same = chat.forms;
    chats_.put(std::string(chat_id), std::move(chat), 2 * llm::messages_text_bytes(sent));
    return same;
  }

  const std::vector<llm::ChatMessage>& last = chat.sources ? *chat.sources : NONE;
  const std::shared_ptr<WireForms> last_forms = std::move(chat.forms);
  const bool hand_on = last_forms && last_forms.use_count() == 1;
  std::vector<bool> used(last.size(), false);
  // The next request mostly sends the last one's messages again in order,
  // so each is first looked for just after the one found before it; only
  // a message not there is looked up by hash, in an index made on the first
  // such miss. A kept message already used serves no other, so the index
  // holds only those not used yet: in a long chat, the few after the
  // messages every request repeats.
  std::size_t next = 0;
  std::optional<std::unordered_multimap<std::size_t, std::size_t>> by_hash;
  const auto find = [&](const llm::ChatMessage& message) -> std::optional<std::size_t> {
    if (next < last.size() && !used[next] && last[next] == message) return next;
    if (!by_hash) {
      by_hash.emplace();
      for (std::size_t i = 0; i < last.size(); ++i) {
        if (!used[i]) by_hash->emplace(message_hash(last[i]), i);
      }
    }
    auto [begin, end] = by_hash->equal_range(message_hash(message));
    for (auto it = begin; it != end; ++it) {
      if (!used[it->second] && last[it->second] == message) return it->second;
    }
    return std::nullopt;
  };

  auto out = std::make_shared<WireForms>();
  out->reserve(sent.size());
  for (const llm::ChatMessage& message : sent) {
    if (const std::optional<std::size_t> found = find(message)) {
      // Each kept message serves one message of this request: one that
      // repeats finds the next kept copy, or is mapped again.
      used[*found] = true;
      next = *found + 1;
      std::shared_ptr<const WireMessage>& kept = (*last_forms)[*found];
      out->push_back(hand_on ? std::move(kept) : kept);
      continue;
    }
    out->push_back(map_message(message, model, openrouter_shape));
  }
  chat.sources = messages;
  chat.forms = out;
  // Each message is kept with its form, which holds its text again.
  const std::size_t weight = 2 * llm::messages_text_bytes(sent);
  chats_.put(std::string(chat_id), std::move(chat), weight);
  return out;
}

}  // namespace host_chat_turn::loop

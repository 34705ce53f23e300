#pragma once

// A chat's stored conversation as a takeover's models read it: the stored
// thread from the chat's workspace brain (read only), and its turns as
// labelled blocks. "[USER]" is the person who owns the chat, "[ASSISTANT]"
// a user message the Lite proxy wrote in their seat, "[CODINGAGENT]" the
// chat's coding agent. Interjection turns and orchestrator-driven turns are
// left out; a turn still running is left out. Pure apart from
// `load_thread_json`.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view NO_STORED_THREAD_TEXT = "This chat has no stored thread yet.";

inline constexpr std::string_view LABEL_USER = "[USER]";
inline constexpr std::string_view LABEL_ASSISTANT = "[ASSISTANT]";
inline constexpr std::string_view LABEL_CODING_AGENT = "[CODINGAGENT]";

// The stored thread of `thread_id` in the brain of the workspace `root`:
// the cache-folder, open or read error as its text, NO_STORED_THREAD_TEXT
// when the chat has no stored thread.
platform::Result<platform::Json> load_thread_json(std::string_view root, std::string_view thread_id);

// True when the proxy wrote this stored user message: its metadata holds
// viaTavrin true, humanProxy true, or actor "tavrin" (JSON values exactly).
bool via_tavrin_user(const platform::Json& user_message);

struct LiteBlock {
  std::string text;
  std::string_view label;

  // The label, a line break, the text.
  std::string render() const;
  bool operator==(const LiteBlock&) const = default;
};

std::vector<LiteBlock> lite_thread_blocks(const platform::Json& thread);

// Rendered blocks joined by a blank line; empty for none.
std::string join_blocks(const std::vector<LiteBlock>& blocks);

}  // namespace tavrin_host::lite

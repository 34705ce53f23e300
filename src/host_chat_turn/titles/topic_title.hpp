#pragma once

// A short model-made title for a new chat. The task runs detached next to the
// turn, gives up after a fixed time and ends silently on any failure: a chat
// title is never worth holding up or failing a turn. The title replaces only
// a placeholder or the chat's provisional title; the brain decides.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::titles {

inline constexpr std::string_view TOPIC_TITLE_PROMPT =
    "Name this chat in at most 3 words. Topic only. No quotes. No sentence.";
inline constexpr std::size_t CLIP_CHARS = 4000;
inline constexpr std::chrono::milliseconds TOPIC_TITLE_TIME_LIMIT{8000};
inline constexpr std::string_view TOPIC_TITLE_LABEL = "virelo-topic-title";
// A title of a few words, asked for with at most 5000 tokens, comes in a
// reply far shorter than this; a longer one is not read.
inline constexpr std::size_t TOPIC_TITLE_REPLY_BYTES = 256 * 1024;
inline constexpr std::string_view BRAIN_NOTIFY_EVENT = "virelo://desktop-brain-notify";

struct TopicTitleSpawn {
  app_shell::AppHandle app;
  std::filesystem::path brain_location;
  std::string thread_id;
  std::string provisional_title;
  std::string user_text;
  std::string model;
  std::string api_key;
  std::optional<std::string> endpoint;
  std::optional<std::string> window_label;
  // Tests shorten it; the product always uses the constant.
  std::chrono::milliseconds time_limit = TOPIC_TITLE_TIME_LIMIT;
};

// These two are in this header for their tests; the title request calls them from this file only.
std::string clip_user_text(std::string_view text);
std::string sanitize_topic_title(std::string_view reply);

// The task's five steps on the calling thread; what spawn_topic_title runs.
// In this header so that its tests run the steps without a thread.
void run_topic_title(const TopicTitleSpawn& spawn);

// Starts the detached task, or drops the arguments when the user text, model
// or API key is blank.
void spawn_topic_title(TopicTitleSpawn spawn);

void emit_thread_meta(const app_shell::AppHandle& app, const std::optional<std::string>& window_label,
                      const platform::Json& thread);

}  // namespace host_chat_turn::titles

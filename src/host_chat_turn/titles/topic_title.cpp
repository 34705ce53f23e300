/*
 * Gives a chat a title from one small model request made on a detached task. The task first asks
 * the brain whether the thread still takes a title, then sends the clipped user text under a
 * deadline, cleans the reply down to three words and seals the result. When the request yields
 * nothing usable, the provisional title is sealed instead. A window hears of the change only after
 * the seal succeeds, so it is told nothing that was not stored.
 */
#include "host_chat_turn/titles/topic_title.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <vector>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "llm/chat_post.hpp"
#include "llm/chat_wire.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/thread_meta.hpp"

namespace host_chat_turn::titles {

using platform::Json;
using platform::text::trim;

namespace {

// Whole-string and case-sensitive: "New Chat" matches, "new chat" does not.
bool is_placeholder_title(std::string_view title) {
  return title == "New Chat" || title == "Side chat" || title == "New Thread";
}

bool is_trimmed_char(char c) { return c == '"' || c == '\'' || c == '.' || c == '`'; }

}  // namespace

std::string clip_user_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Trimming comes first, so white space around the text does not use up the limit.
  if (platform::text::count_chars(trimmed) <= CLIP_CHARS) return std::string(trimmed);
  return std::string(platform::text::take_chars(trimmed, CLIP_CHARS));
}

std::string sanitize_topic_title(std::string_view reply) {
  // Only the first line counts. Without a newline find gives npos, which min turns into the full
  // length.
  std::string_view line = reply.substr(0, std::min(reply.find('\n'), reply.size()));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim(line);
  while (!line.empty() && is_trimmed_char(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_trimmed_char(line.back())) line.remove_suffix(1);
  // Stripping quotes can expose white space that was inside them, as in "\" Budget \"", hence the
  // second trim.
  line = trim(line);
  std::vector<std::string_view> words;
  std::string_view rest = platform::text::trim_start(line);
  // At most three words are taken: "Tax  plan 2024 draft" gives "Tax", "plan" and "2024", later
  // joined by single spaces. The inner loop advances while trim_start removes nothing at that
  // position, which means no white space starts there.
  while (!rest.empty() && words.size() < 3) {
    // A word ends where white space (of any width in bytes) begins.
    std::size_t end = 0;
    while (end < rest.size() && platform::text::trim_start(rest.substr(end)).size() == rest.size() - end) ++end;
    words.push_back(rest.substr(0, end));
    rest = platform::text::trim_start(rest.substr(end));
  }
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  out = std::string(trim(out));
  // Checked after cleaning, so a reply of "New Chat." is refused too. The empty result makes the
  // caller fall back to the provisional title.
  if (out.empty() || is_placeholder_title(out)) return {};
  return out;
}

namespace {

platform::Result<std::string> request_topic_title(const TopicTitleSpawn& spawn,
                                                  const platform::runtime::CancellationToken& cancel) {
  const std::string clipped = clip_user_text(spawn.user_text);
  // With no text to name, an empty success is returned and no request is made.
  if (clipped.empty()) return std::string();
  const std::optional<std::string_view> endpoint =
      spawn.endpoint ? std::optional<std::string_view>(*spawn.endpoint) : std::nullopt;
  const bool openrouter_shape = llm::openrouter_request_shape(endpoint);
  Json body = Json::object();
  body["model"] = openrouter_shape ? llm::openrouter_request_model(spawn.model) : std::string(trim(spawn.model));
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", TOPIC_TITLE_PROMPT}},
                                  Json{{"role", "user"}, {"content", clipped}}});
  body["stream"] = false;
  body["temperature"] = 0;
  body["max_tokens"] = 5000;
  const std::optional<std::string> url = llm::openai_compatible_url(endpoint);
  const std::string site_address = llm::current_endpoints().site_address;
  llm::RetryAdvice advice;
  // The same advice object is given to the post and to the retry loop, which lets an attempt pass
  // word to the loop. It is declared outside the lambda so that it outlives each attempt.
  auto reply = llm::with_retry(
      cancel,
      [&] {
        return llm::post_chat_completions(body, spawn.api_key, site_address, TOPIC_TITLE_LABEL, cancel,
                                          url ? std::optional<std::string_view>(*url) : std::nullopt,
                                          llm::PostTuning{.advice = &advice, .max_reply_bytes = TOPIC_TITLE_REPLY_BYTES});
      },
      llm::RETRY_PAUSE, &advice);
  if (!reply) return platform::fail(reply.error());
  const Json::json_pointer content_path("/choices/0/message/content");
  std::string content;
  // A reply without string content is not an error; it leaves the content empty. The contains test
  // comes first because at throws on a missing path.
  if (reply->contains(content_path) && reply->at(content_path).is_string()) {
    content = reply->at(content_path).get<std::string>();
  }
  return sanitize_topic_title(trim(content));
}

}  // namespace

void run_topic_title(const TopicTitleSpawn& spawn) {
  // Asked before the request, so that a thread which no longer takes a topic title costs no model
  // call.
  auto accepts = workspace_brain::thread_title_accepts_topic(spawn.brain_location, spawn.thread_id,
                                                             spawn.provisional_title);
  if (!accepts || !*accepts) return;
  // A new token, not the turn's, so stopping the turn does not stop the title; the deadline bounds
  // the request.
  const platform::runtime::CancellationToken fresh;
  auto outcome = side_calls::call_with_deadline(
      fresh, spawn.time_limit,
      [&](const platform::runtime::CancellationToken& token) { return request_topic_title(spawn, token); });
  std::string title;
  // A timeout, an error and an empty title all end the same way, with the provisional title used
  // next.
  if (!outcome.timed_out && outcome.result && !outcome.result->empty()) title = *outcome.result;
  if (title.empty()) title = spawn.provisional_title;
  if (title.empty()) return;
  // The provisional title goes along again because the thread's title may have changed while the
  // request ran. A refusal or failure here ends the task without an event.
  auto sealed = workspace_brain::seal_topic_thread_title(spawn.brain_location, spawn.thread_id, title,
                                                         spawn.provisional_title);
  if (!sealed || !*sealed) return;
  emit_thread_meta(spawn.app, spawn.window_label, **sealed);
}

void spawn_topic_title(TopicTitleSpawn spawn) {
  if (platform::text::is_blank(spawn.user_text) || platform::text::is_blank(spawn.model) ||
      platform::text::is_blank(spawn.api_key)) {
    return;
  }
  // The closure owns the arguments by move, since the detached task may outlive the caller.
  auto started = platform::runtime::spawn("topic-title", [spawn = std::move(spawn)] {
    try {
      run_topic_title(spawn);
    } catch (...) {
      // A title is never worth a message.
    }
  });
  (void)started;
}

void emit_thread_meta(const app_shell::AppHandle& app, const std::optional<std::string>& window_label,
                      const Json& thread) {
  if (!window_label || platform::text::is_blank(*window_label)) return;
  const std::string label(trim(*window_label));
  // The window may have closed while the title was being made, so the label must match one still
  // open.
  const std::vector<std::string> open = app.shell().window_labels();
  if (std::find(open.begin(), open.end(), label) == open.end()) return;
  (void)app.emit_to(label, BRAIN_NOTIFY_EVENT, Json{{"action", "thread_meta_updated"}, {"thread", thread}});
}

}  // namespace host_chat_turn::titles

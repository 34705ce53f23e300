/*
 * Builds stored turns as JSON and wraps them in a thread with a fixed id. A turn's raw events hold
 * at most two rows, the assistant's answer and then a tool result listing the file edits, and an
 * empty answer or edit list leaves its row out.
 */
#pragma once

// Stored chat turns as the brain reads them back, for the tests of the
// previous-turns seat and the wire cap.

#include <string>
#include <vector>

#include "platform/json.hpp"

namespace history_fixture {

struct Edit {
  std::string path;
  std::string old_content;
  std::string new_content;
};

inline platform::Json stored_turn(const std::string& id, const std::string& user, const std::string& answer,
                                  const std::vector<Edit>& edits = {}, bool completed = true) {
  platform::Json rows = platform::Json::array();
  if (!answer.empty()) {
    rows.push_back({{"id", id + ":a"}, {"type", "message"}, {"role", "assistant"}, {"content", answer}});
  }
  if (!edits.empty()) {
    platform::Json changes = platform::Json::array();
    for (const Edit& edit : edits) {
      platform::Json change = {{"path", edit.path}, {"old_content", edit.old_content}, {"new_content", edit.new_content}};
      // Empty old content marks a creation, so new content "abc" gives kind "create" and
      // content_bytes 3. Other edits carry neither key.
      if (edit.old_content.empty()) {
        change["kind"] = "create";
        change["content_bytes"] = edit.new_content.size();
      }
      changes.push_back(std::move(change));
    }
    rows.push_back({{"id", id + ":r"}, {"type", "tool_result"}, {"toolCallId", id + ":c"},
                    {"observation", {{"completed_changes", changes}}}});
  }
  platform::Json turn = {{"id", id}, {"userMessage", {{"content", user}}}, {"rawEvents", rows}};
  // An unfinished turn lacks the key altogether instead of holding null or an empty string.
  if (completed) turn["completedAt"] = "2026-12-17T10:00:00Z";
  return turn;
}

inline platform::Json thread_of(std::vector<platform::Json> turns) {
  return platform::Json{{"id", "thread-h"}, {"turns", platform::Json(std::move(turns))}};
}

}  // namespace history_fixture

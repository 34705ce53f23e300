/*
 * Derives a thread title from a user message and stores it unless the thread already has a title
 * of its own. user_content_from_message pulls the text out of the message's JSON,
 * title_from_user_content collapses and shortens it, and apply_title_if_unlocked writes it with
 * one conditional UPDATE.
 */
#include "workspace_brain/title_rule.hpp"

#include <cstddef>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/raw_event_selectors.hpp"

namespace workspace_brain {
namespace {

// 44 characters stay whole; 45 become 41 plus three dots, which is 44 again, so a title is always
// shorter than this limit.
constexpr std::size_t TITLE_LIMIT_CHARS = 45;
constexpr std::size_t TITLE_CUT_CHARS = 41;

// Sets `length` even when the answer is no, as the caller advances by it. Bytes that are not valid
// UTF-8 count as text and are copied unchanged.
bool is_white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto step = platform::text::utf8_step(text, pos);
  length = step.length;
  if (step.kind != platform::text::Utf8Step::Kind::valid) return false;
  return platform::text::is_blank(text.substr(pos, step.length));
}

}  // namespace

std::string user_content_from_message(const platform::Json* message) {
  if (message == nullptr) return {};
  if (message->is_string()) return message->get<std::string>();
  if (!message->is_object()) return {};
  const platform::Json* content = platform::find_member(*message, "content");
  if (content == nullptr) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string joined;
  // A flag and not a test for an empty `joined`: the parts "" and "b" give " b", so an empty part
  // still gets its separator.
  bool first = true;
  for (const auto& part : content_part_texts(*content)) {
    if (!first) joined += ' ';
    joined += part;
    first = false;
  }
  return joined;
}

std::string title_from_user_content(std::string_view text) {
  std::string collapsed;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    std::size_t length = 1;
    if (is_white_space_at(text, pos, length)) {
      // A space is only noted here and written before the next text, so blanks at either end
      // vanish: "  a \n b " becomes "a b".
      pending_space = !collapsed.empty();
    } else {
      if (pending_space) collapsed += ' ';
      pending_space = false;
      collapsed.append(text.substr(pos, length));
    }
    pos += length;
  }
  // Counts characters and not bytes, so the cut cannot split a multi-byte character.
  if (platform::text::count_chars(collapsed) < TITLE_LIMIT_CHARS) return collapsed;
  return std::string(platform::text::take_chars(collapsed, TITLE_CUT_CHARS)) + "...";
}

platform::Result<bool> apply_title_if_unlocked(platform::sqlite::StatementCache& statements,
                                               std::string_view thread_id, std::string_view title,
                                               const std::optional<std::string>& expected_old_title) {
  if (title.empty() || platform::text::is_blank(thread_id)) return false;
  // A missing or blank old title is bound as '', which the ?3 <> '' test rules out as a match;
  // then only placeholders can be overwritten.
  const std::string expected(expected_old_title ? platform::text::trim(*expected_old_title) : std::string_view{});
  auto updated = statements.execute(
      "UPDATE threads SET title = ?1 WHERE id = ?2 AND (title IS NULL OR TRIM(title) = '' "
      "OR title IN ('New Chat', 'New Thread', 'Side chat') OR (?3 <> '' AND title = ?3))",
      title, thread_id, expected);
  if (!updated) return platform::fail(error_string(updated.error()));
  // Reports on the latest completed write of the connection, so no other statement may come
  // between the UPDATE and this call.
  return statements.connection().changes() > 0;
}

platform::Result<bool> apply_title_if_unlocked(platform::sqlite::Connection& connection, std::string_view thread_id,
                                               std::string_view title,
                                               const std::optional<std::string>& expected_old_title) {
  // The cache lives for this one call, so the statement is compiled anew each time; repeated
  // callers gain from passing their own.
  platform::sqlite::StatementCache once(connection);
  return apply_title_if_unlocked(once, thread_id, title, expected_old_title);
}

}  // namespace workspace_brain

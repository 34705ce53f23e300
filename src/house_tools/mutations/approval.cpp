/*
 * Answers the questions asked before a mutation call runs: whether it needs consent, which paths
 * it names, what those files hold now and whether a path is refused. The answers come from the
 * call's arguments and the disk, and nothing is written. Paths are resolved with the same thread
 * scope as the write itself. The disk may change after an answer, so each describes only the
 * moment it was asked.
 */
#include "house_tools/mutations/approval.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "house_tools/mutations/apply.hpp"
#include "house_tools/mutations/texts.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "house_tools/wire/mutation_flight.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/resolution.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;

// Null for a missing key and for a value of another type alike. The pointer refers into `object`,
// so it is valid only while that value lives unchanged.
const std::string* string_member(const Json& object, std::string_view key) {
  const Json* found = platform::find_member(object, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* found = platform::find_member(object, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

// Repeats are found by exact text after trimming, so "/a.ts" and "a.ts" both stay. The order of
// first mention is kept.
void push_distinct(std::vector<std::string>& list, std::string_view text) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end()) return;
  list.emplace_back(trimmed);
}

}  // namespace

// Decides by name alone. A create is not covered here; `create_overwrites_existing_file` handles
// it, as that answer needs the disk.
bool existing_file_edit_needs_approval(std::string_view tool_name) {
  if (platform::text::trim(tool_name).empty()) return false;
  const std::string name = house_tool_name(tool_name);
  return name == MAKE_EDITS || name == INSERT_AT_ANCHOR;
}

std::vector<std::string> approval_paths(const Json& arguments) {
  std::vector<std::string> list;
  // Shared by all three sources, so a file named in "path" and again in "edits" is listed once, at
  // its first place.
  wire::PathSeen seen;
  if (const std::string* path = string_member(arguments, "path")) wire::push_path_str(list, seen, *path);
  if (const Json* edits = array_member(arguments, "edits")) {
    for (const auto& edit : *edits) {
      if (const std::string* path = string_member(edit, "path")) wire::push_path_str(list, seen, *path);
    }
  }
  if (const Json* files = array_member(arguments, "files")) {
    for (const auto& file : *files) {
      if (file.is_string()) {
        wire::push_path_str(list, seen, file.get_ref<const std::string&>());
      } else if (const std::string* path = string_member(file, "path")) {
        wire::push_path_str(list, seen, *path);
      }
    }
  }
  return list;
}

// A path that fails a test is skipped without an error, so the result can be shorter than `paths`;
// match entries by "path", not by position.
Json approval_current_texts(const MutationScope& scope, const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (const auto& path : paths) {
    auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                              scope.thread_id, std::nullopt, path, true);
    if (!resolved) continue;
    auto opened = platform::fs::open_file_inside(resolved->jail, resolved->resolved);
    // The size is tested before the read, so an oversized file is not loaded. The limit is
    // inclusive: 524288 bytes pass, 524289 do not.
    if (!opened || opened->size > APPROVAL_TEXT_LIMIT) continue;
    auto raw = platform::fs::read_to_end(opened->fd.get(), opened->size);
    if (!raw || raw->find('\0') != std::string::npos || !platform::text::is_valid_utf8(*raw)) continue;
    std::string text;
    text.reserve(raw->size());
    for (std::size_t i = 0; i < raw->size(); ++i) {
      // Drops a "\r" only right before "\n": "a\r\nb" becomes "a\nb", while a lone "\r" stays.
      if ((*raw)[i] == '\r' && i + 1 < raw->size() && (*raw)[i + 1] == '\n') continue;
      text += (*raw)[i];
    }
    out.push_back(Json{{"path", path}, {"text", std::move(text)}});
  }
  return out;
}

// Covers only paths the call names. An edit that omits its path gives no refusal here, and its
// file is chosen when the call is applied.
std::optional<std::string> refused_mutation_path(const MutationScope& scope, const wire::ExpandedToolCall& call) {
  for (const std::string& path : approval_paths(call.arguments)) {
    auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                              scope.thread_id, std::nullopt, path, true);
    if (!resolved) return std::move(resolved.error());
  }
  return std::nullopt;
}

bool create_overwrites_existing_file(const MutationScope& scope, const wire::ExpandedToolCall& call) {
  if (house_tool_name(call.name) != CREATE_NEW) return false;
  const std::string* path = string_member(call.arguments, "path");
  if (path == nullptr || platform::text::trim(*path).empty()) return false;
  // Trimmed as `apply_create` trims it, so the file tested is the one that would be written.
  auto resolved = workspace_files::paths::resolve_tool_path(
      *scope.services.lanes, *scope.services.brain, scope.thread_id, std::nullopt, platform::text::trim(*path), true);
  if (!resolved) return false;
  // With an error code, `exists` returns false on a failed lookup instead of throwing. It is true
  // for a directory as well.
  std::error_code error;
  return std::filesystem::exists(resolved->resolved, error);
}

// Narrower than `approval_paths`: "files" is not read, and paths are only trimmed and compared as
// text.
std::vector<std::string> mutation_arg_paths(const Json& arguments) {
  std::vector<std::string> list;
  if (const std::string* path = string_member(arguments, "path")) push_distinct(list, *path);
  if (const Json* edits = array_member(arguments, "edits")) {
    for (const auto& edit : *edits) {
      if (const std::string* path = string_member(edit, "path")) push_distinct(list, *path);
    }
  }
  return list;
}

}  // namespace house_tools::mutations

#pragma once

// Which mutation calls the user must approve, and which files to name in the
// request. An edit of an existing file always asks; a create asks too when
// its target already exists, since it would overwrite the file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/mutations/services.hpp"
#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"

namespace house_tools::mutations {

bool existing_file_edit_needs_approval(std::string_view tool_name);

// "path", then each "edits"[].path, then each "files" entry (a text or an
// object's "path"): trimmed, distinct, without "/" and editable-block ids.
std::vector<std::string> approval_paths(const platform::Json& arguments);

// The files an approval names, as they read now, so that the window can show
// the change against them (removed lines included): {"path", "text"} for
// each path that is a UTF-8 text file of at most APPROVAL_TEXT_LIMIT bytes,
// line breaks as "\n". Others are left out; the window then shows the
// call's own texts only.
inline constexpr std::size_t APPROVAL_TEXT_LIMIT = 512 * 1024;
platform::Json approval_current_texts(const MutationScope& scope, const std::vector<std::string>& paths);

// The first refusal of path resolution among the call's `approval_paths`
// (as a write resolves them), or none. Such a call is refused before the
// person is asked: approving an edit that cannot land asks for nothing.
std::optional<std::string> refused_mutation_path(const MutationScope& scope, const wire::ExpandedToolCall& call);

// files_create_new aimed at a file that is already there.
bool create_overwrites_existing_file(const MutationScope& scope, const wire::ExpandedToolCall& call);

// The trimmed "path" and each "edits"[].path, exact repeats dropped.
std::vector<std::string> mutation_arg_paths(const platform::Json& arguments);

}  // namespace house_tools::mutations

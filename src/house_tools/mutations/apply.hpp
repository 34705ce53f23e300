#pragma once

// Applies one files_create_new, files_make_edits or
// files_prepend_or_append_to_exact_match_text call: reads the arguments,
// chooses each change's file (taking an omitted path from the files seated in
// the conversation), matches the exact texts, writes each file once through
// the shared write path and builds the call's outcome. Never fails: every
// problem is an outcome.
//
// Writes are held to what the model saw: a file that is binary or not valid
// UTF-8 is never rewritten, a file that changed after it was read is left
// alone, and a file with "\r\n" line breaks keeps them.

#include <string>
#include <string_view>
#include <vector>

#include "house_tools/mutations/outcomes.hpp"
#include "house_tools/mutations/services.hpp"
#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"

namespace house_tools::mutations {

MutationApplyOut apply_mutation_call(const MutationScope& scope, const wire::ExpandedToolCall& call,
                                     const std::vector<std::string>& seated_paths);

std::string edit_needle(const platform::Json& edit);
std::string edit_replacement(const platform::Json& edit);

// The path keys of the seated paths, empty ones and repeats dropped, sorted.
std::vector<std::string> unique_seated_keys(const std::vector<std::string>& seated_paths);

// The workspace form of a path the model named ("/src/a.ts"); a path with a
// backslash is keyed by the file it resolves to, its name printed escaped.
// "" for a blank path.
std::string written_path_key(const MutationScope& scope, std::string_view path);

// The path key of `path` (`written_path_key`), else the one seated file,
// else the one seated file whose text holds `exact`; "" when none can be
// chosen.
std::string resolve_omitted_path(const MutationScope& scope, std::string_view path,
                                 const std::vector<std::string>& seated_paths, std::string_view exact);

// The house name of a call's tool name (the trimmed name when the catalogue
// does not know it).
std::string house_tool_name(std::string_view name);

}  // namespace house_tools::mutations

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

// The house name of a call's tool name (the trimmed name when the catalogue
// does not know it).
std::string house_tool_name(std::string_view name);

}  // namespace house_tools::mutations

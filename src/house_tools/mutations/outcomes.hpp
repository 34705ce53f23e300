#pragma once

// Every file mutation call ends in one result courier for the model and one
// tool event for the chat window: applied (with its completed changes, apply
// failures, post-write checks and host toolchains), failed before applying,
// or stopped by the user.

#include <string_view>
#include <vector>

#include "house_tools/mutations/services.hpp"
#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"

namespace house_tools::mutations {

// A completed change's diff of its file on disk, before against after (see
// `workspace_files::writes::hunked_diff`). It is for the window's card and the
// chat's history; the model's courier leaves it out.
inline constexpr std::string_view DISK_DIFF_KEY = "disk_diff";

struct MutationApplyOut {
  platform::Json courier = platform::Json::object();
  platform::Json event = platform::Json::object();
};

MutationApplyOut mutation_ok(const MutationScope& scope, const wire::ExpandedToolCall& call,
                             const std::vector<platform::Json>& completed, const std::vector<platform::Json>& failures);
MutationApplyOut mutation_error(const wire::ExpandedToolCall& call, std::string_view path, std::string_view message);
MutationApplyOut mutation_stopped(const wire::ExpandedToolCall& call, std::string_view message);

}  // namespace house_tools::mutations

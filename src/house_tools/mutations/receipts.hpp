#pragma once

// The compact forms that stand for mutation results once they have run: the
// turn's {kind, path} receipts, the notes of a mutation result's role-tool
// text (failure, check and toolchain notes), the
// confirmation facts of re-seated written files, and the narrowing of a
// mutation call's arguments to the paths whose bodies still hang. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::mutations {

using KeepPaths = std::vector<std::string>;

std::vector<platform::Json> derive_mutation_receipts(const std::vector<platform::Json>& couriers);
// Apply failure notes, then the check and toolchain notes.
std::string mutation_role_tool_notes(const platform::Json& result);

// In this header for its edge cases (backslashes, the root).
bool path_in_keep(std::string_view path, const KeepPaths& keep);
std::string filter_mutation_fire_keep_paths(std::string_view arguments, const KeepPaths& keep);

// Sets "confirmationWriteFacts" ({path, totalLines}) and "resultFileBlocks"
// on the execute output's mutation results for the written files that were
// seated again.
void attach_mutation_confirmation_facts(platform::Json& execute, const std::vector<std::string>& written_paths,
                                        const std::vector<platform::Json>& blocks);

}  // namespace house_tools::mutations

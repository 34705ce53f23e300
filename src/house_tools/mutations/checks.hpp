#pragma once

// The post-write syntax checks: every written .js/.mjs/.cjs file through
// `node --check`, .py through `python3 -m py_compile` in isolated mode, .json
// through the JSON reader; the checkers run in a scratch folder of their own
// and never import or run a file of the project. A failed check never undoes
// the write; it reaches the model as the "━━━ ARCHITECTURE CHECK ━━━" notes.

#include <string>
#include <string_view>
#include <vector>

#include "house_tools/mutations/services.hpp"
#include "house_tools/receipts/collapsed_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::mutations {

using receipts::ArchitectureFileCheck;

inline constexpr std::size_t CHECK_DETAIL_MAX_BYTES = 1200;

platform::Json to_value(const ArchitectureFileCheck& check);

// Sets the courier's "architectureFileChecks" when a written file was checked.
void attach_architecture_file_checks(const MutationScope& scope, platform::Json& result,
                                     const std::vector<platform::Json>& completed);

std::vector<ArchitectureFileCheck> architecture_file_checks_from_result(const platform::Json& result);
std::string format_architecture_file_check_notes(const std::vector<ArchitectureFileCheck>& checks);
// In this header for its edge cases (a long tail, line ends, a cut inside a character).
std::string truncate_detail(std::string_view text);

// The extension after the last dot of the file name, ASCII lower-cased; "" for
// none (a name whose only dot leads it has none).
std::string lower_extension(std::string_view path);

// The first regular file named `name` in the ':'-separated search path; ""
// when none (empty and relative entries skipped).
std::string find_on_search_path(std::string_view name, std::string_view search_path);

}  // namespace house_tools::mutations

#pragma once

// What the model sees of a CURRENT VERSIONS deposit: one FILE section per
// block, the seated CURRENT VERSIONS message, the same sections without the
// title for tool results, the rendered size of each file (for shedding
// files when the context is over its cap) and the per-file coverage (how far
// the seated lines reach, and whether the whole file is represented).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace tavrin::current_versions {

inline constexpr std::string_view CURRENT_VERSIONS_TITLE = "━━━ CURRENT VERSIONS ━━━";
inline constexpr std::string_view CURRENT_VERSIONS_LEAD =
    "Seated inspect / create / edit bodies. Use as filesystem truth.";

struct DepositPathSize {
  std::string path;
  // Unicode scalar values of the entry's rendered FILE sections.
  std::uint64_t chars = 0;
  std::int64_t retain_wakes = RETAIN_WAKES;
};

// In this header for its edge cases.
std::optional<std::string> render_file_block(const platform::Json& block);
std::optional<std::string> mint_current_versions_from_deposit(const platform::Json& deposit);
std::optional<std::string> mint_editable_blocks_from_blocks(const std::vector<platform::Json>& blocks);
std::vector<DepositPathSize> deposit_path_char_sizes(const platform::Json& deposit);
// Clean path to {"complete", "contiguous", "coveredEnd", "covered_end_line",
// "totalLines"}.
platform::Json path_coverage_from_deposit(const platform::Json& deposit);

// Takes in what a coding window reports about its own CURRENT VERSIONS:
// the blocks it seated, the paths it now shows (in order), or that it
// cleared them. The new message text (empty when it renders nothing), or
// none when there was nothing to absorb.
std::optional<std::string> absorb_window_cv_facts(std::optional<platform::Json>& slot,
                                                  const std::vector<platform::Json>& blocks,
                                                  const std::optional<std::vector<std::string>>& paths, bool cleared);

}  // namespace tavrin::current_versions

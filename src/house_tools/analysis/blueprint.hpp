#pragma once

// What the analysis service sends back: its plain-text reply with the link
// lines, and the blueprint archive that is flattened into the deposit
// folder. The archive comes from the network, so nothing in it may write
// outside the deposit: entries with "..", absolute names and links are
// refused, and the archive is capped in entries and bytes. A new blueprint
// is unpacked and completed beside the deposit and swapped in whole, so a
// refused archive leaves the previous deposit as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace house_tools::analysis {

struct AnalyzeResponse {
  std::string summary;
  std::optional<std::string> blueprint_zip_url;
  std::optional<std::string> human_html_view_url;
};

// The siblings of the deposit folder while a new blueprint is put in
// place: the one being filled, and the previous one on a file system that
// cannot swap two folders in one step.
inline constexpr std::string_view INCOMING_SUFFIX = ".incoming";
inline constexpr std::string_view OUTGOING_SUFFIX = ".outgoing";

struct BlueprintCaps {
  std::size_t max_entries = 10000;
  std::uint64_t max_entry_bytes = 16ull << 20;
  std::uint64_t max_total_bytes = 128ull << 20;
};

// In this header for its edge case of a blank first value.
std::optional<std::string> line_value_after_prefix(std::string_view text, std::string_view prefix);
AnalyzeResponse parse_analyze_response(std::string_view text);

// In this header for its tests of the archive's limits and refusals.
platform::Result<void> extract_blueprint_zip(const std::filesystem::path& archive_path,
                                             const std::filesystem::path& deposit, const BlueprintCaps& caps = {});
// Unpacks the archive into a fresh folder beside `deposit`, lets `complete`
// finish it there, then puts it in the deposit's place in one rename and
// only then removes the previous deposit. On any failure the previous
// deposit stays and the new folder is removed.
platform::Result<void> replace_deposit_with_blueprint(
    const std::filesystem::path& archive_path, const std::filesystem::path& deposit, const BlueprintCaps& caps,
    const std::function<platform::Result<void>(const std::filesystem::path& staged)>& complete);

// Regular files directly inside `folder`, sorted by byte order.
platform::Result<std::vector<std::string>> list_deposit_files(const std::filesystem::path& folder);
std::string strip_virelo_deposit_section(std::string_view text);

}  // namespace house_tools::analysis

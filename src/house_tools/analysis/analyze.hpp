#pragma once

// One run of the maker's workspace analysis: pack the workspace, upload it,
// read the reply, download the blueprint archive and flatten it into the
// deposit folder "_quorvex_blueprints" of the workspace. Every failure is a
// text that begins with "quorvex.analyze: ". The upload and its bearer token
// go only to the analysis service's https address; the blueprint is fetched
// only over https.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "house_tools/analysis/blueprint.hpp"
#include "house_tools/analysis/upload_zip.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace house_tools::analysis {

inline constexpr std::string_view ANALYZE_PATH = "/virelo/analyze";
inline constexpr std::string_view INDEX_PLACEHOLDER =
    "# File reports\n\n_(INDEX.md was not present in the blueprint zip.)_\n";

struct AnalyzeOptions {
  UploadOptions upload;
  BlueprintCaps blueprint;
  // The largest blueprint archive fetched.
  std::uint64_t max_download_bytes = 64ull << 20;
  // Redirects followed by the download, each to https only.
  int max_redirects = 5;
  std::chrono::milliseconds total_timeout{240'000};
};

struct AnalyzeOutcome {
  std::string overview;
  // "fileCount", "files", "folder", "indexPath", "kind", "leftOut",
  // "leftOutCount", "overviewContent", "overviewPath", "path", "receipt",
  // "status", "summary".
  platform::Json details;
  // The credential files kept back from the upload, in a sentence for the
  // person; empty when there were none.
  std::string left_out_note;
};

// `analyze_url`: blank or none for the service's own address under the
// current analysis base. The stop of `cancel` ends a network step at once.
platform::Result<AnalyzeOutcome> analyze_workspace(std::string_view access_token,
                                                   const std::optional<std::string>& analyze_url,
                                                   const std::filesystem::path& workspace_root,
                                                   const AnalyzeOptions& options,
                                                   const platform::runtime::CancellationToken* cancel = nullptr);

// The address the upload goes to, or the refusal text.
// In this header for its table of cases.
platform::Result<std::string> choose_analyze_endpoint(const std::optional<std::string>& analyze_url);

}  // namespace house_tools::analysis

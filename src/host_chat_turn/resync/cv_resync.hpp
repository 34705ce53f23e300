#pragma once

// Refreshes a chat's CURRENT VERSIONS deposit from the disk at the start of a
// turn, so that the model never gets a stale body presented as current:
// unchanged files keep their entries as they were, changed files get fresh
// blocks from one re-read, files that can no longer be read disappear. Paths
// are never added. Nothing is reported; a deposit the resync cannot work on
// is left exactly as it was.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/resync/workspace_tool_runner.hpp"
#include "platform/json.hpp"
#include "workspace_files/paths/services.hpp"

namespace host_chat_turn::resync {

inline constexpr std::string_view RESYNC_RUN_ID = "host:cv_resync";
inline constexpr std::string_view READ_FILES_TOOL = "workspace.read_files";

// Trimmed, backslashes as slashes, outer slashes removed, one leading slash;
// "" for a blank text. Inner slashes and dot segments stay as written.
// In this header for its table of cases and the tests' deposit double.
std::string clean_line(std::string_view path);
// Whether a recorded fingerprint may be compared with a file's live one: a
// bare "c_" code of letters and digits without a length may not.
// In this header for its table of cases.
bool is_workspace_source_content_fingerprint(std::string_view fingerprint);

// The fingerprint object of a file on disk, or none when it cannot be had.
using LiveFingerprint =
    std::function<std::optional<platform::Json>(const std::filesystem::path& root, std::string_view path)>;

std::optional<platform::Json> code_index_live_fingerprint(const std::filesystem::path& root, std::string_view path);

struct ResyncServices {
  const workspace_files::paths::LaneBindingLookup* lanes = nullptr;
  const current_versions::CurrentVersionsDeposits* deposits = nullptr;
  // Null: every re-read fails.
  const WorkspaceToolRunner* tools = nullptr;
  LiveFingerprint live_fingerprint = code_index_live_fingerprint;
};

void resync_host_cv_deposit(const ResyncServices& services, std::string_view thread_id,
                            std::optional<platform::Json>& deposit);

// The same with the chat lanes, deposit operations and tool runner the
// application holds; without lanes or deposit operations nothing changes.
void resync_host_cv_deposit(const app_shell::AppHandle& app, std::string_view thread_id,
                            std::optional<platform::Json>& deposit);

}  // namespace host_chat_turn::resync

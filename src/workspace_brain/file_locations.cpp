#include "workspace_brain/file_locations.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "platform/hashes.hpp"
#include "platform/text.hpp"
#include "workspace_brain/schema.hpp"

namespace workspace_brain {
namespace {

namespace fs = std::filesystem;

// Stand-ins until the application's path helpers land in lib_sections
// (`sanitize_workspace_name`, `workspace_identity_path`); to be joined then.
std::string sanitize_workspace_name(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  std::string out;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const auto step = platform::text::utf8_step(trimmed, pos);
    const char c = trimmed[pos];
    const bool keep = step.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    out += keep ? c : '-';
    pos += step.length;
  }
  const auto first = out.find_first_not_of("-._");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of("-._") - first + 1);
}

std::string workspace_identity_text(const fs::path& workspace) {
  std::error_code error;
  const fs::path canonical = fs::canonical(workspace, error);
  return platform::fs::path_to_text_lossy(error ? workspace : canonical);
}

std::string key_name(const fs::path& workspace) {
  fs::path last = workspace.filename();
  if (last.empty() && workspace.has_relative_path()) last = workspace.parent_path().filename();
  if (last.empty() || last == "..") return "workspace";
  const std::string name = sanitize_workspace_name(platform::text::decode_utf8_lossy(last.string()));
  return name.empty() ? "workspace" : name;
}

platform::Result<void> create_all(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return platform::fail(error.message());
  return {};
}

platform::Result<fs::path> cache_dir_with_legacy_move(const fs::path& workspace) {
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  const fs::path brain = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME;
  const fs::path current = brain / workspace_cache_key(workspace);
  const fs::path legacy = brain / legacy_workspace_cache_key(workspace);
  std::error_code error;
  const bool current_missing = !fs::exists(fs::status(current, error));
  std::error_code legacy_error;
  const bool legacy_present = fs::exists(fs::status(legacy, legacy_error));
  if (current_missing && legacy_present) {
    if (auto made = create_all(brain); !made) return platform::fail(made.error());
    fs::rename(legacy, current, error);
    // Another caller may have moved it first; its folder is as good as ours.
    if (error && !fs::exists(fs::status(current, legacy_error))) return platform::fail(error.message());
  }
  if (auto made = create_all(current); !made) return platform::fail(made.error());
  return current;
}

}  // namespace

std::string workspace_cache_key(const fs::path& workspace) {
  return key_name(workspace) + "-" + platform::hashes::hex16(platform::hashes::fnv1a_64(workspace_identity_text(workspace)));
}

std::string legacy_workspace_cache_key(const fs::path& workspace) {
  std::string bytes = workspace_identity_text(workspace);
  bytes += '\xFF';
  return key_name(workspace) + "-" + platform::hashes::hex16(platform::hashes::siphash13(0, 0, bytes));
}

platform::Result<fs::path> workspace_block_cache_dir_for_root(const fs::path& workspace) {
  return cache_dir_with_legacy_move(workspace);
}

platform::Result<fs::path> workspace_brain_cache_dir(const std::optional<fs::path>& workspace) {
  if (!workspace) return platform::fail(std::string(NO_WORKSPACE_TEXT));
  return cache_dir_with_legacy_move(*workspace);
}

platform::Result<fs::path> workspace_brain_cache_dir_without_create(const std::optional<fs::path>& workspace) {
  if (!workspace) return platform::fail(std::string(NO_WORKSPACE_TEXT));
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  return *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / workspace_cache_key(*workspace);
}

platform::Result<fs::path> workspace_brain_data_dir_for_root(const fs::path& workspace) {
  auto root = platform::fs::data_root();
  if (!root) return platform::fail(root.error());
  const fs::path folder = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / workspace_cache_key(workspace);
  if (auto made = create_all(folder); !made) return platform::fail(made.error());
  return folder;
}

platform::Result<fs::path> workspace_brain_sqlite_path_for_root(const fs::path& workspace) {
  auto folder = workspace_block_cache_dir_for_root(workspace);
  if (!folder) return folder;
  return *folder / HISTORY_FILE_NAME;
}

platform::Result<fs::path> workspace_brain_sqlite_path_for_unbound() {
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  const fs::path folder = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / UNBOUND_FOLDER_NAME;
  if (auto made = create_all(folder); !made) return platform::fail(made.error());
  return folder / HISTORY_FILE_NAME;
}

platform::Result<fs::path> workspace_brain_sqlite_path_for_thread_root(const std::optional<std::string>& folder) {
  if (folder) {
    const std::string_view trimmed = platform::text::trim(*folder);
    if (!trimmed.empty()) return workspace_brain_sqlite_path_for_root(fs::path(std::string(trimmed)));
  }
  return workspace_brain_sqlite_path_for_unbound();
}

platform::Result<fs::path> workspace_brain_path_for_chat(const ChatFolderLookup& chats, std::string_view chat_id) {
  const std::string_view trimmed = platform::text::trim(chat_id);
  if (trimmed.empty()) return platform::fail(std::string(CHAT_ID_REQUIRED_TEXT));
  return workspace_brain_sqlite_path_for_thread_root(chats.main_folder(trimmed));
}

platform::Result<fs::path> workspace_brain_path_for_window(const WindowRootLookup& windows,
                                                           std::string_view window_label) {
  auto root = windows.workspace_root(window_label);
  if (!root) return platform::fail(root.error());
  auto folder = workspace_brain_cache_dir(*root);
  if (!folder) return folder;
  return *folder / HISTORY_FILE_NAME;
}

}  // namespace workspace_brain

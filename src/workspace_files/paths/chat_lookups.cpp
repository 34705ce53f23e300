/*
 * Answers which folder a request may use, starting from a chat id, a folder named outright or a
 * window label. Ids and folder names pass through non_blank first, so blank text counts as absent.
 * The chat and canvas lookups say why they fail, while the window lookups return nothing and leave
 * the choice to the caller.
 */
#include "workspace_files/paths/chat_lookups.hpp"

#include <system_error>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/texts.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::paths {
namespace {

// An error while looking, such as a missing path, gives false instead of throwing.
bool is_folder_on_disk(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The result is a view into the caller's text, which must outlive it.
std::optional<std::string_view> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = platform::text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

platform::Result<ChatBinding> lane_bindings(const LaneBindingLookup& lanes,
                                                                  std::optional<std::string_view> thread_id) {
  const auto id = non_blank(thread_id);
  // A blank id is refused before the lanes are asked, so it gets its own message and not the one
  // for an unbound chat.
  if (!id) return platform::fail(std::string(TOOL_IO_NEEDS_THREAD_TEXT));
  auto binding = lanes.binding(*id);
  if (!binding) return platform::fail(fill_placeholders(CHAT_HAS_NO_BIND_TEXT, {platform::text::quote_prefix(*id)}));
  return std::move(*binding);
}

platform::Result<std::filesystem::path> lane_main_folder(const LaneBindingLookup& lanes,
                                                         std::optional<std::string_view> thread_id) {
  auto binding = lane_bindings(lanes, thread_id);
  // The binding's own refusal is passed on unchanged; only a bound folder that is no longer a
  // directory is reported here.
  if (!binding) return platform::fail(binding.error());
  const std::filesystem::path folder(binding->main.folder);
  if (!is_folder_on_disk(folder)) {
    return platform::fail(fill_placeholders(CHAT_BIND_NOT_DIRECTORY_TEXT, {platform::text::quote_prefix(binding->chat_id),
                                                                           platform::text::quote_prefix(binding->main.folder)}));
  }
  return folder;
}

platform::Result<std::filesystem::path> canvas_folder(std::optional<std::string_view> folder,
                                                      const OpenFolderList* remote_caller) {
  const auto named = non_blank(folder);
  if (!named) return platform::fail(std::string(CANVAS_NEEDS_FOLDER_TEXT));
  const std::filesystem::path path(*named);
  if (!is_folder_on_disk(path)) return platform::fail(fill_placeholders(CANVAS_NOT_DIRECTORY_TEXT, {platform::text::quote_prefix(*named)}));
  // A null list means a local caller, for whom any existing directory will do. The check comes
  // last, so a remote caller naming a folder that does not exist is told that first.
  if (remote_caller != nullptr && !is_open_folder(*remote_caller, path)) {
    return platform::fail(fill_placeholders(FOLDER_NOT_OPEN_TEXT, {platform::text::quote_prefix(*named)}));
  }
  return path;
}

// Each folder whose text differs may be resolved on disk, so the cost grows with the number of
// open folders.
bool is_open_folder(const OpenFolderList& open, const std::filesystem::path& folder) {
  for (const auto& candidate : open.open_folders()) {
    if (folders_equivalent(folder, candidate)) return true;
  }
  return false;
}

std::optional<std::string> thread_id_from_value(const platform::Json& value) {
  const auto id = platform::get_string(value, "id");
  const auto trimmed = non_blank(id);
  if (!trimmed) return std::nullopt;
  // Copied because the trimmed view points into the local `id`.
  return std::string(*trimmed);
}

// A window without a desk chat, a desk chat without a binding and a blank main folder all give
// nothing.
std::optional<std::string> desk_folder_for_window(const LaneBindingLookup& lanes, std::string_view window_label) {
  const auto desk = lanes.desk_chat_id(window_label);
  if (!desk) return std::nullopt;
  const auto binding = lanes.binding(*desk);
  if (!binding) return std::nullopt;
  const auto folder = non_blank(binding->main.folder);
  if (!folder) return std::nullopt;
  return std::string(*folder);
}

std::optional<std::string> project_folder_for_window(const LaneBindingLookup& lanes, const WindowRootLookup& windows,
                                                     std::string_view window_label) {
  // The desk folder wins even when the window has a root of its own; it is not checked on disk
  // here.
  if (auto desk = desk_folder_for_window(lanes, window_label)) return desk;
  const auto root = windows.workspace_root(window_label);
  if (!root || root->empty()) return std::nullopt;
  return platform::fs::path_to_text_lossy(*root);
}

}  // namespace workspace_files::paths

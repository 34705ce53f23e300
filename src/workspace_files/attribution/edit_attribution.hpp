#pragma once

// Who last edited each file of a workspace, in memory only. The program's own
// writes record who asked for them and open a short window in which the
// watcher recognises their disk notifications as echoes: not announced, not
// counted as the user's. Every other change the watcher sees is the user's.
//
// Paths may be absolute, relative to the root, or in workspace form.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.hpp"
#include "platform/runtime/guarded.hpp"

namespace workspace_files::attribution {

enum class EditWho { Agent, User };

// A write's own notifications arrive well within this; an entry is live while
// its age in whole seconds is below it.
inline constexpr std::chrono::seconds SUPPRESS_WINDOW{2};

struct RootAttribution {
  std::map<std::string, EditWho> who_by_path;
  std::map<std::string, std::chrono::steady_clock::time_point> suppressed_at;
};

std::optional<EditWho> edit_who_from_source(std::string_view source);

// The root's identity path (canonical when possible) as lossy text, "\" as
// "/", trailing "/" removed.
std::string root_key(const std::filesystem::path& root);
// "/" + the path below the root; "/" for the root itself and the empty path.
std::string path_key(const std::filesystem::path& root, std::string_view path);

// The record of every root. Operations on a poisoned registry do nothing:
// writers record nothing, who_for_path says User, is_host_write_echo says no.
class EditAttributionRegistry {
 public:
  explicit EditAttributionRegistry(const platform::time::Clock& clock = platform::time::system_clock())
      : clock_(clock) {}

  void record_edit(const std::filesystem::path& root, std::string_view path, EditWho who);
  EditWho who_for_path(const std::filesystem::path& root, std::string_view path);
  // who_for_path of each path, in order, resolving the root once.
  std::vector<EditWho> who_for_paths(const std::filesystem::path& root, const std::vector<std::string>& paths);
  bool is_host_write_echo(const std::filesystem::path& root, std::string_view path);
  void note_external_edit(const std::filesystem::path& root, std::string_view path);
  void note_external_rename(const std::filesystem::path& root, std::string_view old_path,
                            std::string_view new_path);
  void clear_root(const std::filesystem::path& root);

 private:
  const platform::time::Clock& clock_;
  platform::runtime::Guarded<std::map<std::string, RootAttribution>> roots_;
};

// The process-wide registry, on the real clock.
EditAttributionRegistry& registry();

inline void record_edit(const std::filesystem::path& root, std::string_view path, EditWho who) {
  registry().record_edit(root, path, who);
}
inline EditWho who_for_path(const std::filesystem::path& root, std::string_view path) {
  return registry().who_for_path(root, path);
}
inline std::vector<EditWho> who_for_paths(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  return registry().who_for_paths(root, paths);
}
inline bool is_host_write_echo(const std::filesystem::path& root, std::string_view path) {
  return registry().is_host_write_echo(root, path);
}
inline void note_external_edit(const std::filesystem::path& root, std::string_view path) {
  registry().note_external_edit(root, path);
}
inline void note_external_rename(const std::filesystem::path& root, std::string_view old_path,
                                 std::string_view new_path) {
  registry().note_external_rename(root, old_path, new_path);
}
inline void clear_root(const std::filesystem::path& root) { registry().clear_root(root); }

}  // namespace workspace_files::attribution

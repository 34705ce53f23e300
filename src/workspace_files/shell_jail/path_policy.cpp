#include "workspace_files/shell_jail/path_policy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <variant>

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "workspace_files/shell_jail/shell_landings.hpp"
#include "workspace_files/shell_jail/shell_path_tokens.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::shell_jail {
namespace {

constexpr std::string_view ESCAPE_REASON = "Shell path escapes the bound folders: `{}`";

// Scratch space every command may use.
constexpr std::array<std::string_view, 4> SCRATCH_PREFIXES = {
    "/tmp/", "/var/folders/", "/private/tmp/", "/private/var/folders/"};

// The scratch folder itself, as a shell names it.
constexpr std::string_view SCRATCH_FOLDER = "/tmp";

// The chat id of the binding made on the spot for a single root.
constexpr std::string_view SINGLE_ROOT_CHAT_ID = "tunnel";

bool is_scratch(std::string_view path) {
  return std::any_of(SCRATCH_PREFIXES.begin(), SCRATCH_PREFIXES.end(),
                     [&](std::string_view prefix) { return path.starts_with(prefix); });
}

// The folder "~" and $HOME stand for. Without one the shell's guess is not
// ours to make: the root folder, which no binding holds, so such a path is
// refused rather than let through.
std::string home_folder() {
  const char* value = std::getenv("HOME");
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string("/");
}

// The bound folder a placed path lies in, the deepest one, by its text.
const paths::BoundFolder* folder_holding(const paths::ChatBinding& binding, const std::string& landing) {
  const paths::BoundFolder* best = nullptr;
  std::size_t best_depth = 0;
  auto consider = [&](const paths::BoundFolder& folder) {
    const auto root = paths::normalize_lexical_path(std::filesystem::path(paths::forward_slashes(folder.folder)));
    if (folder.folder.empty() || !paths::is_same_or_below(std::filesystem::path(landing), root)) return;
    const std::size_t depth = paths::path_components(root.native()).names.size();
    if (best != nullptr && depth <= best_depth) return;
    best = &folder;
    best_depth = depth;
  };
  consider(binding.main);
  for (const auto& folder : binding.attached) consider(folder);
  return best;
}

ShellJailVerdict deny(std::string_view token) {
  return ShellJailVerdict{ShellJailVerdict::Kind::deny, paths::fill_placeholders(ESCAPE_REASON, {token}), {}};
}

// The folder a peeled `cd` lands in, canonical, when the deepest bound
// folder holding it is read-only: the command would run there whatever its
// text says, a linked folder included.
std::optional<std::string> read_only_landing(const paths::ChatBinding& binding, const std::string& directory) {
  auto landing = platform::fs::canonicalize_existing_prefix(std::filesystem::path(directory));
  if (!landing) return std::nullopt;
  std::size_t deepest = 0;
  bool found = false;
  bool writable = true;
  auto consider = [&](const paths::BoundFolder& folder) {
    auto canonical = platform::fs::canonicalize_existing_prefix(std::filesystem::path(folder.folder));
    if (!canonical || !paths::is_same_or_below(*landing, *canonical)) return;
    const std::size_t depth = paths::path_components(canonical->native()).names.size();
    if (found && depth < deepest) return;
    writable = (found && depth == deepest) ? writable && folder.is_writable : folder.is_writable;
    found = true;
    deepest = depth;
  };
  consider(binding.main);
  for (const auto& folder : binding.attached) consider(folder);
  if (!found || writable) return std::nullopt;
  return platform::fs::path_to_text_lossy(*landing);
}

}  // namespace

platform::OrderedJson ShellJailVerdict::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  switch (kind) {
    case Kind::allow:
      out["kind"] = "allow";
      break;
    case Kind::deny:
      out["kind"] = "deny";
      out["reason"] = reason;
      break;
    case Kind::surface:
      out["kind"] = "surface";
      out["paths"] = paths;
      break;
  }
  return out;
}

ShellJailVerdict shell_jail_verdict(const paths::BrainDataFolders& brain, std::string_view command,
                                    const paths::ChatBinding& binding) {
  return shell_jail_verdict(brain, command, binding, binding.main.folder);
}

ShellJailVerdict shell_jail_verdict(const paths::BrainDataFolders& brain, std::string_view command,
                                    const paths::ChatBinding& binding, std::string_view working_folder) {
  const auto peeled = leading_cd::peel_existing_workspace_cd(brain, command, working_folder, binding.main.folder);
  if (std::holds_alternative<leading_cd::Refused>(peeled)) return {};
  const std::string examined =
      std::holds_alternative<leading_cd::Peeled>(peeled) ? std::get<leading_cd::Peeled>(peeled).command
                                                           : std::string(command);
  if (platform::text::is_blank(examined)) return {};

  std::vector<std::string> surfaced;
  std::string runs_in(working_folder);
  if (const auto* done = std::get_if<leading_cd::Peeled>(&peeled)) {
    if (auto landing = read_only_landing(binding, done->working_directory)) surfaced.push_back(std::move(*landing));
    runs_in = done->working_directory;
  }
  // An absolute path as written: false when it escapes.
  const auto judge_written = [&](const std::string& token) {
    const std::string normalized = paths::forward_slashes(
        platform::fs::path_to_text_lossy(paths::normalize_lexical_path(std::filesystem::path(token))));
    if (!paths::is_filesystem_absolute_path(normalized) || is_scratch(normalized)) return true;
    const paths::BoundFolder* folder = binding.matched_folder(normalized);
    if (folder == nullptr) return false;
    if (!folder->is_writable && std::find(surfaced.begin(), surfaced.end(), normalized) == surfaced.end()) {
      surfaced.push_back(normalized);
    }
    return true;
  };
  for (const std::string& token : shell_path_tokens(examined)) {
    if (!judge_written(token)) return deny(token);
  }
  // Relative, home and `cd` paths are judged where the shell would take them.
  for (const ShellLanding& placed : shell_landings(examined, runs_in, home_folder())) {
    // Where the shell would go cannot be told: it may be anywhere.
    if (placed.kind == ShellLanding::Kind::unknown) return deny(placed.token);
    if (placed.kind == ShellLanding::Kind::written) {
      if (!judge_written(placed.landing)) return deny(placed.token);
      continue;
    }
    if (is_scratch(placed.landing) || placed.landing == SCRATCH_FOLDER) continue;
    const paths::BoundFolder* folder = folder_holding(binding, placed.landing);
    if (folder == nullptr) return deny(placed.token);
    if (!folder->is_writable && std::find(surfaced.begin(), surfaced.end(), placed.landing) == surfaced.end()) {
      surfaced.push_back(placed.landing);
    }
  }
  if (surfaced.empty()) return {};
  return ShellJailVerdict{ShellJailVerdict::Kind::surface, {}, std::move(surfaced)};
}

ShellJailVerdict shell_jail_verdict_for_root(const paths::BrainDataFolders& brain, std::string_view command,
                                             const std::filesystem::path& root) {
  paths::ChatBinding binding;
  binding.chat_id = std::string(SINGLE_ROOT_CHAT_ID);
  binding.main = {platform::fs::path_to_text_lossy(root), true};
  return shell_jail_verdict(brain, command, binding);
}

}  // namespace workspace_files::shell_jail

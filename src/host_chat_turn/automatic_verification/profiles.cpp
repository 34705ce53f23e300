#include "host_chat_turn/automatic_verification/profiles.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "house_tools/terminal/tips.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::automatic_verification {

namespace fs = std::filesystem;
using platform::Json;

namespace {

struct Manifest {
  std::string_view name;
  int rank;
};

// In probe order.
constexpr std::array<Manifest, 5> MANIFESTS{{{"package.json", 4},
                                             {"Cargo.toml", 3},
                                             {"go.mod", 2},
                                             {"pyproject.toml", 1},
                                             {"requirements.txt", 1}}};

int manifest_rank(std::string_view name) {
  for (const auto& manifest : MANIFESTS) {
    if (manifest.name == name) return manifest.rank;
  }
  return 0;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

fs::path folder_path(const fs::path& root, std::string_view folder) {
  return folder.empty() ? root : root / std::string(folder);
}

std::string replace_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool has_parent_component(std::string_view folder) {
  std::size_t start = 0;
  while (start <= folder.size()) {
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    if (folder.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<Json> read_package_json(const fs::path& dir) {
  auto text = platform::fs::read_file(dir / "package.json");
  if (!text) return std::nullopt;
  auto parsed = platform::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool script_counts(const Json& package, std::string_view name) {
  if (!package.is_object()) return false;
  auto scripts = package.find("scripts");
  if (scripts == package.end() || !scripts->is_object()) return false;
  auto script = scripts->find(std::string(name));
  return script != scripts->end() && script->is_string() && !platform::text::is_blank(script->get<std::string>());
}

bool any_file(const fs::path& dir, std::string_view stem) {
  for (std::string_view ext : {".js", ".ts", ".mjs", ".cjs"}) {
    if (is_file(dir / (std::string(stem) + std::string(ext)))) return true;
  }
  return false;
}

// From each changed path's folder up to the root, each folder probed once
// for the first of package.json, Cargo.toml, go.mod, pyproject.toml,
// requirements.txt. A folder with a ".." component is never probed: a
// check must not run outside the workspace.
std::vector<ManifestCandidate> probe_manifest_dirs(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> starts;
  for (const auto& path : paths) starts.push_back(parent_dir(path));
  if (paths.empty()) starts.emplace_back();
  std::vector<ManifestCandidate> out;
  std::set<std::string> visited;
  for (const auto& start : starts) {
    std::string folder = start;
    // Each step drops the folder's last part, so the walk ends at the root.
    while (true) {
      if (visited.insert(folder).second && !has_parent_component(folder)) {
        const fs::path dir = folder_path(root, folder);
        for (const auto& manifest : MANIFESTS) {
          if (is_file(dir / std::string(manifest.name))) {
            out.push_back({folder, std::string(manifest.name)});
            break;
          }
        }
      }
      if (folder.empty()) break;
      folder = parent_dir(folder);
    }
  }
  return out;
}

// The candidates holding a changed path, optionally only package.json ones,
// deepest first (then by manifest rank when asked), discovery order kept.
std::optional<ManifestCandidate> deepest_candidate(const fs::path& root, const std::vector<std::string>& paths,
                                                   bool package_json_only, bool rank_ties) {
  if (paths.empty()) return std::nullopt;
  std::vector<ManifestCandidate> kept;
  for (auto& candidate : probe_manifest_dirs(root, paths)) {
    if (package_json_only && candidate.manifest != "package.json") continue;
    const bool holds = std::any_of(paths.begin(), paths.end(),
                                   [&](const std::string& path) { return path_under_dir(path, candidate.folder); });
    if (holds) kept.push_back(std::move(candidate));
  }
  if (kept.empty()) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(), [&](const ManifestCandidate& a, const ManifestCandidate& b) {
    const std::size_t da = depth(a.folder);
    const std::size_t db = depth(b.folder);
    if (da != db) return da > db;
    return rank_ties && manifest_rank(a.manifest) > manifest_rank(b.manifest);
  });
  return kept.front();
}

std::string exec_form(std::string_view pm, std::string_view npx_tail) {
  if (pm == "npm") return "npx " + std::string(npx_tail);
  return std::string(pm) + " exec " + std::string(npx_tail);
}

// Trimmed, "\" to "/", leading "/" removed.
std::string workspace_rel(std::string_view path) {
  std::string text = replace_backslashes(std::string(platform::text::trim(path)));
  const std::size_t first = text.find_first_not_of('/');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::string parent_dir(std::string_view path) {
  const std::string rel = workspace_rel(path);
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::size_t depth(std::string_view folder) {
  const std::string rel = workspace_rel(folder);
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

bool path_under_dir(std::string_view path, std::string_view folder) {
  const std::string p = workspace_rel(path);
  const std::string f = workspace_rel(folder);
  if (f.empty() || p == f) return true;
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

std::vector<std::string> mutation_paths(const std::vector<Json>& receipts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Json& receipt : receipts) {
    if (!receipt.is_object()) continue;
    auto path = receipt.find("path");
    if (path == receipt.end() || !path->is_string()) continue;
    const std::string text = replace_backslashes(std::string(platform::text::trim(path->get_ref<const std::string&>())));
    if (text.empty()) continue;
    if (!seen.insert(platform::text::ascii_lower(text)).second) continue;
    out.push_back(text);
  }
  return out;
}

namespace {

// "pnpm", "yarn", "bun" or "npm", from the lock file in the folder itself.
std::string package_manager_for_dir(const fs::path& root, std::string_view folder) {
  const fs::path dir = folder_path(root, folder);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> LOCKS{
      {{"pnpm-lock.yaml", "pnpm"}, {"yarn.lock", "yarn"}, {"bun.lockb", "bun"}, {"bun.lock", "bun"}}};
  for (const auto& [file, pm] : LOCKS) {
    if (is_file(dir / std::string(file))) return std::string(pm);
  }
  return "npm";
}

bool has_vite_config(const fs::path& dir) { return any_file(dir, "vite.config"); }

bool has_next_config(const fs::path& dir) { return any_file(dir, "next.config"); }

// "{pm} run {script}".
std::string run_script(std::string_view pm, std::string_view script) {
  return std::string(pm) + " run " + std::string(script);
}

}  // namespace

std::optional<BuildProfile> resolve_build_profile(const fs::path& root, const std::vector<std::string>& paths) {
  const auto candidate = deepest_candidate(root, paths, false, true);
  if (!candidate) return std::nullopt;
  BuildProfile profile;
  profile.dir = folder_path(root, candidate->folder);
  profile.cwd = candidate->folder.empty() ? "." : candidate->folder;
  const std::string& manifest = candidate->manifest;
  if (manifest == "Cargo.toml") {
    profile.ecosystem = "rust";
    profile.command = profile.label = "cargo check";
    return profile;
  }
  if (manifest == "go.mod") {
    profile.ecosystem = "go";
    profile.command = "go build ./...";
    profile.label = "go build";
    return profile;
  }
  if (manifest == "pyproject.toml" || manifest == "requirements.txt") {
    profile.ecosystem = "python";
    profile.command = "python3 -m compileall -q .";
    profile.label = "python compileall";
    return profile;
  }
  const auto package = read_package_json(profile.dir);
  if (!package) return std::nullopt;
  const bool build_script = script_counts(*package, "build");
  const bool vite = has_vite_config(profile.dir);
  const bool next = has_next_config(profile.dir);
  if (!vite && !next && !build_script) return std::nullopt;
  if (!is_dir(profile.dir / "node_modules")) return std::nullopt;
  const std::string pm = package_manager_for_dir(root, candidate->folder);
  profile.ecosystem = vite ? "vite" : next ? "next" : "node";
  if (build_script) {
    profile.command = run_script(pm, "build");
    profile.label = pm + " run build";
  } else {
    const std::string tool = vite ? "vite" : "next";
    profile.command = exec_form(pm, tool + " build");
    profile.label = tool + " build";
  }
  return profile;
}

std::optional<BuildProfile> resolve_render_profile(const fs::path& root, const std::vector<std::string>& paths) {
  const auto candidate = deepest_candidate(root, paths, true, false);
  if (!candidate) return std::nullopt;
  BuildProfile profile;
  profile.dir = folder_path(root, candidate->folder);
  profile.cwd = candidate->folder.empty() ? "." : candidate->folder;
  if (!is_dir(profile.dir / "node_modules")) return std::nullopt;
  const bool vite = has_vite_config(profile.dir);
  if (!vite && !has_next_config(profile.dir)) return std::nullopt;
  const auto package = read_package_json(profile.dir);
  if (!package) return std::nullopt;
  const std::string pm = package_manager_for_dir(root, candidate->folder);
  if (script_counts(*package, "preview")) {
    profile.command = run_script(pm, "preview");
  } else if (script_counts(*package, "dev")) {
    profile.command = run_script(pm, "dev");
  } else {
    profile.command = exec_form(pm, vite ? "vite preview" : "next start");
  }
  profile.ecosystem = vite ? "vite" : "next";
  profile.label = vite ? "vite preview" : "next start";
  return profile;
}

std::string ready_url_from_results(const std::vector<Json>& results) {
  for (const Json& result : results) {
    if (!result.is_object()) continue;
    auto status = result.find("terminalStatus");
    if (status == result.end()) status = result.find("status");
    if (status == result.end() || !status->is_string()) continue;
    const std::string state = platform::text::ascii_lower(platform::text::trim(status->get_ref<const std::string&>()));
    if (state != "running" && state != "ready_background") continue;
    std::string url = house_tools::terminal::first_detected_url(result);
    if (!url.empty()) return url;
  }
  return "";
}

}  // namespace host_chat_turn::automatic_verification

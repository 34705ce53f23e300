/*
 * Supplies a job with its skills in two forms: one joined text for design, and a list of file
 * paths for the rest. Both routes check the project folder, make sure the bundled folder exists,
 * refresh their bundled file there and then look for one well-known file in the project root. The
 * bundled file comes first in either result. No state is kept between calls; everything is read
 * again from disk.
 */
#include "tavrin_host/skills/skills.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "code_index/tools/run_tool.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace tavrin_host::skills {

namespace stdfs = std::filesystem;

namespace {

// Both root names must stay in lower case, because they are compared with names already lowered; a
// capital here would never match.
constexpr std::string_view DESIGN_ROOT_FILE = "design.md";
constexpr std::string_view AGENTS_ROOT_FILE = "agents.md";
// Requested skills by these names are design skills: the preparation stage
// builds its own design text, so the job's list leaves them out.
constexpr std::string_view DESIGN_SKILL_NAMES[] = {"design.md", "virelo-design.md", "designer-skill.md",
                                                   "designer-skill-thin.md", "designer-skill-stance.md"};

// The error_code overload makes an unreadable or absent path count as "not a directory" instead of
// throwing. A relative folder is taken from the process's working directory.
platform::Result<stdfs::path> project_dir(std::string_view folder_text) {
  const std::string folder(platform::text::trim(folder_text));
  std::error_code error;
  if (folder.empty() || !stdfs::is_directory(folder, error)) {
    return platform::fail("Tavrin project_folder is not a directory: " + folder);
  }
  return stdfs::path(folder);
}

// The first regular file (a link to one counts) directly in `folder` whose
// trimmed, ASCII-lowered name is `wanted`, unless the policy hides it.
platform::Result<std::optional<stdfs::path>> find_root_file(const stdfs::path& folder, std::string_view wanted,
                                                            std::string_view list_error_prefix) {
  // The policy is asked about the wanted name before the folder is listed. A hidden file gives an
  // empty optional, the same answer as an absent one, and not an error.
  const auto policy = workspace_files::policy::load_for_root(code_index::tools::brain_data_folders(), folder);
  if (workspace_files::policy::is_hidden_root_file(wanted, policy)) return std::optional<stdfs::path>{};
  std::error_code error;
  stdfs::directory_iterator entries(folder, error);
  if (error) return platform::fail(std::string(list_error_prefix) + error.message());
  for (const stdfs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return platform::fail("Tavrin could not read project folder entry: " + error.message());
    // A separate error code keeps an entry whose type cannot be read, such as a dangling link,
    // from being taken for a failed listing; it is merely skipped.
    std::error_code type_error;
    if (!stdfs::is_regular_file(entries->path(), type_error)) continue;
    const std::string name = platform::text::decode_utf8_lossy(entries->path().filename().native());
    // Directory order is unspecified, so if a folder holds both "Design.md" and "DESIGN.md",
    // whichever is listed first wins.
    if (platform::text::ascii_lower(platform::text::trim(name)) == wanted) return std::optional{entries->path()};
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished. This check tells the two apart.
  if (error) return platform::fail("Tavrin could not read project folder entry: " + error.message());
  return std::optional<stdfs::path>{};
}

// The label is put into the joined text, so a file name that is not valid UTF-8 is replaced by a
// fixed one to keep that text valid.
std::string skill_label(const stdfs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !platform::text::is_valid_utf8(name)) return "design-skill";
  return name;
}

// Only the last path component counts, in any ASCII case: "docs/Design.md" is a design skill,
// "design.md/notes.md" is not.
bool is_design_skill_name(std::string_view entry) {
  const std::string name = stdfs::path(std::string(entry)).filename().native();
  if (!platform::text::is_valid_utf8(name)) return false;
  const std::string lowered = platform::text::ascii_lower(name);
  return std::find(std::begin(DESIGN_SKILL_NAMES), std::end(DESIGN_SKILL_NAMES), lowered) !=
         std::end(DESIGN_SKILL_NAMES);
}

// Two spellings of one file count once: compared by canonical path (a
// relative entry taken from the project folder), backslashes as "/".
std::string skill_key(const stdfs::path& project, const std::string& entry) {
  stdfs::path path(entry);
  if (path.is_relative()) path = project / path;
  std::error_code error;
  // canonical needs the file to exist. "a.md" and "./a.md" share a key when it does; when it does
  // not, each keeps its own text as key and both stay listed.
  const stdfs::path canonical = stdfs::canonical(path, error);
  std::string key = error ? entry : canonical.string();
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// Writes `text` unless the file already holds exactly it.
platform::Result<void> write_if_changed(const stdfs::path& path, std::string_view text) {
  std::error_code error;
  if (stdfs::is_regular_file(path, error)) {
    // A file that cannot be read is treated like one that differs and falls through to the write,
    // so only a proven match skips it.
    if (auto held = platform::fs::read_file(path); held && *held == text) return {};
  }
  if (auto written = platform::fs::write_file_atomic(path, text); !written) {
    return platform::fail("Tavrin could not write skill file " + path.string() + ": " + written.error());
  }
  return {};
}

}  // namespace

platform::Result<stdfs::path> ensure_bundled_skills_dir(const app_shell::AppHandle& /*app*/) {
  auto folder = tavrin::brief::program_skills_folder();
  if (!folder) return platform::fail("Tavrin skills dir unavailable: " + folder.error());
  const stdfs::path dir = *folder;
  std::error_code error;
  stdfs::create_directories(dir, error);
  // Judged by the error code alone, since create_directories also returns false when the folder is
  // already there.
  if (error) return platform::fail("Tavrin could not create bundled skills dir: " + error.message());
  return dir;
}

platform::Result<std::string> load_ux_design_skill_body(const app_shell::AppHandle& app,
                                                        std::string_view project_folder) {
  // The project is checked first, so a bad folder fails before anything is written.
  const stdfs::path project = VV_TRY(project_dir(project_folder));
  const stdfs::path dir = VV_TRY(ensure_bundled_skills_dir(app));
  const stdfs::path stance = dir / DESIGN_SKILL_FILE;
  // Has to run before the loop below, which reads the stance back from disk. Local edits to the
  // bundled file are overwritten here.
  VV_TRY(write_if_changed(stance, DESIGN_STANCE_TEXT));
  std::vector<stdfs::path> sources{stance};
  auto own = VV_TRY(find_root_file(project, DESIGN_ROOT_FILE, "Tavrin could not read project folder for design skill: "));
  if (own) sources.push_back(*own);

  std::string body;
  for (const auto& source : sources) {
    auto text = platform::fs::read_file(source);
    if (!text) return platform::fail("Tavrin could not read design skill " + source.string() + ": " + text.error());
    // One source with invalid UTF-8 fails the whole load; nothing is repaired or left out.
    if (!platform::text::is_valid_utf8(*text)) {
      return platform::fail("Tavrin could not read design skill " + source.string() +
                            ": stream did not contain valid UTF-8");
    }
    const std::string_view trimmed = platform::text::trim(*text);
    // A blank file adds neither markers nor a separator, so an empty design.md leaves the stance
    // alone in the body.
    if (trimmed.empty()) continue;
    const std::string label = skill_label(source);
    if (!body.empty()) body += "\n\n";
    body += "--- Skill: " + label + " ---\n" + std::string(trimmed) + "\n--- End skill: " + label + " ---";
  }
  return body;
}

platform::Result<std::vector<std::string>> resolve_tavrin_skill_paths(const app_shell::AppHandle& app,
                                                                      std::string_view project_folder,
                                                                      const std::vector<std::string>& requested) {
  const stdfs::path project = VV_TRY(project_dir(project_folder));
  const stdfs::path dir = VV_TRY(ensure_bundled_skills_dir(app));
  const stdfs::path copywriting = dir / COPYWRITING_SKILL_FILE;
  VV_TRY(write_if_changed(copywriting, COPYWRITING_SKILL_TEXT));

  // Order matters: the first spelling of a file is the one kept, so bundled and project files take
  // precedence over requested entries.
  std::vector<std::string> listed{copywriting.string()};
  auto agents = VV_TRY(find_root_file(project, AGENTS_ROOT_FILE, "Tavrin could not read project folder for repo skills: "));
  if (agents) listed.push_back(agents->string());
  for (const auto& entry : requested) {
    const std::string_view trimmed = platform::text::trim(entry);
    // The design filter applies to requested entries only. They are not checked for existence, so
    // a missing file stays in the list.
    if (trimmed.empty() || is_design_skill_name(trimmed)) continue;
    listed.emplace_back(trimmed);
  }

  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (auto& path : listed) {
    // With the project at /work/app and its AGENTS.md listed, a requested "./AGENTS.md" resolves
    // to the same key and is dropped; the full path found earlier remains.
    std::string key = skill_key(project, path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace tavrin_host::skills

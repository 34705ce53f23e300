/*
 * Looks up one skill by name and hands its text to the model. The name is checked before it goes
 * into a path; then the built-in texts, the workspace file and the project folders are tried in
 * that order until one gives a text. The project walk compares canonical paths with a jail, and
 * the reading goes through the jailed reader. Text from disk loses any cut-off tail before use.
 * Every way out of execute_skill pushes one result, through fail or as a success.
 */
#include "house_tools/user/skill_run.hpp"

#include <array>
#include <cctype>
#include <system_error>

#include "house_tools/dispatch/couriers.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/jailed_read.hpp"
#include "workspace_files/paths/resolution.hpp"

namespace house_tools::user {

using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using platform::Json;
namespace fs = std::filesystem;

namespace {

// Compiled in, so it is found without a binding or any file. The raw literal ends in a newline,
// which builtin_skill_text trims off.
constexpr std::string_view DESIGN_SKILL = R"(# Design Stance

Before any mutation that touches the UI, challenge your plan against these five.

Treat the viewer as stateless: a person who glances at the screen with no memory of how they got there, what they clicked last, or what the team meant. Everything they need to act must be on the screen itself.

Answer each one specifically, for THIS screen, not in the abstract. A generic answer is no answer.

### 1. The glance identity

In one sentence: what is this screen, and what did the viewer come here to do? Name the single element that carries that job. If you cannot point at one element, the screen has no centre yet, and adding more to it will not give it one.

### 2. The eye order

Decide what the eye lands on first, what second, and what it should never be pulled to. Size, weight, colour and position are spent on that order and nothing else. When everything has equal weight, the eye is aimed at nothing and the viewer has to read the whole screen to find their way.

### 3. The disclosure cut

Sort every element into what must be clear now and what can wait until the viewer asks. Settings, details, history and rare actions belong behind a click, a fold or a second screen. A screen that shows everything at once hides what matters among what does not.

### 4. The premium signal

Polish should read as cared for, not decorated. Consistent spacing, aligned edges, calm colour, honest states for loading, empty and error, and motion only where it explains a change. Ornament that carries no meaning is noise; remove it before adding anything new.

### 5. The word test

Read every word on the screen as a newcomer would. Labels in all caps, jargon, internal names, abbreviations and clever phrasing fail this test. A button says what happens when it is pressed; a heading says what is below it; an error says what went wrong and what to do next.

---

Before you place a single element, run the five. Write down the glance identity, the eye order and the disclosure cut for the screen you are about to change, then build to that plan. When a later change would break one of them, stop and decide again rather than letting the screen drift.
)";

constexpr std::string_view COPYWRITING_SKILL = R"(# Copywriting Skill

Use this skill for tasks that write new user-facing words: headlines, calls to action, interface strings, landing copy, emails, empty states and error messages.

- Follow the product voice already present in the workspace. Read the nearby strings before writing new ones, and match their tone, tense and capitalisation.
- Write for the exact surface: one job per string, concrete over clever, and no filler.
- Refuse smug copywriting: the condescending second-person editorial voice with its "it's not this, it's that" cadence. Keep it out of chat and out of every piece of copy.
- When editing, keep the meaning and the constraints of the existing words unless the user asked to change them.
- Prefer short alternatives without padding. When offering options, make each one a real alternative, not the same sentence reworded.
)";

// This text tells the model where skills live, so it must agree with the paths that execute_skill
// searches and with the spellings in SKILL_FILE_NAMES.
constexpr std::string_view CREATE_OR_UPDATE_SKILL = R"(# Create Or Update Skill

- Workspace-owned skills are flat markdown files in `/.WorkspaceBrain/skills`.
- Project-owned skills come from `/.agents/skills/<skill-name>/SKILLS.md` or `/.agents/skills/<skill-name>/SKILL.md`; do not copy them into WorkspaceBrain.
- Create or update a skill by writing a descriptive `.md` file into the WorkspaceBrain skills folder.
- `design` and `copywriting` are system-set skills, not workspace skill files; do not create or edit them.
- Keep each skill focused on one reusable project capability, convention or workflow.
)";

// Tried in this order, so a folder holding both SKILL.md and SKILLS.md yields SKILL.md. The
// lower-case spellings matter on file systems that tell case apart.
constexpr std::array<std::string_view, 4> SKILL_FILE_NAMES = {"SKILL.md", "SKILLS.md", "skill.md", "skills.md"};
// Starts with two line feeds, so it matches only after CRLF has been turned into LF; the same
// words in the middle of a line are left alone.
constexpr std::string_view TRUNCATION_MARKER = "\n\n[Output truncated.";

// The portal of the workspace brain cannot be reached without the brain
// store; project skills still can.
class NoBrain final : public workspace_files::paths::BrainDataFolders {
 public:
  // Failing for any root lets execute_skill use the same resolver with or without a brain, instead
  // of a second code path for the missing one.
  platform::Result<fs::path> data_dir_for_root(const fs::path&) const override {
    return platform::fail(std::string("no workspace brain"));
  }
};

// Compares whole path components, not characters: with jail /a/b, the path /a/b/c is inside and
// /a/bc is not, though a plain prefix test would accept it. "jail" must already be canonical,
// since only "path" is resolved here. A path that does not exist or cannot be resolved counts as
// outside.
bool canonical_inside(const fs::path& path, const fs::path& jail) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  auto it = canonical.begin();
  for (const auto& part : jail) {
    if (it == canonical.end() || *it != part) return false;
    ++it;
  }
  return true;
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool directory_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The skill file's text, or the error text of why it could not be read. The
// name came from the model, so the file is opened beneath its folder without
// following links, as every read of a model's path is.
platform::Result<std::string> read_skill_text(const fs::path& jail, const fs::path& path) {
  auto bytes = workspace_files::paths::read_inside_jail(jail, path);
  if (!bytes) return platform::fail(bytes.error());
  // The text goes into JSON later, which has to be UTF-8, so other bytes are refused here with an
  // error the model can read.
  if (!platform::text::is_valid_utf8(*bytes)) return platform::fail(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Json skill_courier(const ExpandedToolCall& call, std::string_view skill, std::string_view content,
                   const std::optional<std::string>& error);

void fail(HouseExecuteOut& out, const ExpandedToolCall& call, std::string_view skill, const std::string& error) {
  dispatch::push_error(out, call, skill_courier(call, skill, "", error), error);
}

std::string read_error(std::string_view skill, const std::string& why) {
  return "Could not read skill `" + std::string(skill) + "`: " + why;
}

}  // namespace

// None for an unknown name is how execute_skill knows to go on to the files; a built-in therefore
// hides a workspace or project skill of the same name.
std::optional<std::string> builtin_skill_text(std::string_view name) {
  std::string_view text;
  if (name == "design") {
    text = DESIGN_SKILL;
  } else if (name == "copywriting") {
    text = COPYWRITING_SKILL;
  } else if (name == "create_or_update_skill") {
    text = CREATE_OR_UPDATE_SKILL;
  } else {
    return std::nullopt;
  }
  return std::string(platform::text::trim(text));
}

namespace {

// Because slashes and backslashes are refused, the name can only be one path component when it is
// joined into a path. The limit of 120 counts bytes, so a name in non-ASCII letters reaches it
// sooner.
bool is_valid_skill_name(std::string_view name) {
  name = platform::text::trim(name);
  if (name.empty() || name.size() > 120) return false;
  // The length 3 is given because the literal begins with a NUL; a view made without a length
  // would end there and search for nothing.
  if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return false;
  std::size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && std::isspace(static_cast<unsigned char>(name[at]))) ++at;
    std::size_t end = at;
    while (end < name.size() && !std::isspace(static_cast<unsigned char>(name[end]))) ++end;
    // Only a whole word equal to ".." is refused: "a .. b" fails, "a..b" passes.
    if (name.substr(at, end - at) == "..") return false;
    at = end;
  }
  return true;
}

// CRLF read as LF, anything from the first output-truncation marker on
// dropped, then trimmed.
std::string strip_truncated_envelope(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  if (auto cut = lf.find(TRUNCATION_MARKER); cut != std::string::npos) lf.resize(cut);
  return std::string(platform::text::trim(lf));
}

// Depth-first in listing order: the first folder named `name` (the start
// folder included) that holds one of the skill file spellings, at most
// PROJECT_SKILL_MAX_DEPTH levels below the start. Folders and files whose
// canonical path leaves `jail` are skipped.
std::optional<fs::path> find_project_skill_file(const fs::path& dir, std::string_view name, int depth,
                                                const fs::path& jail) {
  // The start folder is depth 0, so depth 5 is still searched and depth 6 is not. The limit also
  // ends the walk when a link inside the jail points back to a parent folder.
  if (depth > PROJECT_SKILL_MAX_DEPTH) return std::nullopt;
  if (!canonical_inside(dir, jail)) return std::nullopt;
  const std::string last = dir.filename().string();
  // A matching folder without a usable skill file does not end the search; its children are still
  // walked.
  if (platform::text::is_valid_utf8(last) && last == name) {
    for (std::string_view file : SKILL_FILE_NAMES) {
      const fs::path candidate = dir / file;
      if (regular_file_at(candidate) && canonical_inside(candidate, jail)) return candidate;
    }
  }
  std::error_code ec;
  // With the error code, a folder that cannot be listed does not throw: it counts as holding
  // nothing and the walk goes on with its siblings. The listing order is up to the file system, so
  // between two folders of the same name the winner is not fixed.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path child = it->path();
    if (!directory_at(child)) continue;
    if (auto found = find_project_skill_file(child, name, depth + 1, jail)) return found;
  }
  return std::nullopt;
}

Json skill_courier(const ExpandedToolCall& call, std::string_view skill, std::string_view content,
                   const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "skill";
  if (!skill.empty()) courier["skill"] = std::string(skill);
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = *error;
  return courier;
}

}  // namespace

void execute_skill(const workspace_files::paths::BrainDataFolders* brain,
                   const std::optional<workspace_files::paths::ChatBinding>& binding, const ExpandedToolCall& call,
                   HouseExecuteOut& out) {
  const std::string name = dispatch::arg_string(call.arguments, "skill");
  if (!is_valid_skill_name(name)) {
    return fail(out, call, name, "Unknown workspace skill: " + (name.empty() ? std::string("(empty)") : name));
  }
  std::optional<std::string> body = builtin_skill_text(name);
  if (!body && binding) {
    static const NoBrain no_brain;
    const auto& brain_folders = brain != nullptr ? *brain : static_cast<const workspace_files::paths::BrainDataFolders&>(no_brain);
    auto workspace_file = workspace_files::paths::resolve_path_under_bindings(
        brain_folders, *binding, "/.WorkspaceBrain/skills/" + name + ".md", false);
    // A missing workspace file falls through to the project search, but one that exists and cannot
    // be read ends the call with its error, so it is not silently replaced by a project skill of
    // the same name.
    if (workspace_file && regular_file_at(workspace_file->resolved)) {
      auto text = read_skill_text(workspace_file->jail, workspace_file->resolved);
      if (!text) return fail(out, call, name, read_error(name, text.error()));
      std::string cleaned = strip_truncated_envelope(*text);
      // A file that is empty after cleaning leaves body unset, so the project folders are still
      // tried.
      if (!cleaned.empty()) body = std::move(cleaned);
    }
    if (!body) {
      auto skills_dir =
          workspace_files::paths::resolve_path_under_bindings(brain_folders, *binding, "/.agents/skills", false);
      if (skills_dir && directory_at(skills_dir->resolved)) {
        std::error_code ec;
        // canonical_inside needs a canonical jail, so it is resolved once before the walk; if that
        // fails there is nothing to compare with and the search is skipped.
        const fs::path jail = fs::canonical(skills_dir->jail, ec);
        auto found = ec ? std::nullopt : find_project_skill_file(skills_dir->resolved, name, 0, jail);
        if (found) {
          auto text = read_skill_text(jail, *found);
          if (!text) return fail(out, call, name, read_error(name, text.error()));
          body = strip_truncated_envelope(*text);
        }
      }
    }
  }
  if (!body) return fail(out, call, name, "Workspace skill file not found: " + name);
  Json observation{{"kind", "skill.use"}, {"skill", name}, {"skillBody", *body}};
  dispatch::push_ok_with_label(out, call, skill_courier(call, name, *body, std::nullopt), *body,
                               std::move(observation), std::nullopt);
}

}  // namespace house_tools::user

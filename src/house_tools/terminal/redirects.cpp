/*
 * Answers, before a command is spawned, whether it can work in its folder, by splitting it into
 * words and looking at the disk. The cargo and node checks share one path: recognise the command,
 * look for the manifest upward to the root, then scan below the root, and end in running as asked,
 * moving to the single match, or refusing. The type-check and test-path checks search in their own
 * way, and the git fixup only edits text. Nothing is cached, so each call sees the disk as it is
 * then. An unrecognised command falls through unchanged.
 */
#include "house_tools/terminal/redirects.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "house_tools/mutations/toolchains.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/text/trim.hpp"
#include "terminal/intent/intent.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"

namespace house_tools::terminal {
namespace {

namespace fs = std::filesystem;
using ::terminal::boundary::TerminalBoundary;

// Plain comparisons give the same answer in every locale and accept negative char values, such as
// the bytes of UTF-8 text, which std::isspace does not.
bool term_is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Used by the two manifest checks to leave compound commands alone: with a pipe, redirect or
// second command, splitting on white space no longer tells what runs where. Quoting is not
// considered, so a quoted `$` counts too.
bool term_has_shell_metacharacter(std::string_view text) {
  return text.find_first_of("$&();<>`|\n") != std::string_view::npos;
}

std::string term_path_text(const fs::path& path) { return platform::fs::path_to_text_lossy(path); }

// The error_code overload keeps this from throwing; a missing or unreadable path gives false. It
// follows links, so a linked manifest counts in the upward search.
bool term_is_regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A containment test that itself fails counts as outside, so an unresolvable folder is neither
// searched nor handed back.
bool term_inside_root(const fs::path& root, const fs::path& folder) {
  auto contained = platform::fs::is_contained(root, folder);
  return contained && *contained;
}

// Walks from `cwd` up to `root` (inclusive) looking for `name`; a `cwd`
// outside the root is not searched at all.
bool term_manifest_at_or_above(const fs::path& cwd, const fs::path& root, std::string_view name) {
  if (!term_inside_root(root, cwd)) return false;
  fs::path folder = cwd;
  while (true) {
    // Tested before the comparison with the root, so that a manifest in the root itself still
    // counts.
    if (term_is_regular_file_at(folder / name)) return true;
    if (workspace_files::leading_cd::same_directory(folder, root)) return false;
    fs::path parent = folder.parent_path();
    // The parent of a file system root is that root again; without this test the walk would never
    // end there.
    if (parent.empty() || parent == folder) return false;
    folder = std::move(parent);
  }
}

// Depth-first walk with its own stack, giving the folders that hold the manifest rather than the
// manifest paths. The scan keeps going below a folder that matched, so nested crates are listed
// separately.
std::vector<fs::path> term_manifest_folders_below(const fs::path& root, std::string_view name) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A folder that cannot be opened is skipped; the rest of the scan goes on.
    if (error) continue;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const fs::path entry = entries->path();
      const std::string entry_name = term_path_text(entry.filename());
      // Build output and installed packages can carry manifests of their own. Counting those under
      // `node_modules`, for example, would turn a workspace with one project into one with
      // hundreds.
      if (entry_name.starts_with(".") || entry_name == "target" || entry_name == "node_modules") continue;
      std::error_code kind_error;
      // A link to a folder is not entered: it may lead out of the workspace.
      const auto status = entries->symlink_status(kind_error);
      if (kind_error) continue;
      if (fs::is_directory(status)) {
        // The root has depth 0, so with a limit of 3 `a/b/c/Cargo.toml` is found while
        // `a/b/c/d/Cargo.toml` is not.
        if (depth < MANIFEST_SCAN_DEPTH) stack.emplace_back(entry, depth + 1);
      } else if (entry_name == name && fs::is_regular_file(status)) {
        found.push_back(folder);
      }
    }
  }
  // Directory order is unspecified. Sorting makes the refusal text repeatable and decides which
  // folders fall within the listed few; it also has to come before std::unique, which only drops
  // neighbours.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Fixed pieces of a refusal, joined around the spawn folder and the folder count. The constants
// below fill them by position, so reordering the fields would scramble the messages.
struct TermManifestTexts {
  std::string_view none;
  std::string_view several_head;    // "No {M} at or above "
  std::string_view several_middle;  // ". This workspace has "
  std::string_view several_tail;    // " … folders — … spawn folder:\n"
  std::string_view hint;
};

constexpr TermManifestTexts CARGO_TEXTS{
    "No Cargo.toml exists anywhere in this workspace — there is no Rust crate to build or test. This is not a "
    "working-directory problem.",
    "No Cargo.toml at or above ", ". This workspace has ",
    " Rust crates — cargo discovers manifests by walking up only, so it cannot see these from the spawn folder:\n",
    "cd into one of the crate folders above (cwd persists across calls), or prefix on the same call: `cd <crate-dir> "
    "&& cargo test`."};

constexpr TermManifestTexts NODE_TEXTS{
    "No package.json exists anywhere in this workspace — there is no Node project to build or test. This is not a "
    "working-directory problem.",
    "No package.json at or above ", ". This workspace has ",
    " Node project folders — npm/pnpm/yarn/bun discover manifests by walking up only, so they cannot see these from "
    "the spawn folder:\n",
    "cd into one of the project folders above (cwd persists across calls), or prefix on the same call: `cd "
    "<project-dir> && npm run build`."};

// Shared end of the cargo and node checks. A manifest at or above `cwd` wins over anything below,
// because the tool will find that one itself; the number of folders below the root then picks the
// answer: none refuses, one redirects, several refuse with a list.
ManifestRedirect term_scan_for_manifest(const fs::path& cwd, const fs::path& root, std::string_view name,
                                        const TermManifestTexts& texts) {
  if (term_manifest_at_or_above(cwd, root, name)) return RunAsAsked{};
  const auto folders = term_manifest_folders_below(root, name);
  // The hint stays empty here, since there is no folder to suggest changing to.
  if (folders.empty()) return Refuse{std::string(texts.none), ""};
  if (folders.size() == 1) {
    // The folder becomes a place to run in, so it is checked by canonical path once more; if that
    // fails, the command keeps its own folder.
    if (!term_inside_root(root, folders.front())) return RunAsAsked{};
    return RunInFolder{term_path_text(folders.front())};
  }
  std::string list;
  for (std::size_t i = 0; i < folders.size() && i < LISTED_MANIFEST_FOLDERS; ++i) {
    if (!list.empty()) list += "\n";
    list += "- " + term_path_text(folders[i]);
  }
  // The sentence above the list gives the full count. With 11 folders it says 11, lists eight and
  // ends with "… and 3 more".
  if (folders.size() > LISTED_MANIFEST_FOLDERS) {
    list += "\n… and " + std::to_string(folders.size() - LISTED_MANIFEST_FOLDERS) + " more";
  }
  std::string diagnosis = std::string(texts.several_head) + term_path_text(cwd) + std::string(texts.several_middle) +
                          std::to_string(folders.size()) + std::string(texts.several_tail) + list;
  return Refuse{std::move(diagnosis), std::string(texts.hint)};
}

// Matched exactly against the word in subcommand position. Others, such as `new` or `--version`,
// run as asked, as they need no existing manifest.
constexpr std::array<std::string_view, 18> CARGO_SUBCOMMANDS{
    "build", "test", "check", "clippy",  "run", "bench",  "doc",    "tree",    "metadata",
    "fmt",   "fix",  "rustc", "rustdoc", "add", "remove", "update", "publish", "verify-project"};

template <std::size_t N>
bool term_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::optional<std::string> term_read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Gives the script's name, not its body, taking the first of the three names that has a non-blank
// string. Parsing runs with exceptions off, so broken JSON comes back as a discarded value and
// counts as having no script.
std::optional<std::string> term_type_check_script(const fs::path& folder) {
  auto text = term_read_text_file(folder / "package.json");
  if (!text) return std::nullopt;
  const platform::Json parsed = platform::Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto scripts = parsed.find("scripts");
  if (scripts == parsed.end() || !scripts->is_object()) return std::nullopt;
  for (const char* name : {"typecheck", "type-check", "check"}) {
    auto script = scripts->find(name);
    if (script != scripts->end() && script->is_string() &&
        !platform::text::trim(script->get_ref<const std::string&>()).empty()) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

// Declared early for the parser below; the definitions follow in the second unnamed namespace
// block, which is the same namespace within this source.
std::vector<std::string> command_words(std::string_view command);
std::optional<std::size_t> program_word_index(const std::vector<std::string>& words);

// The `tsc` arguments of an `npx tsc …` command, or nothing when the command
// is not one (an explicit `-p`/`--package` picks its own compiler).
std::optional<std::vector<std::string>> term_parse_npx_tsc(std::string_view command) {
  std::string_view examined = platform::text::trim(command);
  // One leading `cd <folder> &&` is dropped, so `cd web && npx tsc --noEmit` is read as `npx tsc
  // --noEmit`. Any other first part stays and fails the `npx` test below.
  if (auto joint = examined.find("&&"); joint != std::string_view::npos) {
    const auto before = command_words(examined.substr(0, joint));
    const auto program = program_word_index(before);
    if (program && before[*program] == "cd" && *program + 1 < before.size()) {
      examined = platform::text::trim(examined.substr(joint + 2));
    }
  }
  const auto words = command_words(examined);
  const auto program = program_word_index(words);
  if (!program || words[*program] != "npx" || *program + 1 >= words.size()) return std::nullopt;
  for (std::size_t i = *program + 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Must come before the general option skip, which would otherwise pass over `-p` and lose the
    // choice of package.
    if (word == "--package" || word.starts_with("--package=") || word == "-p" || word == "--") return std::nullopt;
    if (word.starts_with("-")) continue;
    if (word != "tsc") return std::nullopt;
    // Returning at `tsc` leaves later options to the compiler: `npx --yes tsc -p app` gives `-p
    // app`, where `-p` names a project and no longer a package.
    return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  }
  return std::nullopt;
}

// Common base of the synthetic boundaries. Fields not assigned here keep their defaults, which is
// how a command that never ran shows no run data.
TerminalBoundary term_synthetic_boundary(std::string_view command, std::string_view folder, std::string_view reason,
                                         std::string intent) {
  TerminalBoundary boundary;
  boundary.status = std::string(::terminal::boundary::status::CANNOT_COMPLETE);
  boundary.reason = std::string(reason);
  boundary.command = std::string(command);
  boundary.cwd = std::string(folder);
  boundary.intent = std::move(intent);
  boundary.stdin_policy = std::string(::terminal::boundary::STDIN_CLOSED);
  boundary.spawn_modality = std::string(::terminal::boundary::MODALITY_PIPE);
  return boundary;
}

}  // namespace

std::string deterministic_command_fixup(std::string_view command) {
  const std::string_view trimmed = platform::text::trim(command);
  static constexpr std::array<std::string_view, 8> PAGED{"log",   "tag",    "show",   "diff",
                                                         "blame", "branch", "reflog", "shortlog"};
  // A command that already turns the pager off is left alone; `-P` is git's short form of
  // `--no-pager`. The return value is the untrimmed input, so surrounding white space survives.
  if (!trimmed.starts_with("git ") || trimmed.find("--no-pager") != std::string_view::npos ||
      trimmed.find(" -P") != std::string_view::npos) {
    return std::string(command);
  }
  // Skips the four bytes of "git ". The subcommand must come next: `git log -5` becomes `git
  // --no-pager log -5`, while `git -C sub log` stays as it is.
  const auto words = command_words(trimmed.substr(4));
  if (words.empty() || !term_one_of(words.front(), PAGED)) return std::string(command);
  return "git --no-pager " + std::string(trimmed.substr(4));
}

namespace {

// Words split on white space (no quoting) and the first word that is not an
// assignment such as `RUST_LOG=debug`.
std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && term_is_space_byte(command[i])) ++i;
    const std::size_t start = i;
    while (i < command.size() && !term_is_space_byte(command[i])) ++i;
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

// For `RUST_LOG=debug cargo test` this is 1. A word like `--color=always` is not taken for an
// assignment, because of its dash. Empty input, or assignments alone, gives nothing.
std::optional<std::size_t> program_word_index(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool assignment = words[i].find('=') != std::string::npos && !words[i].starts_with("-");
    if (!assignment) return i;
  }
  return std::nullopt;
}

}  // namespace

ManifestRedirect resolve_cargo_redirect(std::string_view command, const fs::path& cwd, const fs::path& root) {
  const std::string_view trimmed = platform::text::trim(command);
  if (term_has_shell_metacharacter(trimmed)) return RunAsAsked{};
  const auto words = command_words(trimmed);
  const auto program = program_word_index(words);
  if (!program || words[*program] != "cargo" || *program + 1 >= words.size()) return RunAsAsked{};
  std::size_t sub = *program + 1;
  // Steps over a toolchain choice such as `+nightly`; it may have been the last word, hence the
  // new bounds test on the next line.
  if (words[sub].starts_with("+")) ++sub;
  if (sub >= words.size() || !term_one_of(words[sub], CARGO_SUBCOMMANDS)) return RunAsAsked{};
  // With an explicit manifest path cargo does not search upward, so the folder does not matter.
  for (std::size_t i = sub + 1; i < words.size(); ++i) {
    if (words[i] == "--manifest-path" || words[i].starts_with("--manifest-path=")) return RunAsAsked{};
  }
  return term_scan_for_manifest(cwd, root, "Cargo.toml", CARGO_TEXTS);
}

ManifestRedirect resolve_node_manifest_redirect(std::string_view command, const fs::path& cwd, const fs::path& root) {
  const std::string_view trimmed = platform::text::trim(command);
  if (term_has_shell_metacharacter(trimmed)) return RunAsAsked{};
  const auto words = command_words(trimmed);
  const auto program = program_word_index(words);
  if (!program || *program + 1 >= words.size()) return RunAsAsked{};
  const std::string& tool = words[*program];
  // Only the word right after the tool is looked at, so `npm --silent test` runs as asked.
  const std::string& sub = words[*program + 1];
  static constexpr std::array<std::string_view, 8> NPM{"run", "test", "t", "tst", "start", "stop", "restart", "ci"};
  static constexpr std::array<std::string_view, 5> PNPM_YARN{"run", "test", "start", "stop", "restart"};
  // `test` is absent because `bun test` starts bun's built-in test runner, not a package.json
  // script.
  static constexpr std::array<std::string_view, 4> BUN{"run", "start", "stop", "restart"};
  bool accepted = false;
  if (tool == "npm")
    accepted = term_one_of(sub, NPM);
  else if (tool == "pnpm" || tool == "yarn")
    accepted = term_one_of(sub, PNPM_YARN);
  else if (tool == "bun")
    accepted = term_one_of(sub, BUN);
  if (!accepted) return RunAsAsked{};
  static constexpr std::array<std::string_view, 8> FOLDER_FLAGS{"--prefix", "--cwd",       "--dir", "--directory",
                                                                "-C",       "--workspace", "-w",    "--filter"};
  // A flag that picks the folder or package itself overrides the working folder. It counts alone
  // or with `=`: `--dir` and `--dir=web` match, `--dirty` does not.
  for (std::size_t i = *program + 2; i < words.size(); ++i) {
    for (auto flag : FOLDER_FLAGS) {
      if (words[i] == flag ||
          (words[i].starts_with(flag) && words[i].size() > flag.size() && words[i][flag.size()] == '=')) {
        return RunAsAsked{};
      }
    }
  }
  return term_scan_for_manifest(cwd, root, "package.json", NODE_TEXTS);
}

// Replaces `npx tsc` with a check the project supports. The walk goes up from `cwd`, the nearest
// folder with a target wins, and within one folder a package script is preferred to
// `tsconfig.json`.
VerifyRedirect resolve_verify_redirect(std::string_view command, const fs::path& cwd, const fs::path& root) {
  if (::terminal::intent::terminal_intent(command) != ::terminal::intent::VERIFY_PROJECT) return RunAsAsked{};
  const auto tsc_args = term_parse_npx_tsc(command);
  if (!tsc_args) return RunAsAsked{};

  std::optional<std::pair<std::string, fs::path>> target;
  if (term_inside_root(root, cwd)) {
    fs::path folder = cwd;
    while (!target) {
      if (auto script = term_type_check_script(folder)) {
        target.emplace(mutations::node_package_manager(folder) + " run " + *script, folder);
        break;
      }
      if (term_is_regular_file_at(folder / "tsconfig.json")) {
        // The installed compiler is used where there is one. Otherwise `-p typescript` names the
        // package that holds it, since the npm package called `tsc` is a different one.
        target.emplace(term_is_regular_file_at(folder / "node_modules" / ".bin" / "tsc")
                           ? "./node_modules/.bin/tsc --noEmit"
                           : "npx -p typescript tsc --noEmit",
                       folder);
        break;
      }
      // A project above the bound root is not this workspace's.
      if (workspace_files::leading_cd::same_directory(folder, root)) break;
      fs::path parent = folder.parent_path();
      if (parent.empty() || parent == folder) break;
      folder = std::move(parent);
    }
  }
  // Also reached when `cwd` lies outside the root, as the walk is then skipped.
  if (!target || !term_inside_root(root, target->second)) {
    return Refuse{
        "No TypeScript type-check target found. There is no `tsconfig.json` and no "
        "`typecheck`/`type-check`/`check` script in `package.json` at or above " +
            term_path_text(cwd) + ".",
        ""};
  }
  std::string replacement = target->first;
  // Tells the script form from the direct compiler forms, which contain no " run ". A script keeps
  // its own arguments; the caller's go only to the compiler, so `npx tsc --noEmit --strict` can
  // become `./node_modules/.bin/tsc --noEmit --strict`.
  if (replacement.find(" run ") == std::string::npos) {
    std::string extra;
    for (const auto& word : *tsc_args) {
      // Both compiler forms already carry `--noEmit`, so a repeated one is dropped.
      if (word == "--noEmit" || word == "--no-emit") continue;
      if (!extra.empty()) extra += " ";
      extra += word;
    }
    if (!extra.empty()) replacement += " " + extra;
  }
  return RedirectRedo{std::move(replacement), term_path_text(target->second)};
}

// Gives a value only when the path is found missing; nothing means the command may run, either
// because the path exists or because the command is not one this check can judge.
std::optional<MissingTestPath> resolve_missing_test_path(std::string_view command, const fs::path& cwd) {
  const auto words = command_words(command);
  const auto program = program_word_index(words);
  if (!program || words[*program] != "node" || *program + 1 >= words.size() || words[*program + 1] != "--test") {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (std::size_t i = *program + 2; i < words.size(); ++i) {
    if (!words[i].starts_with("-")) paths.push_back(words[i]);
  }
  // Exactly one plain path is needed. Globs are not file names, and quotes mean that splitting on
  // white space may have cut a path apart.
  if (paths.size() != 1 || paths.front().find_first_of("*?[\"'") != std::string::npos) return std::nullopt;
  const fs::path written(paths.front());
  const fs::path resolved = written.is_absolute() ? written : cwd / written;
  std::error_code error;
  (void)fs::status(resolved, error);
  // A path whose status cannot be read is reported like one that does not exist.
  if (!error && fs::exists(resolved, error) && !error) return std::nullopt;
  return MissingTestPath{paths.front(), term_path_text(resolved)};
}

// Shows the path both as written and as resolved, so the reader can see which folder it was taken
// from.
std::string missing_test_path_diagnosis(const MissingTestPath& missing) {
  return "The test path `" + missing.written + "` does not exist (resolved: " + missing.resolved +
         "). This is not a working-directory problem — the spawn folder is correct.";
}

TerminalBoundary synthetic_unresolved_cd_boundary(std::string_view command, std::string_view folder) {
  return term_synthetic_boundary(command, folder, "unresolved_cd_prefix", ::terminal::intent::terminal_intent(command));
}
// The intent is fixed rather than computed, because resolve_verify_redirect only refuses commands
// that already have this one.
TerminalBoundary synthetic_no_verify_target_boundary(std::string_view command, std::string_view folder) {
  return term_synthetic_boundary(command, folder, "no_verify_target", std::string(::terminal::intent::VERIFY_PROJECT));
}
TerminalBoundary synthetic_no_cargo_manifest_boundary(std::string_view command, std::string_view folder) {
  return term_synthetic_boundary(command, folder, "no_cargo_manifest", ::terminal::intent::terminal_intent(command));
}
TerminalBoundary synthetic_no_node_manifest_boundary(std::string_view command, std::string_view folder) {
  return term_synthetic_boundary(command, folder, "no_node_manifest", ::terminal::intent::terminal_intent(command));
}
TerminalBoundary synthetic_missing_test_path_boundary(std::string_view command, std::string_view folder) {
  return term_synthetic_boundary(command, folder, "missing_test_path", ::terminal::intent::terminal_intent(command));
}

}  // namespace house_tools::terminal

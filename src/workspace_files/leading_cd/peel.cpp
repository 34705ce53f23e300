/*
 * Takes leading `cd` steps off a shell command and works out, without running a shell, the folder
 * the rest would start in. Each pass of the loop in peel_existing_workspace_cd splits off one
 * target, unquotes it, and then skips it, leaves the command to the shell, refuses it or moves the
 * directory there. The next pass reads its target from that new directory, so steps are taken
 * strictly left to right. A target that needs looking up is accepted only if its text and its
 * link-resolved location both lie within the root.
 */
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::leading_cd {
namespace {

// Characters that ask the shell to expand the target; such a `cd` is left to
// the shell.
constexpr std::string_view EXPANSION_CHARACTERS = "$`*?[";

// A bare `cd` is too short to count and `cdx` does not match either: a space or tab must follow
// the two letters, which may be in either case.
bool starts_with_cd_word(std::string_view text) {
  if (platform::text::count_chars(text) < 3) return false;
  return (text[0] == 'c' || text[0] == 'C') && (text[1] == 'd' || text[1] == 'D') &&
         (text[2] == ' ' || text[2] == '\t');
}

// Both views point into the text given to split_target and are good only as long as that text is.
struct TargetSplit {
  std::string_view target;
  std::string_view remainder;
};

// The target ends at "&&" or ";" outside quotes; what follows the separator
// is the rest of the chain.
TargetSplit split_target(std::string_view rest) {
  bool in_single = false;
  bool in_double = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (in_single) {
      if (c == '\'') in_single = false;
    } else if (in_double) {
      // The opening quote sits at an earlier index, so i - 1 is in range. In `"a;b" && ls` the
      // quoted `;` is passed over and the target is `"a;b"`, quotes included.
      if (c == '"' && rest[i - 1] != '\\') in_double = false;
    } else if (c == '\'') {
      in_single = true;
    } else if (c == '"') {
      // A lone `&` does not separate, and the bound on i + 1 keeps one at the very end from
      // reading past the text.
      in_double = true;
    } else if (c == ';' || (c == '&' && i + 1 < rest.size() && rest[i + 1] == '&')) {
      const std::size_t separator = c == ';' ? 1 : 2;
      return {platform::text::trim(rest.substr(0, i)), platform::text::trim_start(rest.substr(i + separator))};
    }
  }
  return {platform::text::trim(rest), {}};
}

std::string unquote(std::string_view target) {
  if (target.size() >= 2 && target.front() == target.back() && (target.front() == '"' || target.front() == '\'')) {
    return std::string(target.substr(1, target.size() - 2));
  }
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '\\' && i + 1 < target.size() && target[i + 1] == ' ') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

// Sees text that is already unquoted, so `'$x'` is left to the shell too. `~` matters only in
// front and `-` only alone: `a~b` and `a-b` are plain names.
bool needs_shell_expansion(std::string_view target) {
  return target.find_first_of(EXPANSION_CHARACTERS) != std::string_view::npos || target.starts_with('~') ||
         target == "-";
}

// "..", "." and names applied to the working directory as text.
std::filesystem::path join_lexically(std::string_view working_directory, std::string_view relative) {
  const auto base = paths::path_components(working_directory);
  std::vector<std::string_view> names = base.names;
  for (std::string_view name : paths::path_components(relative).names) {
    if (name == "..") {
      // `..` takes back the name before it and has no effect at the top: `/w/a` with `../b` gives
      // `/w/b`, and `/w` with `../../x` gives `/x`.
      if (!names.empty()) names.pop_back();
    } else {
      names.push_back(name);
    }
  }
  std::filesystem::path joined = base.rooted ? std::filesystem::path("/") : std::filesystem::path();
  for (std::string_view name : names) joined /= std::string(name);
  return joined;
}

}  // namespace

// With root `/w` and real folders, `cd a && cd b && ls` from `/w` moves the directory to `/w/a`,
// then `/w/a/b`, and ends as Peeled with `ls`. A lone `cd a` ends with an empty command.
PeelOutcome peel_existing_workspace_cd(const paths::BrainDataFolders& brain, std::string_view command,
                                       std::string_view working_directory, std::string_view bind_root) {
  std::string current(command);
  std::string directory(working_directory);
  const std::filesystem::path root(bind_root);

  for (;;) {
    const std::string_view head = platform::text::trim_start(current);
    if (!starts_with_cd_word(head)) return Peeled{current, directory};
    std::string_view rest = platform::text::trim_start(head.substr(2));
    if (rest.starts_with("--")) rest = platform::text::trim_start(rest.substr(2));
    if (rest.empty()) return Peeled{current, directory};

    const TargetSplit split = split_target(rest);
    const std::string unquoted = unquote(split.target);
    const std::string_view target = platform::text::trim(unquoted);
    // The remainder is a view into `current`, so it is copied before `current` is overwritten
    // below.
    const std::string next_command(split.remainder);

    if (target == "." || target == "./") {
      current = next_command;
      continue;
    }
    if (bind_identity_target(root, std::filesystem::path(directory), target)) {
      directory = std::string(bind_root);
      current = next_command;
      continue;
    }

    const std::string forward = paths::forward_slashes(target);
    // Gives back the whole command, with any steps already peeled, because the shell then has to
    // run the chain from its start.
    if (needs_shell_expansion(forward)) return Unresolved{std::string(command)};

    std::filesystem::path candidate;
    if (paths::is_filesystem_absolute_path(forward) || forward.starts_with('/')) {
      auto resolved = paths::resolve_path_under_root_lexically(brain, root, forward);
      if (!resolved) return Refused{std::string(CD_OUTSIDE_BIND), unquoted, forward, directory};
      candidate = std::move(*resolved);
    } else {
      candidate = join_lexically(directory, forward);
    }
    const std::string candidate_text = platform::fs::path_to_text_lossy(candidate);
    // The text is compared before stat is asked: with root `/w`, `../../etc` from `/w/a` becomes
    // `/etc` and is refused whether or not it exists.
    if (!paths::is_same_or_below(candidate, root)) {
      return Refused{std::string(CD_OUTSIDE_BIND), unquoted, candidate_text, directory};
    }

    struct stat status;
    // Any stat failure counts as missing, a folder that may not be searched included.
    if (::stat(candidate.c_str(), &status) != 0) {
      return Refused{std::string(CD_TARGET_MISSING), unquoted, candidate_text, directory};
    }
    if (!S_ISDIR(status.st_mode)) {
      return Refused{std::string(CD_TARGET_NOT_DIRECTORY), unquoted, candidate_text, directory};
    }
    // The text stays inside the root, but a linked folder on the way can
    // lead anywhere, a read-only folder of the chat included: the shell
    // follows links, so the folder it would run in is the canonical one.
    std::error_code error;
    const std::filesystem::path landing = std::filesystem::canonical(candidate, error);
    // A path that cannot be made canonical counts as not contained, and a containment check that
    // itself fails is refused the same way.
    auto contained = error ? platform::Result<bool>(false) : platform::fs::is_contained(root, landing);
    if (!contained || !*contained) {
      return Refused{std::string(CD_OUTSIDE_BIND), unquoted,
                     error ? candidate_text : platform::fs::path_to_text_lossy(landing), directory};
    }
    // Keeps the path as written, not the landing, so a later `cd ..` steps back by name even when
    // this folder was reached through a link.
    directory = candidate_text;
    current = next_command;
  }
}

}  // namespace workspace_files::leading_cd

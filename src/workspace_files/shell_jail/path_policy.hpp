#pragma once

// The shell path jail: reads a shell command as text, without running
// anything, and checks every path-looking token against the chat's bound
// folders: absolute ones by their text, relative ones with "..", "~", $HOME
// and `cd` targets where the shell would take them from the command's
// working folder. It is a heuristic over command text that catches a model
// naming files outside the workspace; it is not a sandbox (other variables,
// globs, links and commands that compute paths pass unseen).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/paths/chat_binding.hpp"
#include "workspace_files/paths/services.hpp"
#include "platform/json.hpp"

namespace workspace_files::shell_jail {

struct ShellJailVerdict {
  enum class Kind { allow, deny, surface };
  Kind kind = Kind::allow;
  // deny: "Shell path escapes the bound folders: `<token>`".
  std::string reason;
  // surface: normalised paths inside read-only bound folders, each once, in
  // the order they first occur; never empty for this kind.
  std::vector<std::string> paths;

  // {"kind":"allow"}, {"kind":"deny","reason":...} or
  // {"kind":"surface","paths":[...]}, keys in that order.
  platform::OrderedJson to_json() const;
};

// A leading `cd` is peeled first (workspace_cd) from the working folder: a refused
// `cd` allows at once, because the command paths refuse it themselves and run
// nothing; an unresolved one leaves the whole command to be examined; one that
// lands in a read-only bound folder (by its text or through a link) surfaces
// that folder, canonical, first.
ShellJailVerdict shell_jail_verdict(const paths::BrainDataFolders& brain, std::string_view command,
                                    const paths::ChatBinding& binding);
// The same for a command that runs in `working_folder` (a folder of the
// binding, where an earlier `cd` of the chat's terminal left it).
ShellJailVerdict shell_jail_verdict(const paths::BrainDataFolders& brain, std::string_view command,
                                    const paths::ChatBinding& binding, std::string_view working_folder);

// Against one writable folder, for callers without a chat (remote commands).
ShellJailVerdict shell_jail_verdict_for_root(const paths::BrainDataFolders& brain, std::string_view command,
                                             const std::filesystem::path& root);

}  // namespace workspace_files::shell_jail

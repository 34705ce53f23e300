#pragma once

// The launchers that make the client reachable from a terminal: a two-line
// shell script "vudovoveviz" in the configuration folder's "bin" and in
// ~/.local/bin, and "cli.json" beside the session file, rewritten at every
// start of the desktop so they point at the executable that ran last.
//
// Each is replaced atomically and only when the place is free or holds a
// file of ours: a symbolic link is never followed and never replaced, and a
// file some other program put there (or the executable itself) is left as
// it is. Nothing here reports an error; a launcher that cannot be written is
// simply missing.

#include <filesystem>
#include <string>

namespace peer::cli {

// The launchers and cli.json for `executable` (the running one when empty).
void install_path_shim(const std::filesystem::path& executable = {});

}  // namespace peer::cli

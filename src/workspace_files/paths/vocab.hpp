#pragma once

#include <filesystem>
#include <string_view>

namespace workspace_files::paths {

// Models write workspace files as "/src/main.rs", so a leading slash alone
// does not make a path absolute. Only a drive form ("c:/", "C:\") or a path
// below one of the roots where user files really live (/users/, /home/,
// /root/, /var/, /etc/, /tmp/, /private/) counts, compared after trimming,
// turning "\" into "/" and folding ASCII case. Every resolver, the bound-folder
// matcher, the shell jail and the leading-cd peel ask this one question.
bool is_filesystem_absolute_path(std::string_view path);

// Tools print a workspace file with a leading slash ("/users/views.py"), so in
// a workspace whose top holds an entry named like a host folder (a Django
// "users" app, an "etc" of configs) that text names the workspace's own file.
// True when `path` begins with "/" and its first name, as given (case kept),
// is an entry directly under `root`. The host-folder rule above then yields:
// such a path is taken inside the root, where canonical containment still
// decides whether it stays there (a "users" link that leads out does not).
// Shell text is not asked this: a shell reads "/etc" as the host's.
bool names_workspace_top_entry(const std::filesystem::path& root, std::string_view path);

}  // namespace workspace_files::paths

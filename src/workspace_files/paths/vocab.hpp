#pragma once

#include <string_view>

namespace workspace_files::paths {

// Models write workspace files as "/src/main.rs", so a leading slash alone
// does not make a path absolute. Only a drive form ("c:/", "C:\") or a path
// below one of the roots where user files really live (/users/, /home/,
// /root/, /var/, /etc/, /tmp/, /private/) counts, compared after trimming,
// turning "\" into "/" and folding ASCII case. Every resolver, the bound-folder
// matcher, the shell jail and the leading-cd peel ask this one question.
bool is_filesystem_absolute_path(std::string_view path);

}  // namespace workspace_files::paths

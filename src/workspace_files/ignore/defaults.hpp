#pragma once

// The built-in halves of the ignore rules: the names never walked anywhere,
// and the dot names the agent may still see. Both come from documents stored
// in the executable and are built once per process.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace workspace_files::ignore {

// The stored documents, byte for byte.
extern const std::string_view IGNORE_DEFAULTS_JSON;
extern const std::string_view VISIBLE_DOT_DEFAULTS_JSON;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct VisibleDotAllowlist {
  NameSet file_names;
  std::vector<std::string> file_name_prefixes;
  std::vector<std::string> path_prefixes;
};

// Every group of the ignore document flattened into one set; exact,
// case-sensitive membership.
// In this header for its table of cases.
const NameSet& universal_ignored_dir_names();

// Whether any "/"- or "\"-separated segment of `path` is a universal name.
bool is_universally_ignored_segment(std::string_view path);

// Whether the path has a dot segment that the allowlist does not admit.
bool is_hidden_dot_path(std::string_view path);

}  // namespace workspace_files::ignore

#pragma once

// The text and lexical path forms shared by the resolver, the prompt forms,
// the shell jail and the leading-cd peel. None of them touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace workspace_files::paths {

// Every "\" turned into "/": models and Windows users write either.
std::string forward_slashes(std::string_view text);

// The text without any trailing "/" ("///" becomes empty).
std::string_view trim_trailing_slashes(std::string_view text);

// A path split the way the file system reads it: a leading "/" makes it
// rooted, runs of "/" separate names, and "." names nothing. ".." is kept.
struct PathComponents {
  bool rooted = false;
  std::vector<std::string_view> names;
};
PathComponents path_components(std::string_view path);

// Whether `candidate` equals `root` or lies below it, compared name by name,
// so /a/b holds /a/b/c but not /a/bc. Lexical only: "..", links and case are
// taken as written.
bool is_same_or_below(const std::filesystem::path& candidate, const std::filesystem::path& root);

// Applies "." and ".." to the path as text; ".." at the root or at the start
// of a relative path removes nothing. Trailing slashes go. Symbolic links are
// not consulted, which is why callers that open files check containment on
// the canonical path afterwards.
std::filesystem::path normalize_lexical_path(const std::filesystem::path& path);

// The path with its leading "/" dropped, as a relative path that cannot climb:
// any ".." fails. Empty means the root itself.
platform::Result<std::filesystem::path> jailed_relative_path(std::string_view path);

// For a text already trimmed and using "/": the part of a brain portal path
// below the workspace's brain data folder ("skills/..." or "memories/..."),
// or none for any other path, the bare "/.WorkspaceBrain" included.
std::optional<std::string> strip_brain_portal_prefix(std::string_view path);

// A relative place for debug files below a workspace's cache folder.
platform::Result<std::filesystem::path> safe_workspace_brain_cache_relative_path(std::string_view path);

// The workspace form: "/" + the path with its leading slashes dropped
// (trimmed, "\" as "/"); a blank path is "/".
std::string normalize_workspace_path(std::string_view path);

// The key by which receipts, tips and seats tell that two paths name one file:
// the workspace form, except that a blank path or a lone run of slashes has
// no key (""). Case, doubled inner slashes and dot segments stay as written.
std::string tip_path_key(std::string_view path);

// Like the workspace form but untrimmed, and only slashes that lead the text
// as passed are dropped (so "\src" becomes "//src").
std::string normalize_prompt_path(std::string_view path);

}  // namespace workspace_files::paths

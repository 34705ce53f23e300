/*
 * Brings path spellings to one form and compares folder paths for sorting.
 */
#include "code_index/ranking/map_order.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace code_index::ranking {

std::string normalize_dir_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) return "/";
  if (!out.starts_with('/')) out.insert(out.begin(), '/');
  return out;
}

// Unlike the folder form, a trailing slash stays: "src\a\" becomes "/src/a/".
std::string format_path_key(std::string_view path) {
  std::string out(platform::text::trim(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  auto first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return "/" + out.substr(first);
}

int compare_dir_paths(std::string_view a, std::string_view b) {
  // The root is recognised only as exactly "/", so normalize both paths first; an empty string
  // would be compared as ordinary text.
  if (a == "/" || b == "/") {
    if (a == b) return 0;
    return a == "/" ? -1 : 1;
  }
  return platform::text::compare_ascii_lower(a, b);
}

}  // namespace code_index::ranking

#pragma once

// What the model types as an address, made into one the browser can open,
// and the check that keeps the agent browser on pages it may show.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace browser {

inline constexpr std::string_view URL_EMPTY_TEXT = "URL is empty.";

// Trimmed; "http://", "https://", "file://", "about:" and "data:" kept as
// they are; "/..." and "~" or "~/..." become "file://" and the absolute path;
// "localhost..." and "127.0.0.1..." get "http://", anything else "https://".
platform::Result<std::string> normalize_url(std::string_view text);

// Where the agent browser may go for one caller.
struct UrlPolicy {
  // Local files only under these folders (the chat's bound folders); none
  // means no local file at all.
  std::vector<std::filesystem::path> local_roots;
  // Only http and https (research reads pages of the web, nothing else).
  bool web_only = false;
  // Address prefixes never opened (the program's own pages).
  std::vector<std::string> refused_prefixes;
};

// normalize_url, then the policy: a local file outside the chat's folders, a
// non-web address for a web-only caller, or one of the program's own pages
// is refused with a sentence that says why.
platform::Result<std::string> normalize_url_for(std::string_view text, const UrlPolicy& policy);

}  // namespace browser

/*
 * Turns typed text into an address with a scheme, then decides whether one caller may open it.
 * normalize_url only rewrites text and fails on blank input; normalize_url_for calls it and
 * applies the policy in order: refused prefixes, the web-only rule, then the folder check for
 * local files.
 */
#include "browser/session/normalize_url.hpp"

#include <cstdlib>

#include "platform/fs/fs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace browser {

namespace {

// getenv gives null when HOME is unset, and a std::string must not be built from null, so that
// case becomes an empty string.
std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "%2F" gives 2 * 16 + 15 = 47, a slash, and "%2541" gives "%41", not "A". A
// "%" without two hex digits after it stays as typed.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

platform::Result<std::string> normalize_url(std::string_view text) {
  const std::string_view t = platform::text::trim(text);
  if (t.empty()) return platform::fail(std::string(URL_EMPTY_TEXT));
  for (std::string_view prefix : {"http://", "https://", "file://", "about:", "data:"}) {
    if (t.starts_with(prefix)) return std::string(t);
  }
  if (t.starts_with("/")) return "file://" + std::string(t);
  if (t == "~") return "file://" + home_dir();
  if (t.starts_with("~/")) return "file://" + home_dir() + std::string(t.substr(1));
  if (t.starts_with("localhost") || t.starts_with("127.0.0.1")) return "http://" + std::string(t);
  return "https://" + std::string(t);
}

platform::Result<std::string> normalize_url_for(std::string_view text, const UrlPolicy& policy) {
  std::string url = VV_TRY(normalize_url(text));
  // Checked on what was typed as well: an address of an unknown scheme only
  // gains an "https://" in front.
  const std::string typed = platform::text::ascii_lower(platform::text::trim(text));
  const std::string lower = platform::text::ascii_lower(url);
  for (const std::string& prefix : policy.refused_prefixes) {
    // An empty prefix is skipped, since every string starts with it and every address would be
    // refused.
    const std::string refused = platform::text::ascii_lower(prefix);
    if (!refused.empty() && (lower.starts_with(refused) || typed.starts_with(refused))) {
      return platform::fail("The agent browser does not open the program's own pages.");
    }
  }
  const bool web = url.starts_with("http://") || url.starts_with("https://");
  if (policy.web_only && !web) return platform::fail("Only http and https pages can be read: " + url);
  if (!url.starts_with("file://")) return url;

  // A local file opens only inside one of the chat's folders, checked on the
  // canonical path so that a link cannot lead out of them.
  std::string path = percent_decode(url.substr(std::string_view("file://").size()));
  if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  if (!path.starts_with("/")) return platform::fail("Only local files under this chat's folders can be opened.");
  for (const auto& root : policy.local_roots) {
    // A failed containment check counts as outside that folder, and the next one is tried.
    if (auto inside = platform::fs::is_contained(root, path); inside && *inside) return url;
  }
  return platform::fail("Only local files under this chat's folders can be opened: " + path);
}

}  // namespace browser

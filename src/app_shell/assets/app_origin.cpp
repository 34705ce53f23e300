/*
 * Turns a content name into the address a window loads, and decides which addresses a web view may
 * show. Both app_url and judge_navigation depend on scheme_of, which returns "" for text without a
 * well-formed scheme; nothing here keeps state.
 */
#include "app_shell/assets/app_origin.hpp"

#include "platform/text/ascii.hpp"

namespace app_shell::assets {

namespace {

// The scheme of `uri` ("" when it has none): letters first, then letters,
// digits, "+", "-" or "." up to the ":".
std::string_view scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits and signs count only after the first character, and a slash before the colon means no
    // scheme, so "docs/a:b" is taken as a path.
    if (!letter && !(i > 0 && other)) return {};
  }
  return uri.substr(0, colon);
}

}  // namespace

std::string app_url(std::string_view content) {
  if (!scheme_of(content).empty()) return std::string(content);
  while (!content.empty() && content.front() == '/') content.remove_prefix(1);
  return std::string(APP_ORIGIN) + "/" + std::string(content);
}

bool is_app_origin(std::string_view uri) {
  if (uri.size() < APP_ORIGIN.size()) return false;
  if (!platform::text::ascii_eq_ignore_case(uri.substr(0, APP_ORIGIN.size()), APP_ORIGIN)) {
    return false;
  }
  if (uri.size() == APP_ORIGIN.size()) return true;
  char next = uri[APP_ORIGIN.size()];
  return next == '/' || next == '?' || next == '#';
}

NavigationVerdict judge_navigation(std::string_view uri, std::string_view start_url) {
  if (is_app_origin(uri)) return NavigationVerdict::Allow;
  if (!start_url.empty() && uri == start_url) return NavigationVerdict::Allow;
  // Empty frames inherit the origin and the policy of the page that made them.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  std::string_view scheme = scheme_of(uri);
  if (platform::text::ascii_eq_ignore_case(scheme, "http") ||
      platform::text::ascii_eq_ignore_case(scheme, "https")) {
    return NavigationVerdict::OpenExternally;
  }
  // Any other scheme ends here, and so does an address with none.
  return NavigationVerdict::Refuse;
}

}  // namespace app_shell::assets

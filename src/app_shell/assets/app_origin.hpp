#pragma once

#include <string>
#include <string_view>

namespace app_shell::assets {

// The embedded front end is served under its own scheme and host; this origin
// is the only one whose pages may call commands or receive events.
inline constexpr std::string_view ASSET_SCHEME = "vudovoveviz-app";
inline constexpr std::string_view ASSET_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "vudovoveviz-app://localhost";

// Pages show model output, so they may load nothing but our own files: no
// inline or foreign scripts, no frames, no plugins, no foreign connections.
// WebAssembly compiles (the front end's grammars need it); JavaScript eval
// stays off.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "media-src 'self' blob:; connect-src 'self'; worker-src 'self' blob:; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The rejection of a call from any page outside the application's origin.
inline constexpr std::string_view FOREIGN_ORIGIN_REFUSED_TEXT =
    "Commands are accepted only from the application's own pages.";

// "index.html" -> "vudovoveviz-app://localhost/index.html"; a full URL (one
// with a scheme) stays as it is.
std::string app_url(std::string_view content);

// Whether `uri` lies under APP_ORIGIN exactly: same scheme and host, no port,
// no user part (scheme and host compared without regard to ASCII case).
bool is_app_origin(std::string_view uri);

enum class NavigationVerdict {
  Allow,           // our own page, or the page the shell itself opened the window with
  OpenExternally,  // an http(s) link: the user's browser shows it, not our web view
  Refuse,
};

// Decides where a web view may go. `start_url` is the page the shell opened
// the window with.
NavigationVerdict judge_navigation(std::string_view uri, std::string_view start_url);

}  // namespace app_shell::assets

#pragma once

// One browser action as a caller asks for it, and its answer.

#include <cstdint>
#include <optional>
#include <string>

#include "browser/session/normalize_url.hpp"
#include "layout_audit/package/package.hpp"

namespace browser {

struct BrowserOpRequest {
  std::string lane;
  std::string verb;
  std::optional<std::string> url;
  std::optional<std::string> target;
  std::optional<std::string> text;
  std::optional<std::string> scroll_selector;
  std::optional<std::string> webmcp_arguments;  // compact JSON text
  std::uint64_t delay_ms = 0;
  std::int64_t amount_px = 600;
  double seconds = 1.0;
  bool submit = false;
  bool full_page = false;
  // Where this caller's pages may lead (its chat's folders).
  UrlPolicy policy;
};

struct BrowserOpResult {
  bool ok = false;
  std::optional<std::string> error;
  std::string text;
  std::optional<std::string> url;
  std::optional<std::string> title;
  bool has_loaded_tab = false;
  std::optional<bool> handed_to_user;
  std::optional<std::string> screenshot_path;
  std::optional<std::string> screenshot_workspace_path;
  std::optional<std::uint64_t> screenshot_expires_at_ms;
  std::optional<std::uint64_t> screenshot_bytes;
  std::optional<std::string> page_text;
  std::optional<std::string> snapshot;
  // The layout audit of the page, for the "layout_audit" action.
  std::optional<layout_audit::package::AgentPackage> layout_audit;
  // The action this answers.
  std::string action;
};

inline BrowserOpResult op_ok(std::string action, std::string message) {
  BrowserOpResult r;
  r.ok = true;
  r.action = std::move(action);
  r.text = std::move(message);
  return r;
}

inline BrowserOpResult op_err(std::string action, std::string error) {
  BrowserOpResult r;
  r.action = std::move(action);
  r.text = error;
  r.error = std::move(error);
  return r;
}

// One page read for web research.
struct DeepenPageResult {
  std::string url;
  std::string title;
  std::string text;
  std::optional<std::string> error;
  bool ok = false;
};

}  // namespace browser

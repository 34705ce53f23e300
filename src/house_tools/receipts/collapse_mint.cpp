#include "house_tools/receipts/collapse_mint.hpp"

#include <algorithm>

#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/same_request_streak.hpp"
#include "platform/text/text.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

std::string cut(std::string_view text, std::size_t limit) { return truncate_tip(text, limit); }

std::string display_of(const Json& result) {
  std::string display = str_field(result, "content");
  if (display.empty()) display = str_field(result, "displayResult");
  return display;
}

std::optional<std::string> inspected_page_tip(const Json& result) {
  const std::string url = str_field(result, "url");
  const std::string requested = str_field(result, "requestedUrl");
  if (url.empty() && requested.empty()) return "✓ Inspected page";
  if (!url.empty() && !requested.empty() && url != requested) {
    return "✓ Inspected " + cut(requested, 48) + " → " + cut(url, 48);
  }
  return "✓ Inspected " + cut(url.empty() ? requested : url, 80);
}

std::string target_tip(std::string_view prefix, const std::string& target, std::string_view bare) {
  if (target.empty()) return std::string(bare);
  return std::string(prefix) + cut(target, 40);
}

void push_tip(ReceiptList& out, const std::optional<std::string>& text) {
  if (text) out.push_back(receipt::Tip{*text});
}

}  // namespace

bool is_quorvex_wire_kind(std::string_view wire_kind) { return wire_kind == "quorvex" || wire_kind == "observer"; }

std::optional<std::string> mint_browser_tip(const Json& result) {
  const std::string action = str_field(result, "action");
  if (action.empty()) return std::nullopt;
  const std::string target = str_field(result, "target");
  if (action == "type") return target_tip("✓ Typed into ", target, "✓ Browser typed");
  if (action == "click") return target_tip("✓ Clicked ", target, "✓ Browser click");
  if (action == "webmcp") return target_tip("✓ WebMCP ", target, "✓ WebMCP");
  if (action == "wait") return "✓ Browser wait";
  if (action == "scroll") return "✓ Browser scroll";
  if (action == "go_back") return "✓ Browser back";
  if (action == "go_forward") return "✓ Browser forward";
  if (action == "screenshot") return "✓ Browser screenshot";
  if (action == "snapshot") return "✓ Browser controls reminted.";
  if (action == "layout_audit") return "✓ Audited page layout";
  if (action == "read_url" || action == "page_text" || action == "read_page_text") return "✓ Read browser page";
  if (action == "release_working_tab") return "✓ Released browser tab";
  if (action == "navigate" || action == "inspect" || action == "browse_page" || action == "inspect_page") {
    return inspected_page_tip(result);
  }
  return "✓ Browser " + action;
}

namespace {

ToolCollapsedReceipt mint_quorvex_tip(const Json& result) {
  receipt::QuorvexTip tip;
  tip.path = str_field(result, "overviewPath");
  if (tip.path.empty()) tip.path = str_field(result, "path");
  if (tip.path.empty()) tip.path = std::string(DEFAULT_QUORVEX_OVERVIEW_PATH);
  if (const Json* count = platform::find_member(result, "fileCount")) {
    if (auto n = whole_i64(*count); n && *n >= 0) tip.file_count = *n;
  }
  tip.display = display_of(result);
  tip.display_countdown = QUORVEX_DISPLAY_COUNTDOWN;
  return tip;
}

// A Researched, or Silent when the result names no query.
ToolCollapsedReceipt mint_research_tip(const Json& result) {
  receipt::Researched tip;
  tip.queries = string_list(result, "queries");
  if (tip.queries.empty()) {
    std::string query = str_field(result, "query");
    if (!query.empty()) tip.queries.push_back(std::move(query));
  }
  if (tip.queries.empty()) return receipt::Silent{};
  tip.display = display_of(result);
  tip.display_countdown = RESEARCH_DISPLAY_COUNTDOWN;
  return tip;
}

// Created first, then Edited, each when it has a path; the first change of a
// path decides its list.
ReceiptList mint_mutation_collapse_tips(const std::vector<Json>& changes) {
  std::vector<std::string> created;
  std::vector<std::string> edited;
  auto taken = [&](const std::string& path) {
    return std::ranges::find(created, path) != created.end() || std::ranges::find(edited, path) != edited.end();
  };
  for (const Json& change : changes) {
    auto normal = normalize_change(change);
    if (!normal || normal->path.empty() || taken(normal->path)) continue;
    (normal->kind == "create" ? created : edited).push_back(normal->path);
  }
  ReceiptList out;
  if (!created.empty()) out.push_back(receipt::Created{std::move(created)});
  if (!edited.empty()) out.push_back(receipt::Edited{std::move(edited)});
  return out;
}

}  // namespace

bool result_is_confirmation_only_failure(const Json& result, const ReceiptFamilies& families) {
  if (str_field(result, "code") == DUPLICATE_REDIRECT_CODE) return false;
  const std::string kind = str_field(result, "wireKind");
  if (kind == "reject") return true;
  if (kind == "repeated_request") return false;
  if (!str_field(result, "error").empty()) return true;
  if (kind == "inspect") return families.inspect_result_all_failed(result);
  if (kind == "browser") {
    auto ok = platform::get_bool(result, "ok");
    return ok ? !*ok : false;
  }
  if (kind == "mutation") {
    const Json* changes = platform::find_member(result, "completedChanges");
    return changes == nullptr || !changes->is_array() || changes->empty();
  }
  if (kind == "terminal") return families.terminal_is_typed_failure(result);
  return false;
}

ReceiptList mint_collapsed_receipts(const Json& result, const ReceiptFamilies& families) {
  if (str_field(result, "code") == DUPLICATE_REDIRECT_CODE) {
    return {receipt::RepeatedRequest{wire::executed_count_from_courier(result)}};
  }
  if (platform::get_bool(result, "architectureSettled") == true && str_field(result, "receiptText").empty()) {
    return {receipt::Silent{}};
  }
  const bool failed = result_is_confirmation_only_failure(result, families);
  const std::string kind = str_field(result, "wireKind");
  ReceiptList out;
  if (failed) {
    if (kind == "terminal") return {receipt::TerminalFailed{}};
    if (kind == "mcp") {
      if (auto tip = families.mint_mcp_tip(result)) out.push_back(*tip);
      return out;
    }
    return {receipt::Silent{}};
  }
  if (kind == "ask") {
    push_tip(out, families.mint_ask_tip(result));
  } else if (kind == "snippet") {
    push_tip(out, families.mint_snippet_tip(result));
  } else if (kind == "whiteboard") {
    push_tip(out, families.mint_whiteboard_tip(result));
  } else if (kind == "terminal_control") {
    push_tip(out, families.mint_terminal_control_tip(result));
  } else if (kind == "mcp") {
    if (auto tip = families.mint_mcp_tip(result)) out.push_back(*tip);
  } else if (kind == "query") {
    out.push_back(families.mint_query_collapse(result));
  } else if (kind == "inspect") {
    out.push_back(families.mint_inspect_collapse_tips_from_result(result));
  } else if (kind == "terminal") {
    out = families.mint_terminal_file_dump_tips(result);
  } else if (kind == "skill" || kind == "reject") {
    out.push_back(receipt::Silent{});
  } else if (kind == "browser") {
    if (auto text = mint_browser_tip(result)) {
      out.push_back(receipt::BrowserTip{*text, BROWSER_DISPLAY_COUNTDOWN});
    }
  } else if (kind == "mutation") {
    out = mint_mutation_collapse_tips(array_field(result, "completedChanges"));
    auto checks = families.architecture_file_checks_from_result(result);
    if (!checks.empty()) out.push_back(receipt::FileChecks{std::move(checks)});
    auto toolchains = families.architecture_toolchains_from_result(result);
    if (!toolchains.empty()) out.push_back(receipt::Toolchains{std::move(toolchains)});
  } else if (kind == "research" || kind == "workspace_research") {
    out.push_back(mint_research_tip(result));
  } else if (is_quorvex_wire_kind(kind)) {
    out.push_back(mint_quorvex_tip(result));
  } else if (kind == "repeated_request") {
    out.push_back(receipt::RepeatedRequest{wire::executed_count_from_courier(result)});
  }
  return out;
}

}  // namespace house_tools::receipts

/*
 * Carries one browser tool call from its JSON arguments to its records. The route builds a URL
 * policy from the chat's bound folders, then the call is turned into a request, run, and its
 * answer written up as a courier and, on success, an observation for the event. A failed action
 * takes the error path and has no observation. The verb worked out for the request is reused for
 * both records, so they name the action that ran. Argument readers treat a missing value and one
 * of the wrong type alike, so bad input falls back to a default instead of stopping the call.
 */
#include "house_tools/browser/execute.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app_shell/assets/app_origin.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "layout_audit/package/format.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::browser_tool {

using dispatch::arg_i64;
using dispatch::arg_string;
using platform::Json;

namespace {

// A JSON number, or a string that reads whole as a decimal number.
std::optional<double> arg_number(const Json& arguments, std::string_view key) {
  const Json* value = platform::find_member(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string text(platform::text::trim(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  double out = 0;
  const char* begin = text.data();
  // from_chars accepts a minus sign but no leading plus, so "+1.5" has its plus skipped first.
  if (*begin == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
  // The parse must reach the end of the text, which refuses "1.5s"; "inf" and "nan" do parse and
  // are turned away by the finite check.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Only a JSON true counts: the string "true", the number 1 and a missing key all read as false.
bool arg_bool(const Json& arguments, std::string_view key) {
  const Json* value = platform::find_member(arguments, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> non_empty(std::string text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

// Arguments that are not an object are replaced by one shared empty object, so later lookups
// simply find nothing. It is static because a reference is returned; otherwise the reference
// points into `call`, which must outlive it.
const Json& arguments_of(const dispatch::ExpandedToolCall& call) {
  static const Json EMPTY = Json::object();
  return call.arguments.is_object() ? call.arguments : EMPTY;
}

}  // namespace

bool agent_browser_installed() {
  // A program named by its path is taken as given by the launcher; installed
  // means there is something there to run.
  auto binary = ::browser::launch::resolve_browser_binary();
  return binary && ::access(binary->c_str(), X_OK) == 0;
}

namespace {

// The verb a call runs.
std::string browser_verb(const dispatch::ExpandedToolCall& call) {
  // The name is trimmed and mapped from its transport form first, as the comparisons below expect
  // the house spelling. A name without a mapping is used as it stands.
  const std::string trimmed(platform::text::trim(call.name));
  std::string house = trimmed;
  if (!trimmed.empty()) {
    if (auto mapped = wire::transport_to_house(trimmed)) house = *mapped;
  }
  // These two tools have a fixed verb, so they are tested before the "action" argument, which
  // cannot override them.
  if (house == "browser_webmcp") return "webmcp";
  if (house == "browser_inspect_page") return "inspect_page";
  if (std::string action = arg_string(arguments_of(call), "action"); !action.empty()) return action;
  // Both prefixes are eight characters long, so "browser_nav" without an action gives "nav".
  if (house.size() > 7 && (house.starts_with("browser_") || house.starts_with("browser."))) return house.substr(8);
  return house;
}

// The settle delay before the action's capture, in milliseconds.
std::uint64_t delay_ms_for_verb(std::string_view verb, const Json& arguments) {
  // Milliseconds win over seconds when both are given. Clamping comes before the cast because a
  // negative value would wrap to a huge unsigned delay: -5 becomes 0, and 20000 becomes 10000.
  if (auto ms = arg_i64(arguments, "delay_ms")) return static_cast<std::uint64_t>(std::clamp<std::int64_t>(*ms, 0, 10000));
  // The limit is the same ten seconds, applied before scaling: 1.5 gives 1500 and 30 gives 10000.
  if (auto seconds = arg_number(arguments, "delay_seconds")) {
    return static_cast<std::uint64_t>(std::clamp(*seconds, 0.0, 10.0) * 1000.0);
  }
  if (verb == "inspect" || verb == "navigate" || verb == "browse_page" || verb == "inspect_page") return 2000;
  if (verb == "page_text" || verb == "read_page_text" || verb == "deepen_page") return 400;
  return 0;
}

}  // namespace

::browser::BrowserOpRequest browser_request(std::string_view lane, const dispatch::ExpandedToolCall& call) {
  const Json& args = arguments_of(call);
  ::browser::BrowserOpRequest request;
  request.lane = std::string(lane);
  request.verb = browser_verb(call);
  const bool webmcp = platform::text::ascii_eq_ignore_case(request.verb, "webmcp");
  const std::string target = arg_string(args, "target");
  const std::string selector = arg_string(args, "selector");
  request.url = non_empty(arg_string(args, "url"));
  if (webmcp) {
    // For webmcp the target is the page tool's name, so "target" and "selector" are not used for
    // it here.
    request.target = non_empty(arg_string(args, "tool"));
  } else {
    request.target = non_empty(!target.empty() ? target : selector);
  }
  request.text = non_empty(arg_string(args, "text"));
  if (platform::text::ascii_eq_ignore_case(request.verb, "scroll")) {
    // Scrolling prefers the selector, the reverse of the order above. With target "#a" and
    // selector "#b", the request's target is "#a" and its scroll selector "#b"; with only one
    // given, both fields get it.
    request.scroll_selector = non_empty(!selector.empty() ? selector : target);
  }
  if (webmcp) {
    const Json* arguments = platform::find_member(args, "arguments");
    // The page tool's arguments travel as compact JSON text. Anything but an object leaves the
    // field unset.
    if (arguments != nullptr && arguments->is_object()) request.webmcp_arguments = platform::dump_compact(*arguments);
  }
  request.delay_ms = delay_ms_for_verb(request.verb, args);
  request.amount_px = arg_i64(args, "amount_px").value_or(600);
  request.seconds = arg_number(args, "seconds").value_or(1.0);
  request.submit = arg_bool(args, "submit");
  request.full_page = arg_bool(args, "full_page");
  return request;
}

// Builds the record of a success or a failure. Optional facts are left out when empty, whereas the
// observation keeps its keys and writes null.
Json browser_courier(const dispatch::ExpandedToolCall& call, std::string_view verb,
                     const ::browser::BrowserOpResult& answer) {
  const Json& args = arguments_of(call);
  const std::string error = answer.error.value_or("");
  // Success needs both the flag and an empty error, the same test execute_browser uses to choose
  // its path.
  const bool ok = answer.ok && error.empty();
  // Text of nothing but whitespace counts as blank, so the error takes its place as content.
  const std::string content = platform::text::is_blank(answer.text) ? error : answer.text;
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "browser";
  courier["action"] = std::string(verb);
  courier["ok"] = ok;
  const std::string requested = arg_string(args, "url");
  if (!requested.empty()) courier["requestedUrl"] = requested;
  // The address reported by the answer wins over the requested one. The request keeps its own key,
  // so a page that ended up elsewhere shows both.
  const std::string url = answer.url && !answer.url->empty() ? *answer.url : requested;
  if (!url.empty()) courier["url"] = url;
  if (answer.title && !answer.title->empty()) courier["title"] = *answer.title;
  std::string target;
  if (platform::text::ascii_eq_ignore_case(verb, "webmcp")) target = arg_string(args, "tool");
  if (target.empty()) target = arg_string(args, "target");
  if (target.empty()) target = arg_string(args, "selector");
  if (!target.empty()) courier["target"] = target;
  if (std::string text = arg_string(args, "text"); !text.empty()) courier["text"] = text;
  if (answer.has_loaded_tab) courier["hasLoadedTab"] = true;
  if (answer.handed_to_user.value_or(false)) courier["handedToUser"] = true;
  // The workspace path is preferred over the plain screenshot path when the answer has one.
  const std::string shot = answer.screenshot_workspace_path ? *answer.screenshot_workspace_path
                                                            : answer.screenshot_path.value_or("");
  if (!shot.empty()) courier["screenshotPath"] = shot;
  // A missing value and zero are treated alike, so neither this key nor the next is written as 0.
  if (answer.screenshot_expires_at_ms.value_or(0) != 0) courier["screenshotExpiresAtMs"] = *answer.screenshot_expires_at_ms;
  if (answer.screenshot_bytes.value_or(0) != 0) courier["screenshotBytes"] = *answer.screenshot_bytes;
  if (!content.empty()) courier["content"] = content;
  // A failure that came without an error message reports its content instead.
  if (!ok) courier["error"] = error.empty() ? content : error;
  return courier;
}

namespace {

// What a layout_audit card shows: the map, the findings and the legend.
Json layout_audit_facts(const layout_audit::AgentPackage& package) {
  Json receipts = Json::array();
  for (const auto& r : package.receipts) {
    receipts.push_back(Json{{"kind", std::string(layout_audit::receipts::kind_name(r.kind))}, {"id", r.id}, {"text", r.text}});
  }
  // The empty share is kept as a ratio, so it is scaled before formatting: 0.25 becomes 25.
  return Json{{"summary", package.summary},
              {"controls", package.occupancy.controls},
              {"emptyPercent", layout_audit::package::fixed(package.occupancy.empty_ratio * 100, 0)},
              {"map", platform::text::join(package.occupancy.lines, "\n")},
              {"receipts", std::move(receipts)},
              {"legend", package.legend}};
}

}  // namespace

// Describes a successful action only: "ok" is fixed to true, and execute_browser calls this after
// its own success test.
Json browser_observation(const dispatch::ExpandedToolCall& call, std::string_view verb,
                         const ::browser::BrowserOpResult& answer) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  auto count_or_null = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(); };
  Json observation = Json{{"kind", call.name},
              {"action", std::string(verb)},
              {"ok", true},
              {"url", text_or_null(answer.url)},
              {"title", text_or_null(answer.title)},
              {"hasLoadedTab", answer.has_loaded_tab},
              {"handedToUser", answer.handed_to_user ? Json(*answer.handed_to_user) : Json()},
              {"screenshotPath", text_or_null(answer.screenshot_path)},
              {"screenshotWorkspacePath", text_or_null(answer.screenshot_workspace_path)},
              {"screenshotExpiresAtMs", count_or_null(answer.screenshot_expires_at_ms)},
              {"screenshotBytes", count_or_null(answer.screenshot_bytes)},
              {"snapshot", text_or_null(answer.snapshot)},
              {"pageText", text_or_null(answer.page_text)},
              {"summary", answer.text}};
  // This key is present only when the answer carries an audit.
  if (answer.layout_audit) observation["layoutAudit"] = layout_audit_facts(*answer.layout_audit);
  return observation;
}

void execute_browser(std::string_view lane, const dispatch::ExpandedToolCall& call, dispatch::HouseExecuteOut& out,
                     const ::browser::UrlPolicy& policy) {
  ::browser::BrowserOpRequest request = browser_request(lane, call);
  // browser_request does not set the policy, so it has to be filled in before the action runs.
  request.policy = policy;
  const ::browser::BrowserOpResult answer = ::browser::run_browser_op(request);
  const std::string error = answer.error.value_or("");
  const bool ok = answer.ok && error.empty();
  Json courier = browser_courier(call, request.verb, answer);
  if (ok) {
    // The content is copied out first, because the courier is moved in the call below and the
    // order in which arguments are evaluated is not fixed.
    const std::string content = courier.value("content", std::string());
    dispatch::push_ok_with_label(out, call, std::move(courier), content,
                                 browser_observation(call, request.verb, answer), std::nullopt);
    return;
  }
  // Follows the courier's own fallback, so the message pushed here matches its "error" field.
  const std::string content = platform::text::is_blank(answer.text) ? error : answer.text;
  dispatch::push_error(out, call, std::move(courier), error.empty() ? content : error);
}

void BrowserCallRoute::execute(const dispatch::ExpandedToolCall& call, wire::ToolKind family,
                               const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) {
  (void)family;
  ::browser::UrlPolicy policy;
  // Without a binding the list of local roots stays empty; with one, the main folder comes first
  // and the attached ones follow.
  if (scope.binding) {
    policy.local_roots.emplace_back(scope.binding->main.folder);
    for (const auto& folder : scope.binding->attached) policy.local_roots.emplace_back(folder.folder);
  }
  // The app's own origin and its asset scheme are refused as prefixes; the added colon ends the
  // scheme name, so a longer scheme that merely starts the same does not match.
  policy.refused_prefixes = {std::string(app_shell::assets::APP_ORIGIN), std::string(app_shell::assets::ASSET_SCHEME) + ":"};
  execute_browser(platform::text::trim(scope.turn.thread_id), call, out, policy);
}

}  // namespace house_tools::browser_tool

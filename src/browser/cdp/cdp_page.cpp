/*
 * Opens a browser tab, drives it over its DevTools socket and closes it again. Requests go out
 * under rising ids; a call that waits for its reply matches it by id and hands frames without an
 * id to take_event, as drains do. Events are therefore handled only while something reads the
 * socket. In a tab kept to the public web this matters twice over: its requests stay paused until
 * take_event has seen them, so its page loads only while it is read from. The restrictions go in
 * before the navigation is sent, and fetch tasks that answer through the socket have to end before
 * it does.
 */
#include "browser/cdp/cdp_page.hpp"

#include <thread>

#include "browser/cdp/pinned_fetches.hpp"
#include "browser/cdp/public_reach.hpp"

#include "platform/http/http.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace browser::cdp {

namespace {

using Clock = std::chrono::steady_clock;

// A missing member and one that is not a string both give an empty string, so callers test for
// emptiness alone.
std::string member_text(const Json& object, std::string_view key) {
  const Json* value = platform::find_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::uint64_t> member_unsigned(const Json& object, std::string_view key) {
  const Json* value = platform::find_member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // The unsigned case comes first because the JSON library also counts unsigned values as
  // integers, and one above the signed 64-bit maximum would not survive the signed read below.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  // A fraction is cut off, not rounded: 12.9 gives 12, while -0.5 gives no value.
  const double d = value->get<double>();
  return d < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
}

std::string console_arg_text(const Json& arg) {
  if (const Json* value = platform::find_member(arg, "value")) {
    // Strings are taken bare and other values as JSON, so "a" gives a and {"n":1} gives {"n":1}.
    // Objects logged by reference carry no value and fall through to their description.
    return value->is_string() ? value->get<std::string>() : platform::dump_compact(*value);
  }
  if (std::string d = member_text(arg, "description"); !d.empty()) return d;
  return member_text(arg, "unserializableValue");
}

std::string ws_error_text(ReadStatus status, const std::string& reason) {
  return status == ReadStatus::Failed ? "CDP read failed: " + reason : std::string("CDP connection closed");
}

// The reply to request `id` on a socket that carries nothing else we want
// (the browser-level socket), within `limit`.
platform::Result<Json> await_reply(WsConnection& ws, std::uint64_t id, Millis limit) {
  // The deadline is fixed once, so frames that are skipped below use up the same limit and cannot
  // prolong the wait.
  const auto deadline = Clock::now() + limit;
  std::string frame;
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return platform::fail("timed out after " + std::to_string(limit.count()) + " ms");
    const ReadStatus status = ws.read(frame, left);
    if (status == ReadStatus::Quiet) continue;
    if (status != ReadStatus::Message) return platform::fail(ws_error_text(status, frame));
    auto message = platform::parse_json(frame);
    if (!message || !message->is_object()) continue;
    const Json* got = platform::find_member(*message, "id");
    if (got == nullptr || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
    if (const Json* error = platform::find_member(*message, "error")) {
      return platform::fail(platform::dump_compact(*error));
    }
    return *message;
  }
}

platform::Result<std::string> new_target_over_socket(const std::string& browser_ws) {
  auto ws = WsConnection::connect(browser_ws, cdp_limits().connect);
  if (!ws) return platform::fail("Browser CDP connect failed: " + ws.error());
  // The tab starts on about:blank so that create_target can attach and set its restrictions before
  // the real address is requested. Id 1 cannot clash, as this socket is new and carries this one
  // request.
  const Json request = {{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}};
  if (auto sent = (*ws)->send(platform::dump_compact(request), cdp_limits().connect); !sent) {
    return platform::fail("Target.createTarget send failed: " + sent.error());
  }
  auto reply = await_reply(**ws, 1, cdp_limits().create_target);
  if (!reply) return platform::fail("Target.createTarget failed: " + reply.error());
  const std::string id = member_text(reply->value("result", Json::object()), "targetId");
  if (id.empty()) return platform::fail("Target.createTarget failed: no target id");
  return id;
}

}  // namespace

// One set of limits serves the whole process: a change made through the reference applies to every
// wait that reads the limit afterwards.
CdpLimits& cdp_limits() {
  static CdpLimits limits;
  return limits;
}

Json UncaughtException::to_json() const {
  Json out = {{"source", source}, {"text", text}};
  if (url) out["url"] = *url;
  if (line_number) out["lineNumber"] = *line_number;
  if (column_number) out["columnNumber"] = *column_number;
  return out;
}

// The path is appended as it stands, so it must begin with a slash and already be encoded. Any
// status outside 200 to 299 is a failure and its body is dropped: a 404 becomes "HTTP 404".
platform::Result<Json> devtools_http_json(std::uint16_t port, std::string_view path, std::string_view method) {
  platform::http::Request request;
  request.method = std::string(method);
  request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  request.connect_timeout = cdp_limits().http;
  request.total_timeout = cdp_limits().http;
  auto response = platform::http::send(request);
  if (!response) return platform::fail(response.error().message);
  if (response->status < 200 || response->status >= 300) {
    return platform::fail("HTTP " + std::to_string(response->status));
  }
  return platform::parse_json(response->body);
}

platform::Result<std::vector<TargetInfo>> list_page_targets(std::uint16_t port) {
  const Json list = VV_TRY(devtools_http_json(port, "/json/list"));
  std::vector<TargetInfo> pages;
  // A reply that is valid JSON but not an array counts as no open pages, not as a failure.
  if (!list.is_array()) return pages;
  for (const Json& entry : list) {
    TargetInfo info{member_text(entry, "id"), member_text(entry, "type"), member_text(entry, "url"),
                    member_text(entry, "title"), member_text(entry, "webSocketDebuggerUrl")};
    if (info.type == "page") pages.push_back(std::move(info));
  }
  return pages;
}

CdpPage::CdpPage(std::unique_ptr<WsConnection> ws, std::string ws_url, std::string target_id)
    : ws_(std::move(ws)), ws_url_(std::move(ws_url)), target_id_(std::move(target_id)) {}
// The move operations and the destructor are defined in this file because the header only declares
// PublicReach and PinnedFetches, and a unique_ptr needs the complete type to delete its object.
CdpPage::CdpPage(CdpPage&&) noexcept = default;
CdpPage& CdpPage::operator=(CdpPage&& other) noexcept {
  // The fetches answer through this page's socket: they end before it goes.
  fetches_.reset();
  ws_ = std::move(other.ws_);
  reach_ = std::move(other.reach_);
  // The fetches hold the plain address of the WsConnection. Moving the unique_ptr hands over the
  // same object at the same address, so that pointer still fits after the move.
  fetches_ = std::move(other.fetches_);
  ws_url_ = std::move(other.ws_url_);
  target_id_ = std::move(other.target_id_);
  next_id_ = other.next_id_;
  exceptions = std::move(other.exceptions);
  collect_exceptions = other.collect_exceptions;
  load_fired = other.load_fired;
  dismiss_dialogs = other.dismiss_dialogs;
  dialog = std::move(other.dialog);
  return *this;
}
CdpPage::~CdpPage() = default;

// The socket is closed but ws_ is left in place, because another thread may be inside a read on
// it.
void CdpPage::interrupt() {
  if (ws_) ws_->close();
}

platform::Result<CdpPage> CdpPage::attach(std::string ws_url, std::string target_id) {
  auto ws = WsConnection::connect(ws_url, cdp_limits().connect);
  if (!ws) return platform::fail("Page CDP connect failed: " + ws.error());
  if (target_id.empty()) {
    const auto slash = ws_url.rfind('/');
    // Without a given id the last part of the address is used: ".../devtools/page/AB12" gives
    // "AB12". This has to happen before ws_url is moved into the page.
    if (slash != std::string::npos) target_id = ws_url.substr(slash + 1);
  }
  CdpPage page(std::move(*ws), std::move(ws_url), std::move(target_id));
  // The load and dialog events come only with Page enabled, the exception and console events only
  // with Runtime enabled.
  VV_TRY(page.call("Page.enable"));
  VV_TRY(page.call("Runtime.enable"));
  return page;
}

namespace {

const Json& request_patterns() {
  // Matches every address and pauses at the request stage, before anything has been sent to the
  // server.
  static const Json patterns = Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
  return patterns;
}

// The browser's request pause does not see WebSocket handshakes (nor does
// its URL blocking), so a tab that only reads a page has no socket to open;
// and no service worker or shared worker, which belong to no tab: a page's
// auto-attach never holds them, so no tab's pause would see their requests.
constexpr std::string_view NO_SOCKETS_SCRIPT =
    "(() => { for (const name of ['WebSocket', 'WebSocketStream', 'WebTransport', 'SharedWorker']) {"
    " try { Object.defineProperty(globalThis, name, {value: undefined, writable: false, configurable: false}); }"
    " catch (e) {} }"
    " try { if (globalThis.navigator && navigator.serviceWorker) Object.defineProperty(navigator.serviceWorker,"
    " 'register', {value: () => Promise.reject(new Error('not in this tab')), writable: false, configurable: false}); }"
    " catch (e) {} })()";

}  // namespace

platform::Result<void> CdpPage::keep_to_public_web(std::string_view tab_url) {
  reach_ = std::make_unique<PublicReach>(tab_url);
  // Their answers carry ids of their own, far from the page's, so that a
  // reply read for one of them is never taken for a call's (the browser
  // takes 32-bit ids only).
  fetches_ = std::make_unique<PinnedFetches>(
      [ws = ws_.get(), next = std::make_shared<std::atomic<std::uint64_t>>(std::uint64_t{1} << 30)](
          const std::string& method, Json params, const std::string& session) {
        // Several fetch tasks may answer at once, so the counter is atomic. An atomic cannot be
        // copied; behind a shared_ptr it lets the function be copied, with all copies drawing from
        // one count. It starts at 1073741824, while the page's own ids count up from 1.
        Json request = {{"id", next->fetch_add(1)}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) request["sessionId"] = session;
        (void)ws->send(platform::dump_compact(request), cdp_limits().read_quiet);
      });
  // reach_ and fetches_ must be set by now: from here on pauses can arrive during any call, and
  // take_event uses both to answer them.
  VV_TRY(call("Fetch.enable", {{"patterns", request_patterns()}}));
  VV_TRY(call("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(NO_SOCKETS_SCRIPT)}}));
  // Frames of other sites run in processes of their own and workers in
  // threads of their own; each is a target whose requests this page's pause
  // does not see, so each is held the same way before it starts.
  VV_TRY(call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}));
  return {};
}

// Runs from take_event, often in the middle of another call's read, so nothing here waits for a
// reply: a nested read could swallow the one the outer call needs. The order of sending does the
// work instead, since the target stays halted until the last message releases it.
void CdpPage::hold_attached_target(const Json& params) {
  const std::string session = member_text(params, "sessionId");
  if (session.empty()) return;
  const std::string type = member_text(params.value("targetInfo", Json::object()), "type");
  send_unanswered("Fetch.enable", {{"patterns", request_patterns()}}, session);
  // A frame gets the script for each document it will create; a worker has no documents, so the
  // script is evaluated directly in its global scope.
  if (type == "iframe") {
    send_unanswered("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(NO_SOCKETS_SCRIPT)}}, session);
  } else {
    send_unanswered("Runtime.evaluate", {{"expression", std::string(NO_SOCKETS_SCRIPT)}}, session);
  }
  send_unanswered("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                  session);
  // Must stay last. Sent earlier, it would let the target run before its requests are paused and
  // its socket constructors removed.
  send_unanswered("Runtime.runIfWaitingForDebugger", Json::object(), session);
}

platform::Result<CdpPage> CdpPage::create_target(std::uint16_t port, std::string_view url, TabReach reach,
                                                 const platform::runtime::CancellationToken* cancel) {
  const auto stopped = [cancel] { return cancel != nullptr && cancel->is_cancelled(); };
  if (stopped()) return platform::fail(std::string(CANCELLED_TEXT));
  auto version = devtools_http_json(port, "/json/version");
  if (!version) return platform::fail("Chrome /json/version failed: " + version.error());
  const std::string browser_ws = member_text(*version, "webSocketDebuggerUrl");

  std::string target_id;
  std::string page_ws;
  auto created = new_target_over_socket(browser_ws);
  if (created) {
    target_id = *created;
    page_ws = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + target_id;
  } else {
    // Some builds refuse new targets over the browser socket; the HTTP
    // endpoint for new pages does the same job.
    auto fallback = devtools_http_json(port, "/json/new?about:blank", "PUT");
    // The error of the first attempt, over the browser socket, is the one reported when the
    // fallback fails too.
    if (!fallback) return platform::fail(created.error());
    target_id = member_text(*fallback, "id");
    page_ws = member_text(*fallback, "webSocketDebuggerUrl");
    if (page_ws.empty()) return platform::fail(created.error());
  }

  auto page = attach(page_ws, target_id);
  // With a failed attach there is no page socket to send Page.close on, so the new tab is closed
  // through the HTTP endpoint, and a stop during the attach takes the same way.
  if (!page || stopped()) {
    (void)devtools_http_json(port, "/json/close/" + target_id);
    return platform::fail(page ? std::string(CANCELLED_TEXT) : page.error());
  }
  // A stop ends every wait below at once; the tab is closed on the way out.
  platform::runtime::CancelRegistration stop;
  if (cancel != nullptr) stop = cancel->on_cancel([ws = page->ws_.get()] { ws->close(); });
  // The stop has already closed the page's socket, so the tab is closed over HTTP here instead of
  // through close().
  const auto end_stopped = [&]() -> platform::Result<CdpPage> {
    page->fetches_.reset();
    (void)devtools_http_json(port, "/json/close/" + target_id);
    return platform::fail(std::string(CANCELLED_TEXT));
  };
  if (reach == TabReach::PublicWebOnly) {
    if (auto kept = page->keep_to_public_web(url); !kept) {
      // A stop makes the pending call fail like any lost connection. Asking for it first lets the
      // caller see "cancelled" and not a socket error; the checks after the send and the read
      // below do the same.
      if (stopped()) return end_stopped();
      close(std::move(*page));
      return platform::fail(kept.error());
    }
  }
  // The reply to a navigation comes once it commits; a server that holds the
  // response back must not hold the caller, so past the limit the page goes
  // on loading and the readiness wait takes over.
  const Json params = {{"url", std::string(url)}};
  // Sent by hand and not through call(), because running out of time is a failure there but an
  // accepted outcome here.
  const std::uint64_t id = page->next_id_++;
  const Json request = {{"id", id}, {"method", "Page.navigate"}, {"params", params}};
  if (auto sent = page->ws_->send(platform::dump_compact(request), cdp_limits().connect); !sent) {
    if (stopped()) return end_stopped();
    close(std::move(*page));
    return platform::fail("CDP send failed: " + sent.error());
  }
  const auto deadline = Clock::now() + cdp_limits().create_target;
  std::string frame;
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const ReadStatus status = page->ws_->read(frame, left);
    // The read was given all the time left, so silence means the limit is used up; the tab is
    // returned still loading.
    if (status == ReadStatus::Quiet) break;
    if (stopped()) return end_stopped();
    if (status != ReadStatus::Message) {
      return platform::fail(ws_error_text(status, frame));
    }
    auto message = platform::parse_json(frame);
    if (!message || !message->is_object()) continue;
    const Json* got = platform::find_member(*message, "id");
    if (got == nullptr) {
      // In a public-web-only tab the navigation's own request is paused and announced as an event.
      // Without taking events here it would never be answered, and the navigation could not
      // commit.
      page->take_event(*message);
      continue;
    }
    if (!got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
    // Page.navigate reports a failed load inside a normal result, for instance
    // "net::ERR_NAME_NOT_RESOLVED", so the text has to be looked for there.
    const std::string error_text = member_text(message->value("result", Json::object()), "errorText");
    if (!error_text.empty()) {
      close(std::move(*page));
      return platform::fail("Navigation to " + std::string(url) + " failed: " + error_text);
    }
    break;
  }
  if (stopped()) return end_stopped();
  return std::move(*page);
}

platform::Result<Json> CdpPage::call(std::string_view method, Json params) {
  return await_call(method, std::move(params), cdp_limits().call_total, cdp_limits().read_quiet);
}

platform::Result<Json> CdpPage::call_within(std::string_view method, Json params, Millis limit) {
  // The quiet limit equals the given limit, so silence does not end the wait early; the total is
  // capped. With the default limits, 60000 is cut to 25000, while 2000 stays 2000.
  return await_call(method, std::move(params), std::min(limit, cdp_limits().call_total), limit);
}

void CdpPage::send_unanswered(std::string_view method, Json params, std::string_view session_id) {
  if (!ws_) return;
  // The id comes from the same counter as those of awaited calls, so a late reply matches no
  // pending id and is skipped by whichever read meets it.
  Json request = {{"id", next_id_++}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (!session_id.empty()) request["sessionId"] = std::string(session_id);
  (void)ws_->send(platform::dump_compact(request), cdp_limits().read_quiet);
}

platform::Result<Json> CdpPage::await_call(std::string_view method, Json params, Millis total, Millis quiet) {
  if (!ws_) return platform::fail("CDP connection closed");
  const std::uint64_t id = next_id_++;
  const Json request = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (auto sent = ws_->send(platform::dump_compact(request), cdp_limits().read_quiet); !sent) {
    return platform::fail("CDP send failed: " + sent.error());
  }
  const auto started = Clock::now();
  std::string frame;
  while (true) {
    const auto left = total - std::chrono::duration_cast<Millis>(Clock::now() - started);
    if (left.count() <= 0) return platform::fail("CDP timeout waiting for " + std::string(method));
    // Two limits run together: each frame starts a new quiet period, while the total keeps
    // shrinking. With the defaults, a silent socket fails after 5 seconds, and one with a steady
    // flow of events after 25.
    const ReadStatus status = ws_->read(frame, std::min(left, quiet));
    if (status == ReadStatus::Quiet) return platform::fail("CDP timeout waiting for " + std::string(method));
    if (status != ReadStatus::Message) return platform::fail(ws_error_text(status, frame));
    auto message = platform::parse_json(frame);
    if (!message || !message->is_object()) continue;
    const Json* got = platform::find_member(*message, "id");
    if (got == nullptr) {
      // This may send further requests and use up ids, which is why the awaited id is held in a
      // local. It reads no frames itself, so the reply cannot be lost to it.
      take_event(*message);
      continue;
    }
    if (!got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
    if (const Json* error = platform::find_member(*message, "error")) {
      return platform::fail("CDP " + std::string(method) + " error: " + platform::dump_compact(*error));
    }
    return std::move(*message);
  }
}

void CdpPage::drain_for(Millis duration) {
  if (!ws_) return;
  const auto deadline = Clock::now() + duration;
  std::string frame;
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return;
    // With the default limits drain_for(120 ms) returns after 40 ms of silence, and takes the full
    // 120 only if frames keep coming.
    const ReadStatus status = ws_->read(frame, std::min(left, cdp_limits().drain_quiet));
    if (status != ReadStatus::Message) return;
    auto message = platform::parse_json(frame);
    // Frames with an id are dropped: no call is waiting during a drain, so they are replies to
    // unanswered requests or to calls that gave up.
    if (message && message->is_object() && !message->contains("id")) take_event(*message);
  }
}

void CdpPage::take_event(const Json& message) {
  const std::string method = member_text(message, "method");
  if (reach_) {
    const std::string session = member_text(message, "sessionId");
    if (method == "Fetch.requestPaused") {
      const Json paused = message.value("params", Json::object());
      auto answer = reach_->answer(paused);
      // A pinned answer has to be fetched first, which is left to a fetch task so that this read
      // is not held up; other answers go out at once. Both carry the session of the event, since
      // the reply must reach the target that paused.
      if (answer.pinned) {
        fetches_->start(paused, std::move(*answer.pinned), session);
      } else {
        send_unanswered(answer.method, std::move(answer.params), session);
      }
      return;
    }
    if (method == "Target.attachedToTarget") {
      hold_attached_target(message.value("params", Json::object()));
      return;
    }
    // The page's own events are the only ones read further.
    if (!session.empty()) return;
  }
  if (method == "Page.loadEventFired") {
    // The flag is only raised here. Whoever wants to wait for a further load has to set it to
    // false beforehand.
    load_fired = true;
    return;
  }
  if (method == "Page.javascriptDialogOpening" && dismiss_dialogs) {
    const Json params = message.value("params", Json::object());
    // Only the first dialog is kept, as in "alert: Saved"; later ones are dismissed without a
    // record until the caller clears the field.
    if (!dialog) dialog = member_text(params, "type") + ": " + member_text(params, "message");
    // Not awaited, because the dialog may have opened during a call whose reply is held back until
    // it is gone.
    send_unanswered("Page.handleJavaScriptDialog", {{"accept", false}});
    return;
  }
  if (!collect_exceptions) return;
  const Json params = message.value("params", Json::object());
  if (method == "Runtime.exceptionThrown") {
    const Json details = params.value("exceptionDetails", Json::object());
    // For a thrown Error the description holds the message and the stack. A thrown value without
    // one falls back to the general text, then to a fixed phrase, so only text made of blanks is
    // dropped below.
    std::string text = member_text(details.value("exception", Json::object()), "description");
    if (text.empty()) text = member_text(details, "text");
    if (text.empty()) text = "Uncaught exception";
    if (platform::text::is_blank(text)) return;
    UncaughtException record{"runtime.exceptionThrown", std::move(text), std::nullopt, std::nullopt, std::nullopt};
    if (std::string url = member_text(details, "url"); !url.empty()) record.url = std::move(url);
    // DevTools counts lines and columns from 0 and the numbers are stored as they come, so the
    // first line of a script is 0.
    record.line_number = member_unsigned(details, "lineNumber");
    record.column_number = member_unsigned(details, "columnNumber");
    exceptions.push_back(std::move(record));
    return;
  }
  if (method == "Runtime.consoleAPICalled") {
    const std::string type = platform::text::ascii_lower(member_text(params, "type"));
    if (type != "error" && type != "assert") return;
    std::string text;
    if (const Json* args = platform::find_member(params, "args"); args != nullptr && args->is_array()) {
      for (const Json& arg : *args) {
        // Arguments are joined with spaces: "failed" and 404 give "failed 404".
        if (!text.empty()) text += ' ';
        text += console_arg_text(arg);
      }
    }
    if (platform::text::is_blank(text)) return;
    UncaughtException record{"runtime.consoleAPICalled." + type, std::move(text), std::nullopt, std::nullopt,
                             std::nullopt};
    const Json frames = params.value("stackTrace", Json::object()).value("callFrames", Json::array());
    // The first call frame is the innermost one, where the console call was made. Without a stack
    // the address and the numbers stay unset.
    if (frames.is_array() && !frames.empty()) {
      if (std::string url = member_text(frames[0], "url"); !url.empty()) record.url = std::move(url);
      record.line_number = member_unsigned(frames[0], "lineNumber");
      record.column_number = member_unsigned(frames[0], "columnNumber");
    }
    exceptions.push_back(std::move(record));
  }
}

void CdpPage::wait_ready() {
  const CdpLimits limits = cdp_limits();
  const auto deadline = Clock::now() + limits.ready_deadline;
  while (connected()) {
    drain_for(limits.ready_drain);
    auto state = call("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}});
    // A failed or timed-out call leaves the state empty, which counts as not ready yet, so the
    // loop tries again until the deadline or the end of the socket.
    const std::string value = state ? member_text((*state)["result"].value("result", Json::object()), "value") : "";
    if (value == "interactive" || value == "complete" || Clock::now() >= deadline) break;
    // A socket ended meanwhile (an interrupt) ends the pause too.
    (void)ws_->wait_ended(std::min(limits.ready_pause, std::chrono::duration_cast<Millis>(deadline - Clock::now())));
  }
  // Takes in events that trail the load, such as late errors; it too ends early once the page
  // falls silent.
  drain_for(limits.ready_settle);
}

// The script read_meta evaluates.
static std::string read_meta_expression(std::size_t limit) {
  // The limit counts code points. The length test is a cheap first check in UTF-16 units; only a
  // text that exceeds it is split into code points, so no surrogate pair is cut in half. With a
  // limit of 2, two emoji have length 4 but count as 2 and stay whole. The three fields come back
  // as one JSON string.
  return "(() => { const limit = " + std::to_string(limit) +
         "; const b = document.body;"
         " let t = b ? (b.innerText || b.textContent || '') : '';"
         " t = t.replace(/[^\\S\\n]+\\n/g, '\\n').replace(/\\n{3,}/g, '\\n\\n').trim();"
         " if (t.length > limit) { const cp = Array.from(t); if (cp.length > limit) t = cp.slice(0, limit).join(''); }"
         " return JSON.stringify({title: document.title || '', url: location.href || '', text: t}); })()";
}

platform::Result<PageMeta> CdpPage::read_meta(std::size_t limit) {
  const Json reply = VV_TRY(call("Runtime.evaluate", {{"expression", read_meta_expression(limit)},
                                                      {"returnByValue", true}}));
  // The outer "result" is the protocol's answer, the inner one the evaluated object, whose "value"
  // is the script's JSON string.
  const Json* value = reply.contains("result") && reply["result"].contains("result")
                          ? platform::find_member(reply["result"]["result"], "value")
                          : nullptr;
  // If the script gave no string, the empty object leaves all three fields empty; read_meta fails
  // only when the call itself fails.
  const std::string text = value != nullptr && value->is_string() ? value->get<std::string>() : "{}";
  auto parsed = platform::parse_json(text);
  const Json object = parsed && parsed->is_object() ? *parsed : Json::object();
  return PageMeta{member_text(object, "title"), member_text(object, "url"), member_text(object, "text")};
}

void CdpPage::close(CdpPage page) {
  // Ends the fetch tasks while the socket they answer through still exists.
  page.fetches_.reset();
  if (!page.ws_) return;
  const std::uint64_t id = page.next_id_++;
  const Json request = {{"id", id}, {"method", "Page.close"}, {"params", Json::object()}};
  if (page.ws_->send(platform::dump_compact(request), Millis(1000))) {
    // The browser ends the page's socket once the target is gone; waiting
    // for that (briefly) means the page is no longer listed when we return.
    std::string frame;
    const auto deadline = Clock::now() + Millis(2000);
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
      // Whatever still arrives is discarded without take_event. Any status other than a message
      // ends the wait, and the 2 seconds bound it if the browser leaves the socket open.
      if (page.ws_->read(frame, left) != ReadStatus::Message) break;
    }
  }
  page.ws_->close();
  page.ws_.reset();
}

}  // namespace browser::cdp

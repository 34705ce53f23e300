#pragma once

// The DevTools connection to one page target of the agent browser: requests
// matched to their replies by id, the page's events taken in by every read
// (its load event and, when asked, its uncaught errors), and the few page
// reads every caller shares. Every wait has a limit; nothing here waits on
// the browser without one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/ws_connection.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace browser::cdp {

using platform::Json;

// The time limits of the DevTools client. Tests scale them down through
// `cdp_limits()`; the program keeps these values.
struct CdpLimits {
  Millis read_quiet{5000};        // one read that brings nothing
  Millis call_total{25000};       // a call from its send to its reply
  Millis drain_quiet{40};         // a drain ends after this much silence
  Millis connect{5000};           // opening a DevTools socket
  Millis create_target{8000};     // waiting for a new target's id
  Millis http{5000};              // one request to the browser's HTTP endpoints
  Millis ready_deadline{20000};   // wait_ready's whole wait
  Millis ready_drain{120};        // each wait_ready round's drain
  Millis ready_settle{350};       // the drain once the page is ready
  Millis ready_pause{150};        // the pause between rounds
  Millis action_settle{300};      // after a click, a key or a history step, before the readiness wait
};
CdpLimits& cdp_limits();

struct UncaughtException {
  std::string source;
  std::string text;
  std::optional<std::string> url;
  std::optional<std::uint64_t> line_number;
  std::optional<std::uint64_t> column_number;

  // {"source", "text", "url"?, "lineNumber"?, "columnNumber"?}
  Json to_json() const;
};

struct PageMeta {
  std::string title;
  std::string url;
  std::string text;
};

// One entry of the browser's /json/list.
struct TargetInfo {
  std::string id;
  std::string type;
  std::string url;
  std::string title;
  std::string ws_url;
};

// GET http://127.0.0.1:{port}{path}; the body parsed as JSON.
platform::Result<Json> devtools_http_json(std::uint16_t port, std::string_view path, std::string_view method = "GET");
// The browser's open page targets.
platform::Result<std::vector<TargetInfo>> list_page_targets(std::uint16_t port);

class PublicReach;
class PinnedFetches;

// What a page opening stopped by its caller's token fails with.
inline constexpr std::string_view CANCELLED_TEXT = "cancelled";

// Where a new tab's page may send requests: anywhere (the person's own app
// on a local dev server), or only to public addresses (a page of the web).
enum class TabReach { Anywhere, PublicWebOnly };

class CdpPage {
 public:
  // Opens a new page at `url` (through the browser's own socket, else the
  // HTTP endpoint for new pages) and attaches to it with Page and Runtime on;
  // a public-web-only tab holds its requests to public addresses from its
  // first one on.
  // A fired `cancel` ends the opening at once with "cancelled" (the new
  // tab is closed).
  static platform::Result<CdpPage> create_target(std::uint16_t port, std::string_view url,
                                                 TabReach reach = TabReach::Anywhere,
                                                 const platform::runtime::CancellationToken* cancel = nullptr);
  // Attaches to an open page by its socket address, Page and Runtime on.
  static platform::Result<CdpPage> attach(std::string ws_url, std::string target_id = {});

  CdpPage(CdpPage&&) noexcept;
  CdpPage& operator=(CdpPage&&) noexcept;
  ~CdpPage();

  // One request; the whole reply (the answer lies under "result").
  platform::Result<Json> call(std::string_view method, Json params = Json::object());
  // The same with its own limit on the whole wait: a page whose main thread
  // is busy never answers, and asking is how that is found out.
  platform::Result<Json> call_within(std::string_view method, Json params, Millis limit);
  // Takes in events until `duration` has passed, a read brings nothing for
  // the drain's quiet limit, or the socket ends.
  void drain_for(Millis duration);
  // Waits for "interactive" or "complete"; at the deadline it returns as if
  // ready. Never fails.
  void wait_ready();
  // Title, address and body text (cut to `limit` characters) of the page.
  platform::Result<PageMeta> read_meta(std::size_t limit);
  // "Page.close", answer ignored, connection dropped. Always succeeds.
  static void close(CdpPage page);

  // Ends the DevTools socket from any thread: every wait of the page returns
  // at once and nothing more is read (a stop of the caller).
  void interrupt();

  const std::string& ws_url() const { return ws_url_; }
  const std::string& target_id() const { return target_id_; }
  bool connected() const { return ws_ != nullptr && !ws_->ended(); }

  std::vector<UncaughtException> exceptions;
  bool collect_exceptions = false;
  bool load_fired = false;
  // A page with an open alert, confirm or prompt answers nothing until the
  // dialog goes; when set, each one is dismissed as it opens and the first
  // is kept as "type: message".
  bool dismiss_dialogs = false;
  std::optional<std::string> dialog;

 private:
  CdpPage(std::unique_ptr<WsConnection> ws, std::string ws_url, std::string target_id);
  void take_event(const Json& message);
  platform::Result<void> keep_to_public_web(std::string_view tab_url);
  platform::Result<Json> await_call(std::string_view method, Json params, Millis total, Millis quiet);
  // Sends a request whose answer nobody waits for (it is skipped when read),
  // to the page or to one of its frames or workers by their session.
  void send_unanswered(std::string_view method, Json params, std::string_view session_id = {});
  // A frame in a process of its own or a worker of a public-web-only tab,
  // held like the page before it runs.
  void hold_attached_target(const Json& params);

  std::unique_ptr<WsConnection> ws_;
  std::unique_ptr<PublicReach> reach_;
  // After ws_, which its fetches answer through: they end before it goes.
  std::unique_ptr<PinnedFetches> fetches_;
  std::string ws_url_;
  std::string target_id_;
  std::uint64_t next_id_ = 1;
};

}  // namespace browser::cdp

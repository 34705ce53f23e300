/*
 * Turns one browser request into DevTools calls and a result record. run_browser_op normalises the
 * verb, dispatch picks the handler, and handlers that act on an open page go through
 * on_working_tab, which finds the lane's tab and fills in the url and title afterwards. What a
 * lane remembers (its tab's socket address, element refs, walk steps, cached snapshot) lives in
 * the shared session, whose lock is taken for short reads and writes and let go before the browser
 * is called. An inspect or snapshot stores the refs that a later click or type resolves, so one of
 * them has to come first when a target is given as e3. Background reads use a tab of their own and
 * close it again, and a janitor task sweeps out old screenshot files.
 */
#include "browser/session/browser_ops.hpp"

#include <cmath>
#include <filesystem>
#include <thread>

#include "browser/launch/launcher.hpp"
#include "browser/page_text/public_address.hpp"
#include "browser/session/control_map.hpp"
#include "browser/session/layout_audit_op.hpp"
#include "browser/session/session.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace browser {

using platform::Json;
using Millis = std::chrono::milliseconds;

namespace {

// Upper bound for each requested pause: a delay_ms of 25000 sleeps for 10000, so that a request
// cannot hold its task much longer than that by its delay alone.
constexpr std::uint64_t MAX_DELAY_MS = 10000;

// Trims, lowercases and turns dashes into underscores, so " Go-Back " becomes "go_back". dispatch
// compares against this form only, so new verbs there must be spelled in lower case with
// underscores.
std::string normalize_verb(std::string_view verb) {
  std::string v = platform::text::ascii_lower(platform::text::trim(verb));
  for (char& c : v) {
    if (c == '-') c = '_';
  }
  return v;
}

void settle(std::uint64_t delay_ms) {
  if (delay_ms > 0) std::this_thread::sleep_for(Millis(std::min(delay_ms, MAX_DELAY_MS)));
}

// Evaluates an expression and returns its plain value. The outer "result" is the protocol reply
// and the inner one the remote object, hence the two steps down. A failed call and a result
// without a value both come back as null, so callers test the type before they use it.
Json eval_value(cdp::CdpPage& page, const std::string& expression, bool await_promise = false) {
  auto reply = page.call("Runtime.evaluate", {{"expression", expression},
                                              {"returnByValue", true},
                                              {"awaitPromise", await_promise}});
  if (!reply) return Json();
  return reply->value("result", Json::object()).value("result", Json::object()).value("value", Json());
}

struct Where {
  std::string url;
  std::string title;
};

// Asks for both values in one evaluation, so that url and title belong to the same document. When
// the page cannot answer, both stay empty, which callers take as unknown.
Where where_is(cdp::CdpPage& page) {
  const Json v = eval_value(page, "JSON.stringify([location.href, document.title || ''])");
  if (v.is_string()) {
    if (auto parsed = platform::parse_json(v.get<std::string>()); parsed && parsed->is_array() && parsed->size() == 2) {
      return {(*parsed)[0].get<std::string>(), (*parsed)[1].get<std::string>()};
    }
  }
  return {};
}

// Decides between a ref and a CSS selector: "e12" is a ref, while "e" and "email" go to
// querySelector. A selector made of e and digits alone can therefore not be used.
bool is_ref(std::string_view target) {
  if (target.size() < 2 || target[0] != 'e') return false;
  return target.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// The remote object of a live [e#] ref or a CSS selector.
platform::Result<std::string> resolve_target(cdp::CdpPage& page, std::string_view lane, std::string_view target) {
  if (is_ref(target)) {
    std::optional<ElementRef> ref;
    {
      // The ref is copied out and the lock released at the end of this block, so the DevTools call
      // below does not run while other lanes wait for the session.
      auto session = SESSION().lock();
      if (!session) return platform::fail(session.error());
      if (const LaneSurface* s = surface((*session)->lanes, lane)) {
        auto it = s->refs.find(std::string(target));
        if (it != s->refs.end()) ref = it->second;
      }
    }
    if (!ref) {
      return platform::fail("Unknown element ref " + std::string(target) +
                            ". Use a ref from the live browser section.");
    }
    // The stored backend node id is turned into an object id that functions can be called on. A
    // failed call and a reply without an objectId are treated alike: the element has gone since
    // the refs were captured.
    auto resolved = page.call("DOM.resolveNode", {{"backendNodeId", ref->backend_node_id}});
    const std::string id = resolved ? resolved->value("result", Json::object())
                                          .value("object", Json::object())
                                          .value("objectId", std::string())
                                    : std::string();
    if (id.empty()) {
      return platform::fail("Element " + std::string(target) + " is no longer on the page.");
    }
    return id;
  }
  // The selector is written as a JSON string, so quotes and backslashes in it stay inside the
  // script's literal. returnByValue is left out on purpose of the lookup: only a remote object
  // carries the objectId needed here.
  auto found = page.call("Runtime.evaluate", {{"expression", "document.querySelector(" +
                                                                 platform::dump_compact(Json(std::string(target))) +
                                                                 ")"}});
  if (!found) return platform::fail(found.error());
  const Json result = found->value("result", Json::object());
  // querySelector throws on bad selector syntax, which arrives as exceptionDetails in a successful
  // reply. No match is a null result without an objectId, and gets its own message below.
  if (result.contains("exceptionDetails")) return platform::fail("Invalid selector: " + std::string(target));
  const std::string id = result.value("result", Json::object()).value("objectId", std::string());
  if (id.empty()) return platform::fail("No element matches " + std::string(target) + ".");
  return id;
}

// Runs a function with the resolved element as `this`. The object id belongs to the document it
// was resolved in, so resolve_target is called anew for each action.
platform::Result<Json> call_on(cdp::CdpPage& page, const std::string& object_id, const std::string& function) {
  return page.call("Runtime.callFunctionOn",
                   {{"objectId", object_id}, {"functionDeclaration", function}, {"returnByValue", true}});
}

// Makes a lane name usable as part of a file name: "chat/a b" becomes "chat_a_b". The length is
// cut to 48, and an empty name turns into "lane". The cast matters because isalnum is undefined
// for negative char values.
std::string file_safe(std::string_view lane) {
  std::string out;
  for (char c : lane) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  if (out.size() > 48) out.resize(48);
  return out.empty() ? "lane" : out;
}

// Writes a capture of the page and notes it on `result`.
platform::Result<void> take_screenshot(cdp::CdpPage& page, std::string_view lane, bool full_page,
                                       BrowserOpResult& result) {
  // Without a clip the capture covers the viewport only. The fields of `result` are set at the
  // very end, so a failure on the way leaves the caller's result as it was.
  Json params = {{"format", "png"}};
  if (full_page) {
    const Json metrics = VV_TRY(page.call("Page.getLayoutMetrics"));
    const Json size = metrics.value("result", Json::object()).value("cssContentSize", Json::object());
    // Both sides are capped: a page of 1280 by 20000 is captured as 1280 by 16384, losing its
    // lower end. 800 by 600 stands in when the browser reports no content size.
    const double width = std::min(size.value("width", 800.0), 16384.0);
    const double height = std::min(size.value("height", 600.0), 16384.0);
    params["captureBeyondViewport"] = true;
    params["clip"] = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
  }
  const Json shot = VV_TRY(page.call("Page.captureScreenshot", params));
  const std::string bytes =
      platform::text::base64_decode(shot.value("result", Json::object()).value("data", std::string()));
  if (bytes.empty()) return platform::fail("The browser returned an empty screenshot.");
  const auto dir = VV_TRY(launch::agent_capture_dir());
  const std::int64_t now = platform::time::now_ms();
  // The time in the name keeps successive captures of one lane apart, and the same `now` gives the
  // expiry below.
  const auto path = dir / (file_safe(lane) + "-" + std::to_string(now) + ".png");
  VV_TRY(platform::fs::write_file_atomic(path, bytes, {.mode_0600 = true}));
  result.screenshot_path = path.string();
  result.screenshot_bytes = bytes.size();
  // The expiry told to the caller is CAPTURE_TTL after the capture. remove_expired_captures works
  // from the file's own write time with the same duration, so the two agree closely, and a file
  // goes at the first sweep after that.
  result.screenshot_expires_at_ms = static_cast<std::uint64_t>(now + CAPTURE_TTL.count());
  return {};
}

// After an action that may load another page: let it start, then wait for it.
void after_action(cdp::CdpPage& page) {
  // The order matters: asked right after a click, wait_ready could still find the old document
  // complete and return before the navigation had begun.
  page.drain_for(cdp::cdp_limits().action_settle);
  page.wait_ready();
}

// Keeps the page text together with the walk as it stands now. A step meant to belong to this
// snapshot has to be pushed before the call, as open_page does.
void set_cache(std::string_view lane, const std::string& page_text) {
  auto session = SESSION().lock();
  if (!session) return;
  LaneSurface& s = surface_mut((*session)->lanes, lane);
  s.cached_snapshot = page_text;
  s.cached_walk = s.walk;
}

std::string requires_target_text(std::string_view verb) {
  return "browser_interact action: " + std::string(verb) + " requires target (e.g. e3).";
}

// Opens a url in the lane's tab, captures its control map and then takes a screenshot. The address
// is checked before ensure_browser_mode, so a bad one is refused without needing a browser.
BrowserOpResult open_page(const BrowserOpRequest& request, const std::string& action) {
  if (!request.url || platform::text::trim(*request.url).empty()) {
    return op_err(action, "browser_inspect_page requires url.");
  }
  auto url = normalize_url_for(*request.url, request.policy);
  if (!url) return op_err(action, url.error());
  auto port = launch::ensure_browser_mode();
  if (!port) return op_err(action, port.error());

  std::optional<cdp::CdpPage> page;
  // The lane's tab is navigated when it can still be reached, which keeps its history for back and
  // forward. If it cannot be reached, `page` stays empty and a new tab is created below. A
  // navigation that fails ends the action instead of falling through to a new tab.
  if (remembered_ws_for(request.lane)) {
    if (auto existing = page_for_existing_tab_for(request.lane)) {
      auto navigated = existing->call("Page.navigate", {{"url", *url}});
      if (!navigated) return op_err(action, navigated.error());
      // Page.navigate can answer successfully although the load failed, for example on an unknown
      // host; the reason is then in errorText.
      const std::string failed =
          navigated->value("result", Json::object()).value("errorText", std::string());
      if (!failed.empty()) return op_err(action, "Navigation to " + *url + " failed: " + failed);
      page = std::move(*existing);
    }
  }
  if (!page) {
    auto created = cdp::CdpPage::create_target(*port, *url);
    if (!created) return op_err(action, created.error());
    page = std::move(*created);
  }
  page->wait_ready();
  settle(request.delay_ms);
  auto capture = capture_control_map(*page, true);
  if (!capture) {
    // The tab stays the lane's, so that the next action can still reach it.
    auto session = SESSION().lock();
    if (session) surface_mut((*session)->lanes, request.lane).working_ws = page->ws_url();
    return op_err(action, capture.error());
  }
  // Storing the map makes this tab the lane's working tab and replaces its refs, so the actions
  // that follow land here.
  store_control_map(*page, *capture, request.lane);
  const std::string title = capture->title.empty() ? "(untitled)" : capture->title;
  push_walk_step(request.lane, "opened " + capture->url + " — " + title);
  set_cache(request.lane, capture->page_text);

  BrowserOpResult result = op_ok(action, "Opened " + capture->url + "\nTitle: " + title);
  result.url = capture->url;
  result.title = capture->title;
  result.snapshot = capture->page_text;
  // The page is open and mapped by now, so a failed capture only adds a line to the text and the
  // result stays ok.
  if (auto shot = take_screenshot(*page, request.lane, request.full_page, result); !shot) {
    result.text += "\nScreenshot failed: " + shot.error();
  }
  return result;
}

// Common frame for actions on the lane's current tab: without a reachable tab the action fails,
// and none is opened. After a successful body that set no url, the address is read from the page,
// since a click or submit may have led elsewhere. A body that sets url itself, such as snapshot,
// keeps its own values and saves that extra call.
BrowserOpResult on_working_tab(const BrowserOpRequest& request, const std::string& action,
                               const std::function<BrowserOpResult(cdp::CdpPage&)>& body) {
  auto page = page_for_existing_tab_for(request.lane);
  if (!page) return op_err(action, page.error());
  BrowserOpResult result = body(*page);
  if (result.ok && !result.url) {
    const Where where = where_is(*page);
    if (!where.url.empty()) result.url = where.url;
    if (!where.title.empty()) result.title = where.title;
  }
  return result;
}

// Resolves the target, clicks it, waits for a page the click may load, and only then notes the
// step. A click that could not be carried out therefore leaves no trace in the walk.
BrowserOpResult click(const BrowserOpRequest& request, const std::string& action) {
  if (!request.target || request.target->empty()) return op_err(action, requires_target_text(action));
  const std::string target = *request.target;
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    auto object = resolve_target(page, request.lane, target);
    if (!object) return op_err(action, object.error());
    // this.click() fires on the element itself and not at screen coordinates, so it also works
    // when something lies on top. Scrolling and focusing come first to bring the page close to the
    // state a person's click would leave.
    auto clicked = call_on(page, *object,
                           "function() { this.scrollIntoView({block: 'center', inline: 'center'});"
                           " if (typeof this.focus === 'function') this.focus(); this.click(); return true; }");
    if (!clicked) return op_err(action, clicked.error());
    after_action(page);
    settle(request.delay_ms);
    push_walk_step(request.lane, "clicked " + target);
    return op_ok(action, "Clicked " + target);
  });
}

// Selects what the control holds, then inserts the new text over the selection, then presses Enter
// if asked. Each step acts on the focused control, so their order cannot change.
BrowserOpResult type_text(const BrowserOpRequest& request, const std::string& action) {
  if (!request.target || request.target->empty()) return op_err(action, requires_target_text("type"));
  const std::string target = *request.target;
  const std::string text = request.text.value_or("");
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    auto object = resolve_target(page, request.lane, target);
    if (!object) return op_err(action, object.error());
    // Typing replaces what the control held, as filling in a field does.
    auto focused = call_on(page, *object,
                           "function() { this.scrollIntoView({block: 'center'}); this.focus();"
                           " if (typeof this.select === 'function') this.select();"
                           " else if (this.isContentEditable) document.execCommand('selectAll'); return true; }");
    if (!focused) return op_err(action, focused.error());
    // With empty text there is nothing to insert over the selection, so a Delete key press removes
    // the old content. This is how a field is cleared.
    if (text.empty()) {
      if (auto cleared = page.call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", "Delete"},
                                                              {"code", "Delete"}, {"windowsVirtualKeyCode", 46}});
          !cleared) {
        return op_err(action, cleared.error());
      }
      (void)page.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "Delete"}, {"code", "Delete"},
                                                 {"windowsVirtualKeyCode", 46}});
    } else if (auto typed = page.call("Input.insertText", {{"text", text}}); !typed) {
      return op_err(action, typed.error());
    }
    if (request.submit) {
      // The "\r" makes the key press produce a character as well, as a real Enter key does; forms
      // react to that when they submit.
      const Json down = {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"},
                         {"windowsVirtualKeyCode", 13}, {"text", "\r"}};
      if (auto pressed = page.call("Input.dispatchKeyEvent", down); !pressed) return op_err(action, pressed.error());
      (void)page.call("Input.dispatchKeyEvent",
                      {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}});
      // Only a submit is expected to load another page, so plain typing skips this wait.
      after_action(page);
    }
    settle(request.delay_ms);
    // The walk names the target but not the text typed into it.
    push_walk_step(request.lane, "typed into " + target + (request.submit ? " and submitted" : ""));
    // The size counts bytes and not characters: "é" in UTF-8 is reported as 2.
    return op_ok(action, "Typed " + std::to_string(text.size()) + " bytes into " + target +
                             (request.submit ? " and pressed Enter" : ""));
  });
}

// Scrolls either to an element or by a distance; a non-empty scroll_selector wins over amount_px.
// The selector goes through resolve_target, so a ref such as e3 works there too.
BrowserOpResult scroll(const BrowserOpRequest& request, const std::string& action) {
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    std::string what;
    if (request.scroll_selector && !request.scroll_selector->empty()) {
      auto object = resolve_target(page, request.lane, *request.scroll_selector);
      if (!object) return op_err(action, object.error());
      auto moved = call_on(page, *object, "function() { this.scrollIntoView({block: 'center'}); return true; }");
      if (!moved) return op_err(action, moved.error());
      what = "to " + *request.scroll_selector;
    } else {
      // Positive amounts move down and negative ones up. The browser stops at the ends of the
      // page, which is why the position is read back afterwards and reported.
      eval_value(page, "window.scrollBy(0, " + std::to_string(request.amount_px) + ")");
      what = "by " + std::to_string(request.amount_px) + " px";
    }
    // Gives the page a moment to react to the scroll before its position is read.
    page.drain_for(Millis(150));
    settle(request.delay_ms);
    // A position that cannot be read comes back as null and is shown as "?".
    const Json y = eval_value(page, "Math.round(window.scrollY)");
    push_walk_step(request.lane, "scrolled " + what);
    return op_ok(action, "Scrolled " + what + ". Position: " + (y.is_number() ? platform::dump_compact(y) : "?") +
                             " px");
  });
}

BrowserOpResult wait(const BrowserOpRequest& request, const std::string& action) {
  // NaN and infinity become 0, and other values are held to 0 to 10 seconds: 12 waits 10 s, -1
  // does not wait, 2.5 gives 2500 ms. The finite check has to come first, since clamp does not
  // catch NaN.
  const double seconds = std::isfinite(request.seconds) ? std::clamp(request.seconds, 0.0, 10.0) : 0.0;
  const auto duration = Millis(static_cast<std::int64_t>(seconds * 1000));
  // A wait needs no browser. With a reachable tab the time is spent taking in its events;
  // otherwise the task just sleeps for the same duration.
  if (remembered_ws_for(request.lane) && launch::ACTIVE_PORT.load() != 0) {
    if (auto page = page_for_existing_tab_for(request.lane)) {
      const auto end = std::chrono::steady_clock::now() + duration;
      while (std::chrono::steady_clock::now() < end) {
        // Each pass asks only for the time still left, so the total stays at `duration` however
        // often the call returns.
        page->drain_for(std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now()));
      }
    } else {
      std::this_thread::sleep_for(duration);
    }
  } else {
    std::this_thread::sleep_for(duration);
  }
  char text[64];
  std::snprintf(text, sizeof text, "Waited %.1f s", seconds);
  return op_ok(action, text);
}

BrowserOpResult screenshot(const BrowserOpRequest& request, const std::string& action) {
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    // The pause comes before the capture, so that animations and late content can finish; click
    // and type pause after their action instead.
    settle(request.delay_ms);
    BrowserOpResult result = op_ok(action, "");
    if (auto shot = take_screenshot(page, request.lane, request.full_page, result); !shot) {
      return op_err(action, "Screenshot failed: " + shot.error());
    }
    // The path is set at this point, because take_screenshot fills it in before it reports
    // success. That is why the text starts out empty and is written only here.
    result.text = "Screenshot saved: " + *result.screenshot_path;
    push_walk_step(request.lane, std::string("took a ") + (request.full_page ? "full-page " : "") + "screenshot");
    return result;
  });
}

BrowserOpResult read_url(const BrowserOpRequest& request, const std::string& action) {
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    const Where where = where_is(page);
    BrowserOpResult result = op_ok(action, "URL: " + where.url + "\nTitle: " + where.title);
    // Setting url here also keeps on_working_tab from asking the page a second time.
    result.url = where.url;
    result.title = where.title;
    return result;
  });
}

// history.back() and history.forward() report nothing and do nothing at the end of the history.
// Whether the page moved is therefore judged by comparing the address before and after: from /b
// back to /a succeeds, while still being on /b is an error.
BrowserOpResult history(const BrowserOpRequest& request, const std::string& action, bool back) {
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    const Where before = where_is(page);
    eval_value(page, back ? "history.back()" : "history.forward()");
    // The second reading must wait for the navigation; taken at once, it would still show the old
    // address and look like a failed move.
    after_action(page);
    settle(request.delay_ms);
    const Where after = where_is(page);
    if (after.url == before.url) {
      return op_err(action, std::string("No page to go ") + (back ? "back" : "forward") + " to.");
    }
    push_walk_step(request.lane, std::string(back ? "went back to " : "went forward to ") + after.url);
    BrowserOpResult result = op_ok(action, std::string(back ? "Went back to " : "Went forward to ") + after.url);
    result.url = after.url;
    result.title = after.title;
    return result;
  });
}

// Captures the page anew and replaces the lane's refs as a whole. Numbers start again at e1 each
// time, so e3 from an earlier snapshot may now stand for another control. No walk step is added,
// since looking changes nothing on the page.
BrowserOpResult snapshot(const BrowserOpRequest& request, const std::string& action) {
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    settle(request.delay_ms);
    auto capture = capture_control_map(page, true);
    if (!capture) return op_err(action, capture.error());
    store_control_map(page, *capture, request.lane);
    set_cache(request.lane, capture->page_text);
    BrowserOpResult result = op_ok(action, capture->page_text);
    result.snapshot = capture->page_text;
    result.url = capture->url;
    result.title = capture->title;
    return result;
  });
}

BrowserOpResult layout_audit(const BrowserOpRequest& request, const std::string& action) {
  settle(request.delay_ms);
  auto package = run_layout_audit(request.lane);
  if (!package) return op_err(action, package.error());
  // Text, url and title are taken from the package before it is moved into the result; the move
  // has to stay last.
  BrowserOpResult result = op_ok(action, package->to_agent_text());
  result.url = package->url;
  result.title = package->title;
  result.layout_audit = std::move(*package);
  push_walk_step(request.lane, "audited the layout");
  return result;
}

// With a url the page is read in a background tab and the lane's own tab is left alone. Without
// one, the text comes from the working tab as it stands. Both ways pass the same limit of 40000.
BrowserOpResult page_text(const BrowserOpRequest& request, const std::string& action) {
  if (request.url && !platform::text::trim(*request.url).empty()) {
    auto url = normalize_url_for(*request.url, request.policy);
    if (!url) return op_err(action, url.error());
    BrowserOpResult read = read_page_text_op(*url, request.delay_ms, 40000);
    // read_page_text_op labels its result "read_page_text", so the label is replaced by the verb
    // this request used.
    read.action = action;
    // Makes page_text follow ok: a successful read has a text, even if an empty one, and a failed
    // read has none.
    read.page_text = read.ok ? std::optional<std::string>(read.page_text.value_or("")) : std::nullopt;
    return read;
  }
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    settle(request.delay_ms);
    auto meta = page.read_meta(40000);
    if (!meta) return op_err(action, meta.error());
    BrowserOpResult result = op_ok(action, "Read " + meta->url + "\nTitle: " +
                                               (meta->title.empty() ? "(untitled)" : meta->title) +
                                               "\nChars: " + std::to_string(platform::text::count_chars(meta->text)));
    result.url = meta->url;
    result.title = meta->title;
    result.page_text = meta->text;
    return result;
  });
}

// Runs a tool that the page itself offers. `target` holds the tool's name here and not an element.
// Missing arguments become {}, while text that does not parse, or parses to an array or number, is
// refused before the page is touched.
BrowserOpResult webmcp(const BrowserOpRequest& request, const std::string& action) {
  if (!request.target || request.target->empty()) return op_err(action, "browser_webmcp requires tool.");
  Json args = Json::object();
  if (request.webmcp_arguments) {
    auto parsed = platform::parse_json(*request.webmcp_arguments);
    if (!parsed || !parsed->is_object()) return op_err(action, "browser_webmcp arguments must be a JSON object.");
    args = std::move(*parsed);
  }
  const std::string tool = *request.target;
  return on_working_tab(request, action, [&](cdp::CdpPage& page) {
    // Name and arguments are put into the script as JSON, which makes them JavaScript literals, so
    // quotes in a tool name do not end the string early.
    const std::string name = platform::dump_compact(Json(tool));
    // `tools` may be a function, a Map, an array or a plain object, and the script brings each to
    // an array. read_webmcp_tools lists tools by the same steps, so a change to one belongs in the
    // other too, or a listed tool might not be found here.
    const std::string script =
        "(async () => { const mc = document.modelContext || navigator.modelContext;"
        " if (!mc) throw new Error('This page has no WebMCP tools.');"
        " let tools = mc.tools; if (typeof tools === 'function') tools = tools.call(mc);"
        " if (tools instanceof Map) tools = Array.from(tools.values());"
        " if (!Array.isArray(tools)) tools = tools ? Object.values(tools) : [];"
        " const t = tools.find(x => x && x.name === " + name + ");"
        " if (!t) throw new Error('No WebMCP tool named ' + " + name + " + ' on this page.');"
        " const run = t.execute || t.handler; if (typeof run !== 'function') throw new Error('Tool cannot run.');"
        " const r = await run.call(t, " + platform::dump_compact(args) + ");"
        " return JSON.stringify(r === undefined ? null : r); })()";
    // The script is async, so without awaitPromise the reply would carry a promise and not the
    // tool's answer.
    auto reply = page.call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!reply) return op_err(action, reply.error());
    const Json result = reply->value("result", Json::object());
    if (result.contains("exceptionDetails")) {
      // An exception thrown by the script or the tool comes in a successful reply. Its description
      // is the fullest account; the shorter text and then "failed" are the fallbacks.
      const Json details = result["exceptionDetails"];
      std::string why = details.value("exception", Json::object()).value("description", std::string());
      if (why.empty()) why = details.value("text", std::string("failed"));
      return op_err(action, "WebMCP tool " + tool + " failed: " + why);
    }
    const Json value = result.value("result", Json::object()).value("value", Json());
    // A tool can do anything a click can, including loading another page, so the same wait
    // follows.
    after_action(page);
    push_walk_step(request.lane, "ran WebMCP tool " + tool);
    return op_ok(action, "WebMCP " + tool + " returned:\n" + (value.is_string() ? value.get<std::string>() : "null"));
  });
}

// Answers from memory alone: it starts no browser and calls no page, so it also works while the
// browser is down.
BrowserOpResult status(const BrowserOpRequest& request, const std::string& action) {
  const std::uint16_t port = launch::ACTIVE_PORT.load();
  std::string text = port != 0 ? "Agent browser: running" : "Agent browser: not running";
  std::optional<std::string> url;
  {
    auto session = SESSION().lock();
    if (session) {
      const LaneSurface* s = surface((*session)->lanes, request.lane);
      // The address is the one last remembered for the lane and not a live reading. It counts only
      // while the lane has a working tab.
      if (s != nullptr && s->working_ws) url = s->page_url;
    }
  }
  text += url ? "\nWorking tab: " + *url : std::string("\nWorking tab: none");
  BrowserOpResult result = op_ok(action, text);
  if (url && !url->empty()) result.url = url;
  return result;
}

// Maps the normalised verb and its aliases to a handler. The verb is passed on as the action, so a
// result carries the alias the caller used, such as "go_back" and not "back".
BrowserOpResult dispatch(const BrowserOpRequest& request, const std::string& verb) {
  if (verb == "inspect" || verb == "inspect_page" || verb == "browse_page" || verb == "navigate") {
    return open_page(request, verb);
  }
  if (verb == "click") return click(request, verb);
  if (verb == "type" || verb == "type_text") return type_text(request, verb);
  if (verb == "scroll") return scroll(request, verb);
  if (verb == "wait") return wait(request, verb);
  if (verb == "screenshot") return screenshot(request, verb);
  if (verb == "read_url" || verb == "readurl") return read_url(request, verb);
  if (verb == "back" || verb == "go_back") return history(request, verb, true);
  if (verb == "forward" || verb == "go_forward") return history(request, verb, false);
  if (verb == "snapshot") return snapshot(request, verb);
  if (verb == "layout_audit") return layout_audit(request, verb);
  if (verb == "page_text" || verb == "read_page_text" || verb == "deepen_page") return page_text(request, verb);
  if (verb == "webmcp") return webmcp(request, verb);
  if (verb == "status" || verb == "slot_state") return status(request, verb);
  if (verb == "release" || verb == "release_working_tab") {
    release_idle_working_tab_for(request.lane);
    return op_ok(verb, "Released this chat's browser tab.");
  }
  return op_err(verb, "Unknown browser action: " + verb);
}

}  // namespace

// Outermost step of each action. The catch matters because reading a JSON value as the wrong type
// throws, so an unexpected reply from the browser becomes a failed result and not an exception in
// the caller's task.
BrowserOpResult run_browser_op(const BrowserOpRequest& request) {
  const std::string verb = normalize_verb(request.verb);
  BrowserOpResult result;
  try {
    result = dispatch(request, verb);
  } catch (const std::exception& error) {
    result = op_err(verb, std::string("Browser action failed: ") + error.what());
  }
  // After these two lines a failed result has the same message in error and text, whichever of
  // them the handler filled; error wins when both were set.
  if (!result.ok && !result.error) result.error = result.text;
  if (!result.ok) result.text = *result.error;
  // Read after the action, so it reflects what the action did: a successful release gives false, a
  // successful open true.
  result.has_loaded_tab = launch::ACTIVE_PORT.load() != 0 && remembered_ws_for(request.lane).has_value();
  return result;
}

static platform::Result<cdp::CdpPage> page_for_background_url(std::string_view url,
                                                              const platform::runtime::CancellationToken* cancel) {
  const std::uint16_t port = VV_TRY(launch::ensure_browser_mode());
  // A page of the public web read in the background is held there: what it
  // could fetch from this machine or the local network would reach the
  // model. The person's own app on a local dev server reaches what it likes.
  const bool public_page = !page_text::refuse_non_public_link(url).has_value();
  return cdp::CdpPage::create_target(port, url, public_page ? cdp::TabReach::PublicWebOnly : cdp::TabReach::Anywhere,
                                     cancel);
}

// The settle pause of a background read, spent taking in the page's events:
// a tab held to the public web waits on the program for each request.
static void settle_taking_events(cdp::CdpPage& page, std::uint64_t delay_ms) {
  const auto deadline = std::chrono::steady_clock::now() + Millis(std::min(delay_ms, MAX_DELAY_MS));
  // Leaves the loop early once the page is disconnected, which is what an interrupt from a
  // cancelled read brings about; the rest of the pause is then dropped.
  for (auto now = std::chrono::steady_clock::now(); now < deadline && page.connected();
       now = std::chrono::steady_clock::now()) {
    page.drain_for(std::chrono::duration_cast<Millis>(deadline - now));
    // A socket that has ended comes back at once; do not spin on it.
    if (std::chrono::steady_clock::now() - now < Millis(2)) std::this_thread::sleep_for(Millis(20));
  }
}

// Closes a background tab and clears it from any lane that names it as its working tab, so that no
// later action goes to a closed one. The socket address is read first, because closing takes the
// page over.
static void abandon_created_tab(cdp::CdpPage page) {
  const std::string ws = page.ws_url();
  cdp::CdpPage::close(std::move(page));
  auto session = SESSION().lock();
  if (!session) return;
  for (auto& [lane, s] : (*session)->lanes) {
    if (s.working_ws && *s.working_ws == ws) s.working_ws.reset();
  }
}

// Reads one page in a tab of its own: check the address, open, wait, settle, read, close. Each way
// out after the tab is opened closes it, through end_stopped on a cancel and abandon_created_tab
// otherwise.
BrowserOpResult read_page_text_op(std::string_view url_text, std::uint64_t settle_ms, std::size_t limit,
                                  const platform::runtime::CancellationToken* cancel) {
  const std::string action = "read_page_text";
  UrlPolicy web;
  web.web_only = true;
  auto url = normalize_url_for(url_text, web);
  if (!url) return op_err(action, url.error());
  auto page = page_for_background_url(*url, cancel);
  if (!page) return op_err(action, page.error());
  // A stop ends the page's socket, so every wait below returns at once; the
  // tab, which no longer answers on it, is closed by its id.
  platform::runtime::CancelRegistration stop;
  // The callback holds a reference to `page`. The registration must therefore be reset before the
  // page is moved away, which end_stopped and the normal path below both do first.
  if (cancel != nullptr) stop = cancel->on_cancel([&page] { page->interrupt(); });
  const auto stopped = [&] { return cancel != nullptr && cancel->is_cancelled(); };
  const auto end_stopped = [&] {
    stop.reset();
    // The id is taken before the page is moved into close. It is needed because the interrupted
    // socket can no longer carry a close command, so the tab is ended over the browser's HTTP
    // endpoint.
    const std::string target = page->target_id();
    cdp::CdpPage::close(std::move(*page));
    if (const std::uint16_t port = launch::ACTIVE_PORT.load(); port != 0 && !target.empty()) {
      (void)cdp::devtools_http_json(port, "/json/close/" + target);
    }
    return op_err(action, std::string(cdp::CANCELLED_TEXT));
  };
  page->wait_ready();
  // An interrupted wait returns like one that finished, so the flag is checked after each of them.
  // Without this a cancelled read could go on or report some other error.
  if (stopped()) return end_stopped();
  settle_taking_events(*page, settle_ms);
  if (stopped()) return end_stopped();
  // Keeps the limit within 1000 to 40000: 200 becomes 1000, and 90000 becomes 40000.
  auto meta = page->read_meta(std::clamp<std::size_t>(limit, 1000, 40000));
  if (stopped()) return end_stopped();
  // From here on a cancel has no effect; the reading is done and the tab is about to be closed.
  stop.reset();
  if (!meta) {
    abandon_created_tab(std::move(*page));
    return op_err(action, meta.error());
  }
  abandon_created_tab(std::move(*page));
  const std::string shown = meta->url.empty() ? *url : meta->url;
  const std::string title = platform::text::is_blank(meta->title) ? "(untitled)" : meta->title;
  BrowserOpResult result = op_ok(action, "Read " + shown + "\nTitle: " + title + "\nChars: " +
                                             std::to_string(platform::text::count_chars(meta->text)));
  result.url = shown;
  result.title = meta->title;
  result.page_text = meta->text;
  return result;
}

// Flattens the optional fields into plain strings, with an absent one becoming empty. A failed
// read takes its message from error, or from text when error is not set.
DeepenPageResult deepen_page_result(const BrowserOpResult& read) {
  DeepenPageResult out;
  out.url = read.url.value_or("");
  out.title = read.title.value_or("");
  out.text = read.page_text.value_or("");
  out.ok = read.ok;
  if (!read.ok) out.error = read.error.value_or(read.text);
  return out;
}

// Forgets the lane first and closes its tab second, so the lane is clean even when the browser is
// gone or does not answer. Erasing drops the refs, walk and cached snapshot along with the tab.
void release_idle_working_tab_for(std::string_view lane) {
  std::optional<std::string> ws;
  {
    auto session = SESSION().lock();
    if (!session) return;
    auto it = (*session)->lanes.find(std::string(lane));
    if (it == (*session)->lanes.end()) return;
    // Copied before the erase, since it is needed after the lock is released to find the tab.
    ws = it->second.working_ws;
    (*session)->lanes.erase(it);
  }
  const std::uint16_t port = launch::ACTIVE_PORT.load();
  if (!ws || port == 0) return;
  auto pages = cdp::list_page_targets(port);
  if (!pages) return;
  // The session knows the tab by its socket address while the close endpoint wants the target id,
  // so the list of open pages links the two.
  for (const auto& page : *pages) {
    if (page.ws_url == *ws) (void)cdp::devtools_http_json(port, "/json/close/" + page.id);
  }
}

std::size_t remove_expired_captures() {
  auto dir = launch::agent_capture_dir();
  if (!dir) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  // Uses the file clock, because last_write_time is measured on it. With a lifetime of 30 minutes,
  // a capture written 31 minutes ago goes and one of 29 minutes stays.
  const auto cutoff = std::filesystem::file_time_type::clock::now() - CAPTURE_TTL;
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    // Only regular .png files are considered; anything else in the folder is left alone.
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".png") continue;
    // A file counts as removed only if this call deleted it, so one that vanished in between is
    // not counted.
    if (entry.last_write_time(ec) < cutoff && std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

void spawn_browser_capture_janitor() {
  (void)platform::runtime::spawn("capture-janitor", [] {
    // Sweeps once at the start, which clears what an earlier run left, then after each five-minute
    // wait until the task's token is stopped. An expired capture can thus stay on disk for about
    // five minutes longer.
    do {
      remove_expired_captures();
    } while (!platform::runtime::this_task_token().wait_for(std::chrono::minutes(5)));
  });
}

}  // namespace browser

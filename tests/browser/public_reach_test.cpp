// Tabs that read pages of the public web: each request the page makes is
// let through only to public addresses, a host is reached at the address it
// was checked at, and the person's own app on a local server is not held.

#include <gtest/gtest.h>

#include <atomic>

#include "browser/cdp/public_reach.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/session.hpp"
#include "browser_fixture.hpp"

namespace {

using browser::cdp::PublicReach;
using browser::page_text::CheckedHost;
using platform::Json;

// Builds the parameters of a Fetch.requestPaused event. The lower-case host header holds a value
// that no row expects, so a Host copied from the page's headers instead of taken from the URL
// fails the comparison.
Json paused(const std::string& url) {
  return {{"requestId", "interception-1"},
          {"request", {{"url", url}, {"method", "GET"}, {"headers", {{"Accept", "*/*"}, {"host", "stale"}}}}}};
}

TEST(PublicReach, EachRequestIsLetThroughOnlyToAPublicAddressAndAPlainOneIsMadeAtThePinnedAddress) {
  // A resolver whose owner answers a public address first and this machine
  // after (a rebinding name); a lookup is only ever made once per host.
  int lookups = 0;
  PublicReach reach("https://start.example/", [&](std::string_view url, bool) -> platform::Result<CheckedHost> {
    ++lookups;
    const std::string text(url);
    if (text.find("rebind.example") != std::string::npos) {
      if (lookups > 1) return CheckedHost{"rebind.example", "127.0.0.1", false};
      return CheckedHost{"rebind.example", "93.184.216.34", false};
    }
    if (text.find("v6.example") != std::string::npos) return CheckedHost{"v6.example", "2001:db8::5", false};
    if (text.find("8.8.8.8") != std::string::npos) return CheckedHost{"8.8.8.8", "8.8.8.8", true};
    if (text.find("secure.example") != std::string::npos) return CheckedHost{"secure.example", "93.184.216.35", false};
    return platform::fail("Not read: it is not a public address.");
  });

  struct Case {
    std::string url;
    std::string method;   // empty: made by the program at the pinned address
    std::string sent_to;  // that address
    std::string host;     // and its Host header
  };
  const std::vector<Case> cases = {
      {"http://rebind.example/page?q=1#top", "", "http://93.184.216.34/page?q=1", "rebind.example"},
      // The same name again, after its owner changed its answer.
      {"http://user@REBIND.example:8080", "", "http://93.184.216.34:8080/", "rebind.example:8080"},
      {"http://v6.example/x", "", "http://[2001:db8::5]/x", "v6.example"},
      {"http://8.8.8.8/", "Fetch.continueRequest", "", ""},
      {"https://secure.example/", "Fetch.continueRequest", "", ""},
      {"http://intranet.example/", "Fetch.failRequest", "", ""},
      {"file:///etc/passwd", "Fetch.failRequest", "", ""},
      {"chrome://settings", "Fetch.failRequest", "", ""},
  };
  for (const Case& c : cases) {
    const PublicReach::Answer answer = reach.answer(paused(c.url));
    EXPECT_EQ(answer.method, c.method) << c.url;
    if (c.method.empty()) {
      ASSERT_TRUE(answer.pinned.has_value()) << c.url;
      EXPECT_EQ(answer.pinned->url, c.sent_to) << c.url;
      EXPECT_EQ(answer.pinned->host, c.host) << c.url;
      continue;
    }
    EXPECT_FALSE(answer.pinned.has_value()) << c.url;
    EXPECT_EQ(answer.params["requestId"], "interception-1") << c.url;
    if (c.method == "Fetch.failRequest") {
      EXPECT_EQ(answer.params["errorReason"], "BlockedByClient") << c.url;
    } else {
      // A url parameter on Fetch.continueRequest would send the request somewhere else, so its
      // absence means the request goes on as the page made it.
      EXPECT_FALSE(answer.params.contains("url")) << c.url << ": " << answer.params.dump();
    }
  }
  // Eight rows give five lookups: the second row reuses the first one's answer, and the file and
  // chrome addresses are refused by scheme without asking the resolver.
  EXPECT_EQ(lookups, 5);  // rebind.example once, then one each for the other hosts
}

// Each script probe writes its outcome into its own paragraph, so the page's text tells what was
// let through. The image leaves no text and can show up only in the private service's log. The
// text/plain script is never run; its content is read to build the blob worker.
const char* READER = R"(<html><head><title>Reader</title></head><body><p>fixture text</p>
<p id="own"></p><p id="private"></p><p id="socket"></p><p id="worker"></p><p id="where"></p>
<p id="shared-blob"></p><p id="shared-file"></p><p id="shared-frame"></p>
<script id="shared-code" type="text/plain">SHARED_CODE</script>
<img src="PRIVATE/pixel.png">
<script>
document.getElementById('where').textContent = 'AT ' + location.href;
fetch('/data').then(r => r.text()).then(t => { document.getElementById('own').textContent = 'OWN ' + t; });
fetch('PRIVATE/secret').then(r => r.text())
  .then(t => { document.getElementById('private').textContent = 'GOT ' + t; })
  .catch(() => { document.getElementById('private').textContent = 'fetch refused'; });
const worker = new Worker('/worker.js');
worker.onmessage = (e) => { document.getElementById('worker').textContent = e.data; };
try {
  const ws = new WebSocket('PRIVATE_WS/socket');
  ws.onerror = () => { document.getElementById('socket').textContent = 'socket refused'; };
} catch (e) { document.getElementById('socket').textContent = 'socket refused'; }
// A shared worker is no child of this page: whatever it reaches, it reaches
// outside the page's hold unless it cannot start at all.
function shared(id, make) {
  const say = (text) => { document.getElementById(id).textContent = text; };
  try {
    const worker = make();
    worker.port.onmessage = (e) => say(e.data);
    worker.port.start();
  } catch (e) { say('shared worker refused'); }
}
shared('shared-blob', () => new SharedWorker(URL.createObjectURL(
  new Blob([document.getElementById('shared-code').textContent], {type: 'text/javascript'}))));
shared('shared-file', () => new SharedWorker('/shared.js'));
shared('shared-frame', () => {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  return new frame.contentWindow.SharedWorker('/shared.js?frame');
});
</script></body></html>)";

const char* SHARED = R"(onconnect = (e) => { const port = e.ports[0];
  fetch('PRIVATE/from-shared').then(r => r.text()).then(t => port.postMessage('SHARED GOT ' + t))
    .catch(() => port.postMessage('shared fetch refused'));
  try { new WebSocket('PRIVATE_WS/shared-socket'); } catch (err) {} };)";

const char* WORKER = R"(fetch('PRIVATE/from-worker').then(r => r.text()).then(t => postMessage('WORKER GOT ' + t))
  .catch(() => postMessage('worker fetch refused'));
try { new WebSocket('PRIVATE_WS/worker-socket'); } catch (e) {})";

// Works on its own copy and resumes the search after the inserted text, so a replacement that
// contains the searched text is not expanded again. The searched text must not be empty, or the
// loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs the site whose pages are read and a private service those pages try to reach. Member order
// matters: the service comes first because its port goes into the page texts, and the site follows
// the texts because its handler reads them. Destruction runs the other way, so the site goes
// before the strings it serves.
class PublicReachIntegration : public browser_test::BrowserTestBase {
 protected:
  void SetUp() override {
    BrowserTestBase::SetUp();
    // The flag outlives a test, so its value is kept here and put back in TearDown for whatever
    // runs next in this process.
    limits_before_ = browser::page_text::loopback_links_allowed_for_tests();
  }
  void TearDown() override {
    browser::page_text::allow_loopback_links_for_tests(limits_before_);
    {
      auto session = browser::SESSION().lock();
      if (session) (*session)->lanes.clear();
    }
    BrowserTestBase::TearDown();
  }

  // A service on this machine that any page may read, were it let through.
  support::LoopbackHttpServer private_service_{[](const support::RecordedRequest&, support::ResponseWriter& out) {
    // Without the wildcard CORS header the browser would keep the answer from the page anyway, and
    // a refused fetch would prove nothing about the hold.
    out.respond(200, "PRIVATE-SERVICE-MARKER",
                {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}});
  }};
  // PRIVATE is also the start of PRIVATE_WS, so the longer name is replaced first. The other way
  // round, PRIVATE_WS/socket would become the service's http address followed by _WS/socket.
  std::string with_private(const char* text) {
    return replaced(replaced(text, "PRIVATE_WS", "ws://127.0.0.1:" + std::to_string(private_service_.port())),
                    "PRIVATE", private_service_.url(""));
  }
  std::string shared_ = with_private(SHARED);
  // The worker code is inserted with its addresses already filled in. It ends up inside a script
  // element, so it must not contain a closing script tag.
  std::string reader_ = replaced(with_private(READER), "SHARED_CODE", shared_);
  std::string worker_ = with_private(WORKER);
  support::LoopbackHttpServer site_{[this](const support::RecordedRequest& request, support::ResponseWriter& out) {
    if (request.target == "/worker.js") {
      out.respond(200, worker_, {{"Content-Type", "text/javascript"}});
      return;
    }
    // A prefix match, since the frame probe asks for /shared.js?frame and must get the same code.
    if (request.target.starts_with("/shared.js")) {
      out.respond(200, shared_, {{"Content-Type", "text/javascript"}});
      return;
    }
    if (request.target == "/data") {
      out.respond(200, "SAME-ORIGIN-DATA", {{"Content-Type", "text/plain"}});
      return;
    }
    out.respond(200, reader_, {{"Content-Type", "text/html; charset=utf-8"}});
  }};
  bool limits_before_ = false;
};

TEST_F(PublicReachIntegration, APageReadInTheBackgroundReachesNothingButPublicAddresses) {
  // The fixture stands in for a public site: its own origin, and no other
  // address on this machine, is let through.
  browser::page_text::allow_loopback_links_for_tests(true);
  const browser::BrowserOpResult read = browser::read_page_text_op(site_.url("/reader"), 1500, 4000);
  ASSERT_TRUE(read.ok) << read.text;
  const std::string text = read.page_text.value_or("");
  EXPECT_NE(text.find("fixture text"), std::string::npos) << text;
  EXPECT_NE(text.find("OWN SAME-ORIGIN-DATA"), std::string::npos) << text;
  EXPECT_NE(text.find("fetch refused"), std::string::npos) << text;
  EXPECT_NE(text.find("socket refused"), std::string::npos) << text;
  EXPECT_NE(text.find("worker fetch refused"), std::string::npos) << text;
  // Blob, same-origin and from a fresh frame of the page's own.
  std::size_t shared_refused = 0;
  // A match is counted for each constructor that threw. A shared worker that started and was then
  // refused its fetch would write "shared fetch refused" instead, which leaves the count below
  // three.
  for (std::size_t at = text.find("shared worker refused"); at != std::string::npos;
       at = text.find("shared worker refused", at + 1)) {
    ++shared_refused;
  }
  EXPECT_EQ(shared_refused, 3u) << text;
  EXPECT_EQ(text.find("PRIVATE-SERVICE-MARKER"), std::string::npos) << text;
  // The log also catches the image and the workers' sockets, which write nothing into the page.
  for (const auto& request : private_service_.requests()) ADD_FAILURE() << "reached: " << request.target;
}

TEST_F(PublicReachIntegration, ANameIsReachedAtTheAddressItWasCheckedAtWithItsHostKept) {
  browser::page_text::allow_loopback_links_for_tests(true);
  const std::string url = "http://localhost:" + std::to_string(site_.port()) + "/reader";
  const browser::BrowserOpResult read = browser::read_page_text_op(url, 1500, 4000);
  ASSERT_TRUE(read.ok) << read.text;
  const std::string text = read.page_text.value_or("");
  // The page sees the name it was opened at; the server sees it as Host.
  EXPECT_NE(text.find("AT " + url), std::string::npos) << text;
  EXPECT_NE(text.find("OWN SAME-ORIGIN-DATA"), std::string::npos) << text;
  EXPECT_NE(text.find("fetch refused"), std::string::npos) << text;
  const auto requests = site_.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.find("Host"), "localhost:" + std::to_string(site_.port())) << request.target;
  }
  EXPECT_TRUE(private_service_.requests().empty());
}

TEST_F(PublicReachIntegration, ThePersonsOwnAppOnThisMachineStillReachesItsLocalServices) {
  struct Case {
    std::string name;
    std::function<browser::BrowserOpResult()> read;
  };
  const std::vector<Case> cases = {
      {"the chat's working tab", [&] {
         browser::page_text::allow_loopback_links_for_tests(true);
         browser::BrowserOpRequest request;
         request.lane = "lane-1";
         request.verb = "inspect_page";
         request.url = site_.url("/reader");
         request.delay_ms = 1500;
         auto opened = browser::run_browser_op(request);
         if (!opened.ok) return opened;
         request.verb = "page_text";
         // With the URL cleared, the second call reads the tab the same lane already has open
         // instead of being told to load an address.
         request.url.reset();
         request.delay_ms = 0;
         return browser::run_browser_op(request);
       }},
      {"a background read of a local address", [&] {
         // With the flag off the site counts as the local address it is, and its page may reach
         // the private service. With the flag on, the same read in the first test treats the site
         // as public and holds the page.
         browser::page_text::allow_loopback_links_for_tests(false);
         return browser::read_page_text_op(site_.url("/reader"), 1500, 4000);
       }},
  };
  for (const Case& c : cases) {
    const browser::BrowserOpResult read = c.read();
    ASSERT_TRUE(read.ok) << c.name << ": " << read.text;
    const std::string text = read.page_text.value_or("");
    // This also proves that the probe works: the marker can be read when nothing holds the page,
    // so its absence in the first test comes from the hold.
    EXPECT_NE(text.find("GOT PRIVATE-SERVICE-MARKER"), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace

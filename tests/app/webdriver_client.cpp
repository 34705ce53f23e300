/*
 * Drives the program through a WebDriver server that runs on a virtual X screen, speaking JSON
 * over HTTP on a loopback port. `start` picks the port, spawns the driver, polls until it answers
 * and then opens a session; the element, script and screenshot methods need the session id it
 * stores. Their requests go through `call`, which unwraps the reply's `value` and turns transport
 * errors, bad JSON and non-2xx statuses into failed results. `stop` undoes `start` in reverse, and
 * the destructor runs it too.
 */
#include "webdriver_client.hpp"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/fs/fs.hpp"
#include "platform/http/http.hpp"
#include "platform/process/command.hpp"

namespace app_tests {

namespace {

using platform::Json;

// W3C element references travel under this key.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// A port the kernel just handed out on loopback; free again once closed.
int free_loopback_port() {
  // The port stays zero in the bind, which asks the kernel to choose one; getsockname then reads
  // the choice back. A result of 0 means that a step failed, and `start` checks for it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// OpenSSL decodes each 4 characters to 3 bytes and counts the padding as zero bytes, so one byte
// per trailing '=' is cut off afterwards. "TQ==" decodes to 3 bytes, less 2 for the padding, which
// leaves the single byte "M". Text that OpenSSL rejects gives an empty string.
std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return {};
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

// Follows JavaScript's idea of truth for `wait_for`: null, false, 0 and "" are false, while arrays
// and objects count as true even when empty.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_number()) return value.get<double>() != 0;
  return true;
}

}  // namespace

platform::Result<WebDriverSession> WebDriverSession::start(
    const std::filesystem::path& program, const std::vector<std::pair<std::string, std::string>>& env,
    const std::string& screen) {
  const int port = free_loopback_port();
  if (port == 0) return platform::fail("no free loopback port");
  platform::process::Command command("xvfb-run");
  // With `screen` "1024x640" the server argument reads "-screen 0 1024x640x24 -nolisten tcp", 24
  // being the colour depth. It is one argument because xvfb-run takes the X server's options as a
  // single string after -s.
  command.args({"-a", "-s", "-screen 0 " + screen + "x24 -nolisten tcp", "WebKitWebDriver", "--host=127.0.0.1",
                "--port=" + std::to_string(port)});
  for (const auto& [key, value] : env) command.env(key, value);
  // The program must draw on the display that xvfb-run provides, so GTK is held to X11 and the
  // display variables of the surrounding desktop are taken out.
  command.env("GDK_BACKEND", "x11").env_remove("WAYLAND_DISPLAY").env_remove("DISPLAY");
  WebDriverSession session;
  const std::filesystem::path logs = std::filesystem::current_path() / "test-artefacts" / "program-logs";
  // An error here needs no handling of its own: without the folder the log cannot be written
  // below, and standard error is then discarded instead of failing the start.
  std::error_code ignored;
  std::filesystem::create_directories(logs, ignored);
  session.log_ = logs / ("webdriver-" + std::to_string(port) + "-" + std::to_string(::getpid()) + ".log");
  command.stdin_null().stdout_to(platform::process::OutputMode::Null);
  if (platform::fs::write_file_atomic(session.log_, "")) {
    command.stderr_to_file(session.log_);
  } else {
    command.stderr_to(platform::process::OutputMode::Null);
  }
  auto child = platform::process::spawn(command);
  if (!child) return platform::fail("cannot start WebKitWebDriver: " + child.error());

  // From here on the session owns the child, so a failed return further down destroys `session`,
  // whose destructor ends the process group.
  session.driver_.emplace(std::move(*child));
  session.base_ = "http://127.0.0.1:" + std::to_string(port);
  // The driver answers within a fraction of a second once Xvfb is up.
  for (int attempt = 0;; ++attempt) {
    auto status = session.call("GET", "/status", nullptr, std::chrono::seconds(2));
    if (status) break;
    // Attempts count from 0, so the 102nd failed request gives up, after 101 pauses of 100 ms plus
    // the time the requests themselves took.
    if (attempt > 100) return platform::fail("WebKitWebDriver did not answer: " + status.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Json capabilities = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions",
                            {{"binary", program.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  // A program that does not allow automation leaves this hanging, hence the
  // limit.
  auto created = session.call("POST", "/session", capabilities, std::chrono::seconds(30));
  if (!created) return platform::fail("no WebDriver session: " + created.error());
  session.session_ = created->value("sessionId", std::string());
  if (session.session_.empty()) return platform::fail("no WebDriver session id in " + created->dump());
  return session;
}

WebDriverSession::~WebDriverSession() { stop(); }

// Can be called more than once: the id and the driver are cleared as they are dealt with, so the
// destructor finds nothing left after an explicit stop. The session is deleted first, while the
// driver still runs to carry that out; if the request fails, the group is ended all the same.
void WebDriverSession::stop() {
  if (!session_.empty()) {
    (void)call("DELETE", "/session/" + session_, nullptr, std::chrono::seconds(10));
    session_.clear();
  }
  if (driver_) {
    // Killing xvfb-run alone leaves the driver and Xvfb behind: end the group.
    (void)driver_->terminate_group(std::chrono::seconds(3));
    driver_.reset();
  }
}

platform::Result<Json> WebDriverSession::call(const std::string& method, const std::string& path,
                                              const Json& body, std::chrono::milliseconds limit) {
  platform::http::Request request;
  request.method = method;
  request.url = base_ + path;
  // A null body sends no content at all, as GET and DELETE want. A POST without parameters has to
  // pass an empty object instead, as `click` does.
  if (!body.is_null()) {
    request.body = platform::dump_compact(body);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  request.total_timeout = limit;
  auto response = platform::http::send(request);
  if (!response) return platform::fail(method + " " + path + ": " + response.error().message);
  auto parsed = platform::parse_json(response->body);
  if (!parsed) return platform::fail(method + " " + path + ": not JSON: " + response->body.substr(0, 200));
  const Json value = parsed->contains("value") ? (*parsed)["value"] : Json();
  if (response->status / 100 != 2) {
    // `type` searches this message for the dumped error object, so a change to its format would
    // also switch off the retry there.
    std::string text = method + " " + path + ": " + std::to_string(response->status) + " " + value.dump();
    if (value.is_object() && value.value("error", "") == "invalid session id" && !log_.empty()) {
      // The program went away: what it said last tells why.
      const std::string said = platform::fs::read_file(log_).value_or("");
      // Keeps the last 2000 bytes: a log of 5000 is cut from offset 3000, a shorter one is shown
      // whole.
      text += "\nthe program's last words (" + log_.string() + "):\n" +
              said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    }
    return platform::fail(std::move(text));
  }
  return value;
}

platform::Result<std::string> WebDriverSession::find(const std::string& css) {
  auto found =
      VV_TRY(call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}}));
  if (!found.is_object() || !found.contains(ELEMENT_KEY)) return platform::fail("no element " + css);
  return found[ELEMENT_KEY].get<std::string>();
}

platform::Result<void> WebDriverSession::click(const std::string& css) {
  auto element = VV_TRY(find(css));
  VV_TRY(call("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object()));
  return {};
}

platform::Result<void> WebDriverSession::type(const std::string& css, const std::string& text) {
  auto element = VV_TRY(find(css));
  // Hands the element back to the page as a WebDriver reference, which the driver resolves to the
  // node. Anything without a string value gives nullopt, and typing is then not retried.
  const auto field_value = [&]() -> std::optional<std::string> {
    auto value = script("return arguments[0].value;", Json::array({Json{{ELEMENT_KEY, element}}}));
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  };
  const std::optional<std::string> before = field_value();
  const std::string path = "/session/" + session_ + "/element/" + element + "/value";
  std::string rest = text;
  for (int attempt = 0;; ++attempt) {
    auto typed = call("POST", path, {{"text", rest}});
    if (typed) return {};
    // WebKit's driver now and then fails a key action with an empty "unknown
    // error" under load, sometimes after some of the keys went in. What is
    // left is typed again only while the field holds what it held before
    // plus a front part of the text, so no key is ever typed twice.
    const bool blank_unknown_error =
        typed.error().find(R"("error":"unknown error","message":"")") != std::string::npos;
    if (!blank_unknown_error || !before || attempt == 3) return platform::fail(typed.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::optional<std::string> now = field_value();
    if (!now || !now->starts_with(*before)) return platform::fail(typed.error());
    // Say the field held "ab" and the text is "hello". A failure that leaves "abhe" gives went_in
    // "he" and done "", so rest becomes "llo". If the next one leaves "abhell", went_in is "hell"
    // and done is "he", so only "o" remains.
    const std::string went_in = now->substr(before->size());
    const std::string done = text.substr(0, text.size() - rest.size());
    if (!went_in.starts_with(done) || !rest.starts_with(went_in.substr(done.size()))) {
      return platform::fail(typed.error());
    }
    rest = rest.substr(went_in.size() - done.size());
    // The driver reported an error, yet the whole text is in the field, so this counts as success.
    if (rest.empty()) return {};
  }
}

platform::Result<void> WebDriverSession::perform(const Json& sources) {
  const std::string path = "/session/" + session_ + "/actions";
  auto performed = call("POST", path, {{"actions", sources}});
  // Released either way: a key or button left down would be held for every
  // later step of the test.
  auto released = call("DELETE", path);
  if (!performed) return platform::fail(performed.error());
  if (!released) return platform::fail(released.error());
  return {};
}

platform::Result<Json> WebDriverSession::script(const std::string& body, Json args) {
  return call("POST", "/session/" + session_ + "/execute/sync",
              {{"script", body}, {"args", std::move(args)}});
}

platform::Result<Json> WebDriverSession::wait_for(const std::string& what, const std::string& body,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Json last;
  while (std::chrono::steady_clock::now() < deadline) {
    // A failing script does not end the wait; its error is kept as `last` and shown if time runs
    // out. The deadline is checked only between tries, so one slow call can carry the wait past
    // `limit`.
    auto value = script(body);
    if (value && truthy(*value)) return *value;
    last = value ? *value : Json(value.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return platform::fail("timed out waiting for " + what + " (last: " + last.dump() + ")");
}

// The asynchronous script call returns only when the page invokes the callback that WebDriver
// appends to the arguments. With an empty argument list that callback is arguments[0], so adding
// arguments would move it.
platform::Result<void> WebDriverSession::screenshot(const std::filesystem::path& file) {
  // Two frames, so the picture shows what the page has just drawn.
  VV_TRY(call("POST", "/session/" + session_ + "/execute/async",
              {{"script",
                "const done = arguments[0]; requestAnimationFrame(() "
                "=> requestAnimationFrame(() => done(true)));"},
               {"args", Json::array()}}));
  auto shot = VV_TRY(call("GET", "/session/" + session_ + "/screenshot"));
  if (!shot.is_string()) return platform::fail("screenshot was not text");
  return platform::fs::write_file_atomic(file, decode_base64(shot.get<std::string>()));
}

}  // namespace app_tests

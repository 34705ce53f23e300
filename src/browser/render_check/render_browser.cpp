/*
 * Runs a throw-away headless browser that lives as long as its handle. RenderBrowser::start makes
 * a new profile folder, starts the binary on it and polls until the folder's port file holds a
 * valid port and DevTools answers there. The handle takes the folder and the process as soon as
 * each exists, so a start that fails while waiting is cleaned up by the same destructor that ends
 * a finished check.
 */
#include "browser/render_check/render_browser.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "browser/cdp/cdp_page.hpp"
#include "browser/launch/launcher.hpp"
#include "platform/process/launch.hpp"
#include "platform/text/trim.hpp"

namespace browser::render_check {

namespace fs = std::filesystem;

namespace {

// Looks at the first line only. A missing, empty or malformed file gives nothing, which the
// polling caller takes as "not yet". The five-digit limit keeps std::stoul from overflowing; 99999
// still gets past it and is refused by the range test.
std::optional<std::uint16_t> read_port_file(const fs::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const std::string_view text = platform::text::trim(line);
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(std::string(text));
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void remove_profile(const fs::path& profile) {
  // An empty path marks a handle that owns no folder, such as a moved-from one.
  if (profile.empty()) return;
  // The error_code form does not throw on a file system error, which matters because the
  // destructor calls this; a folder that cannot be deleted is left behind silently.
  std::error_code ignored;
  fs::remove_all(profile, ignored);
}

}  // namespace

// Matches the file name alone, so a folder called "opera" in the path has no effect;
// "google-chrome-beta" becomes "chrome-beta".
std::string provider_name(std::string_view binary) {
  const std::string name = fs::path(binary).filename().string();
  if (name.find("opera") != std::string::npos) return "opera";
  if (name.find("chrome-beta") != std::string::npos) return "chrome-beta";
  return name;
}

platform::Result<RenderBrowser> RenderBrowser::start(const std::string& binary) {
  // The agent browser's data folder is private (0700); each check's profile
  // is a fresh folder inside it, so no other user reaches its DevTools file.
  const fs::path agent_profile = VV_TRY(launch::agent_profile_dir());
  // mkdtemp replaces the X's in place, so this must be a writable string, and afterwards it holds
  // the real folder path.
  std::string pattern = (agent_profile.parent_path() / "render-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return platform::fail("Could not create the render check's browser profile.");
  }
  RenderBrowser out;
  out.profile_ = pattern;

  platform::process::Command command(binary);
  command.args(launch::browser_arguments(out.profile_, launch::BrowserMode::Headless, ::geteuid() == 0));
  command.stdout_to(platform::process::OutputMode::Null).stderr_to(platform::process::OutputMode::Null);
  auto child = platform::process::spawn(command);
  if (!child) {
    remove_profile(out.profile_);
    return platform::fail("Could not start the render check's browser: " + child.error());
  }
  out.child_ = std::move(*child);

  const auto deadline = std::chrono::steady_clock::now() + launch::LAUNCH_LIMIT;
  while (true) {
    // Asked before the port on each round, so a browser that dies early is reported at once and
    // not after the whole launch limit.
    if (auto ended = out.child_->try_wait(); ended && *ended) {
      return platform::fail("Could not start the render check's browser: it exited during start-up.");
    }
    if (auto port = read_port_file(out.profile_)) {
      // The file can appear before DevTools is ready to serve, so a port counts only once it has
      // answered; otherwise the loop tries again.
      if (cdp::devtools_http_json(*port, "/json/version")) {
        out.port_ = *port;
        return out;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return platform::fail("Could not start the render check's browser: no DevTools port after " +
                            std::to_string(launch::LAUNCH_LIMIT.count()) + " ms.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Moving from an optional leaves it engaged, so without the reset below the old handle's
// destructor would still call terminate_group.
RenderBrowser::RenderBrowser(RenderBrowser&& other) noexcept
    : child_(std::move(other.child_)), profile_(std::move(other.profile_)), port_(other.port_) {
  // The moved-from handle owns nothing: its end must not stop our browser.
  other.child_.reset();
  other.profile_.clear();
  other.port_ = 0;
}

RenderBrowser::~RenderBrowser() {
  // The browser goes before its profile, since a running one could still write into the folder
  // while it is being deleted.
  if (child_) {
    (void)child_->terminate_group(std::chrono::seconds(2));
    child_.reset();
  }
  remove_profile(profile_);
}

}  // namespace browser::render_check

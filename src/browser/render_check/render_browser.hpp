#pragma once

// The render check's own headless browser: the agent browser's binary
// started headless with a fresh private profile (under the agent browser's
// data folder), DevTools on 127.0.0.1 only, ended with its whole process
// group and its profile removed when the handle goes. Two checks at once get
// two browsers; the agent browser and its pages are never touched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/child.hpp"
#include "platform/result.hpp"

namespace browser::render_check {

// "opera", "chrome-beta", else the binary's file name ("chromium").
std::string provider_name(std::string_view binary);

class RenderBrowser {
 public:
  static platform::Result<RenderBrowser> start(const std::string& binary);

  RenderBrowser(RenderBrowser&& other) noexcept;
  RenderBrowser& operator=(RenderBrowser&&) noexcept = delete;
  ~RenderBrowser();

  std::uint16_t port() const { return port_; }
  std::optional<pid_t> pid() const { return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt; }
  const std::filesystem::path& profile() const { return profile_; }

 private:
  RenderBrowser() = default;
  std::optional<platform::process::Child> child_;
  std::filesystem::path profile_;
  std::uint16_t port_ = 0;
};

}  // namespace browser::render_check

#pragma once

// The desktop install id: a random UUID kept in "desktop-install-id" in the
// program's data folder, minted once and never rewritten. Two starts that
// race both end with the one id that reached the disk first: the file is
// created exclusively and the loser reads the winner's.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace gateway::maker {

inline constexpr std::string_view INSTALL_ID_FILE = "desktop-install-id";
inline constexpr std::string_view UNREADABLE_ID_TEXT = "Desktop install id file exists but is unreadable";

// A UUID in any of the usual text forms (hyphenated, 32 digits, braces, URN;
// any case) rendered canonical: lowercase and hyphenated.
std::optional<std::string> canonical_uuid(std::string_view text);
// The id in the file, trimmed and re-rendered; none for anything else.
std::optional<std::string> read_install_id(const std::filesystem::path& path);
// Reads the id, or mints and writes one when there is no file.
platform::Result<std::string> load_or_mint(const std::filesystem::path& path);

// Holds the id for the life of the process once it is known.
class DesktopInstall {
 public:
  using DataDir = std::function<platform::Result<std::filesystem::path>()>;
  explicit DesktopInstall(DataDir data_dir);
  platform::Result<std::string> ensure();

 private:
  DataDir data_dir_;
  std::mutex mutex_;
  std::optional<std::string> id_;
};

// The program's own, over the program's data folder.
DesktopInstall& desktop_install();
platform::Result<std::string> ensure_desktop_install_id();

}  // namespace gateway::maker

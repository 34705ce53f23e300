/*
 * Resolves the per-user data, cache and config folders from their XDG variables, falling back to
 * fixed paths below HOME. The environment is read again on each call, nothing is cached, and no
 * folder is created or checked to exist.
 */
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "platform/fs/fs.hpp"

namespace platform::fs {
namespace {

// An empty or relative value would place user data under whatever folder the
// process happens to start in, so it counts as unset.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0') return fail(std::string(HOME_NOT_SET_TEXT));
  std::filesystem::path path(value);
  if (!path.is_absolute()) return fail(std::string(HOME_NOT_ABSOLUTE_TEXT));
  return path;
}

Result<std::filesystem::path> xdg_root(const char* variable,
                                       std::initializer_list<const char*> under_home) {
  // A usable variable wins outright, so HOME is not consulted and may be missing. Otherwise each
  // part is appended in turn: HOME=/home/u with {".local", "share"} gives /home/u/.local/share.
  if (auto set = absolute_variable(variable)) return *set;
  auto base = home();
  if (!base) return base;
  for (const char* part : under_home) *base /= part;
  return base;
}

}  // namespace

Result<std::filesystem::path> data_root() { return xdg_root("XDG_DATA_HOME", {".local", "share"}); }

Result<std::filesystem::path> cache_root() { return xdg_root("XDG_CACHE_HOME", {".cache"}); }

Result<std::filesystem::path> config_root() { return xdg_root("XDG_CONFIG_HOME", {".config"}); }

}  // namespace platform::fs

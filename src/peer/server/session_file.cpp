#include "peer/server/session_file.hpp"

#include <system_error>

#include "peer/http/routes.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json.hpp"

namespace peer::server {

platform::Result<std::filesystem::path> support_dir() {
  const std::filesystem::path root = VV_TRY(platform::fs::config_root());
  return root / SUPPORT_FOLDER_NAME;
}

namespace {

// The session file's path; creates its folder.
platform::Result<std::filesystem::path> peer_session_path() {
  const std::filesystem::path folder = VV_TRY(support_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return platform::fail(error.message());
  return folder / SESSION_FILE_NAME;
}

}  // namespace

std::string peer_session_text(std::uint16_t port, std::string_view token, std::string_view base_url,
                              const ProcessIdentity& writer) {
  const platform::Json session{{"baseUrl", std::string(base_url)},
                               {"executable", writer.executable},
                               {"pid", writer.pid},
                               {"port", port},
                               {"startTime", writer.start_time},
                               {"token", std::string(token)},
                               {"version", 1}};
  return platform::dump_pretty(session);
}

platform::Result<std::filesystem::path> write_peer_session_file(std::uint16_t port, std::string_view token,
                                                                std::string_view base_url) {
  const std::filesystem::path path = VV_TRY(peer_session_path());
  const ProcessIdentity writer = VV_TRY(own_process_identity());
  VV_TRY(platform::fs::write_file_atomic(path, peer_session_text(port, token, base_url, writer),
                                         {.mode_0600 = true}));
  return path;
}

void remove_own_session_file(std::string_view token) {
  auto folder = support_dir();
  if (!folder) return;
  const std::filesystem::path path = *folder / SESSION_FILE_NAME;
  auto text = platform::fs::read_file(path);
  if (!text) return;
  auto parsed = platform::parse_json(*text);
  if (!parsed || !parsed->is_object()) return;
  const platform::Json* stored = platform::find_member(*parsed, "token");
  if (stored == nullptr || !stored->is_string()) return;
  if (!http::constant_time_equals(stored->get_ref<const std::string&>(), token)) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace peer::server

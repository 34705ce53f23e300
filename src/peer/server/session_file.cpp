/*
 * Keeps one JSON file that tells clients where a live desktop listens, and settles which desktop's
 * record stands in it. Writing this desktop's record creates the folder and stamps the record with
 * the process's identity; looking the file up creates nothing. Two tests decide what happens to a
 * file found: carries_token says that it is this desktop's own, names_live_peer that its writer
 * still runs and listens. keep_session_file uses both to hold back from writing,
 * remove_own_session_file to choose between leaving, restoring and removing.
 */
#include "peer/server/session_file.hpp"

#include <optional>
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
  // A folder that is already there is no error here, so each write may go through this path.
  std::filesystem::create_directories(folder, error);
  if (error) return platform::fail(error.message());
  return folder / SESSION_FILE_NAME;
}

}  // namespace

std::string peer_session_text(std::uint16_t port, std::string_view token, std::string_view base_url,
                              const ProcessIdentity& writer) {
  // Member names and number types must agree with what names_live_peer and carries_token look up;
  // with a renamed or retyped pid, for example, a running writer would count as gone.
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

namespace {

std::optional<std::filesystem::path> session_file_path() {
  auto folder = support_dir();
  if (!folder) return std::nullopt;
  return *folder / SESSION_FILE_NAME;
}

std::optional<platform::Json> parsed_session(std::string_view text) {
  auto parsed = platform::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

bool carries_token(const platform::Json& session, std::string_view token) {
  const platform::Json* stored = platform::find_member(session, "token");
  return stored != nullptr && stored->is_string() &&
         http::constant_time_equals(stored->get_ref<const std::string&>(), token);
}

// Whether the desktop the file names still runs and listens where it says.
bool names_live_peer(const platform::Json& session) {
  const platform::Json* pid = platform::find_member(session, "pid");
  const platform::Json* start = platform::find_member(session, "startTime");
  const platform::Json* executable = platform::find_member(session, "executable");
  const platform::Json* port = platform::find_member(session, "port");
  // The pid alone may be a signed number; a negative one passes here and is turned down by
  // identity_of_process.
  if (pid == nullptr || !pid->is_number_integer() || start == nullptr || !start->is_number_unsigned() ||
      executable == nullptr || !executable->is_string() || port == nullptr || !port->is_number_unsigned()) {
    return false;
  }
  const std::uint64_t port_number = port->get<std::uint64_t>();
  // Checked before the cast below, which would wrap: 73616 would become 8080 and ask about another
  // port's listener.
  if (port_number == 0 || port_number > 65535) return false;
  return is_live_peer(ProcessIdentity{pid->get<std::int64_t>(), start->get<std::uint64_t>(), executable->get<std::string>()},
                      static_cast<std::uint16_t>(port_number));
}

}  // namespace

std::optional<std::string> live_session_text() {
  const auto path = session_file_path();
  if (!path) return std::nullopt;
  auto text = platform::fs::read_file(*path);
  if (!text) return std::nullopt;
  const auto session = parsed_session(*text);
  if (!session || !names_live_peer(*session)) return std::nullopt;
  // The text goes back as it was read, not dumped again from the parsed copy, so its bytes are
  // unchanged.
  return std::move(*text);
}

bool keep_session_file(std::uint16_t port, std::string_view token, std::string_view base_url) {
  const auto path = session_file_path();
  if (!path) return false;
  if (auto text = platform::fs::read_file(*path)) {
    const auto session = parsed_session(*text);
    // The token is tried first, so a desktop that finds its own file needs no look at /proc.
    if (session && (carries_token(*session, token) || names_live_peer(*session))) return false;
  }
  // False covers a failed write as well as a file left as it was.
  return write_peer_session_file(port, token, base_url).has_value();
}

void remove_own_session_file(std::string_view token, const std::optional<std::string>& replaced) {
  const auto path = session_file_path();
  if (!path) return;
  auto text = platform::fs::read_file(*path);
  if (!text) return;
  const auto session = parsed_session(*text);
  if (!session || !carries_token(*session, token)) return;
  if (replaced) {
    const auto earlier = parsed_session(*replaced);
    // The earlier writer is checked now because it may have ended since it was replaced. A failed
    // write falls through to the removal below instead of leaving this desktop's record in place.
    if (earlier && names_live_peer(*earlier) &&
        platform::fs::write_file_atomic(*path, *replaced, {.mode_0600 = true})) {
      return;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

}  // namespace peer::server

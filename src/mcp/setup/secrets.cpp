#include "mcp/setup/secrets.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/keyring/secret_service.hpp"
#include "platform/text/trim.hpp"

namespace mcp::setup {

namespace fs = std::filesystem;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::text::trim;

namespace {

// Every read-modify-write of the file in this process runs under this lock,
// so two stores cannot lose each other's entries.
std::mutex& store_mutex() {
  static std::mutex* const MUTEX = new std::mutex();
  return *MUTEX;
}

// An advisory lock beside the file, for another instance of the program.
class FileLock {
 public:
  explicit FileLock(const fs::path& folder) {
    const fs::path path = folder / "secrets.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

enum class Parsed { Ok, Missing, Unreadable };

struct Loaded {
  SecretsMap map;
  Parsed state = Parsed::Missing;
};

std::optional<SecretsMap> parse_store(std::string_view text) {
  auto parsed = platform::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SecretsMap map;
  for (const auto& [server, vars] : parsed->items()) {
    if (!vars.is_object()) return std::nullopt;
    VariableMap& entry = map[std::string(trim(server))];
    for (const auto& [name, value] : vars.items()) {
      if (!value.is_string()) return std::nullopt;
      entry[std::string(trim(name))] = value.get<std::string>();
    }
  }
  return map;
}

Result<Loaded> load(const fs::path& root) {
  const fs::path file = root / SECRETS_FILE_NAME;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Loaded{};
  auto text = platform::fs::read_file(file);
  if (!text) return fail(std::move(text.error()));
  auto map = parse_store(*text);
  if (!map) return Loaded{{}, Parsed::Unreadable};
  return Loaded{std::move(*map), Parsed::Ok};
}

Result<void> write_at(const fs::path& root, const SecretsMap& map) {
  Json object = Json::object();
  for (const auto& [server, vars] : map) {
    Json entry = Json::object();
    for (const auto& [name, value] : vars) entry[name] = value;
    object[server] = std::move(entry);
  }
  const std::string text = map.empty() ? std::string("{}") : platform::dump_pretty(object);
  return platform::fs::write_file_atomic(root / SECRETS_FILE_NAME, text, {.mode_0600 = true});
}

// Read, change, write, under both locks. A file that does not parse is moved
// aside first: what it held may be the user's only copy of a key.
template <class Change>
Result<void> rewrite(Change change) {
  std::lock_guard guard(store_mutex());
  const fs::path root = VV_TRY(setup_root());
  FileLock lock(root);
  Loaded loaded = VV_TRY(load(root));
  if (loaded.state == Parsed::Unreadable) {
    auto moved = platform::fs::move_aside(root / SECRETS_FILE_NAME);
    if (!moved) return fail(std::move(moved.error()));
  }
  change(loaded.map);
  return write_at(root, loaded.map);
}

// Keyring items: one per server and variable, found by those two attributes.
constexpr std::string_view KEYRING_SCHEMA = "org.vudovoveviz.McpServerSecret";
constexpr std::string_view SERVER_ATTRIBUTE = "server";
constexpr std::string_view VARIABLE_ATTRIBUTE = "variable";

const std::vector<std::string>& keyring_keys() {
  static const std::vector<std::string> KEYS{std::string(SERVER_ATTRIBUTE), std::string(VARIABLE_ATTRIBUTE)};
  return KEYS;
}

platform::keyring::Attributes server_attributes(const std::string& id) {
  return {{std::string(SERVER_ATTRIBUTE), id}};
}

Result<VariableMap> keyring_variables(const std::string& id) {
  auto items = VV_TRY(platform::keyring::search(KEYRING_SCHEMA, keyring_keys(), server_attributes(id)));
  VariableMap vars;
  for (auto& item : items) {
    auto name = item.attributes.find(std::string(VARIABLE_ATTRIBUTE));
    if (name != item.attributes.end()) vars[name->second] = std::move(item.secret);
  }
  return vars;
}

// A value kept in the keyring leaves no copy in the file: an older build, or
// a session without a keyring, may have written one there.
Result<void> drop_file_copy(const std::string& id, const std::optional<std::string>& name) {
  std::lock_guard guard(store_mutex());
  const fs::path root = VV_TRY(setup_root());
  FileLock lock(root);
  Loaded loaded = VV_TRY(load(root));
  if (loaded.state != Parsed::Ok) return {};
  auto server = loaded.map.find(id);
  if (server == loaded.map.end()) return {};
  if (name) {
    if (server->second.erase(*name) == 0) return {};
    if (server->second.empty()) loaded.map.erase(server);
  } else {
    loaded.map.erase(server);
  }
  return write_at(root, loaded.map);
}

}  // namespace

Result<fs::path> setup_root() {
  const fs::path data = VV_TRY(platform::fs::data_root());
  const fs::path product = data / "VudovoVeviz";
  std::error_code ec;
  fs::create_directories(product, ec);
  if (ec) return fail(ec.message());
  const fs::path root = product / SETUP_FOLDER_NAME;
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(platform::fs::os_text(errno));
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return fail(platform::fs::os_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(platform::fs::os_text(ENOTDIR));
  // The folder holds keys: narrow one that an older build left open.
  if ((info.st_mode & 077) != 0) ::chmod(root.c_str(), 0700);
  return root;
}

Result<SecretsMap> read_secrets_map() {
  std::lock_guard guard(store_mutex());
  const fs::path root = VV_TRY(setup_root());
  Loaded loaded = VV_TRY(load(root));
  return std::move(loaded.map);
}

namespace {

// The file's values with the keyring's set over them.
Result<VariableMap> secrets_for_server(std::string_view server_id) {
  const std::string id(trim(server_id));
  if (id.empty()) return VariableMap{};
  SecretsMap map = VV_TRY(read_secrets_map());
  auto found = map.find(id);
  VariableMap vars = found == map.end() ? VariableMap{} : std::move(found->second);
  // A keyring that cannot be read (locked, its unlock dismissed) leaves what
  // the file holds.
  if (platform::keyring::secret_service_answers()) {
    if (auto kept = keyring_variables(id)) {
      for (auto& [name, value] : *kept) vars[name] = std::move(value);
    }
  }
  return vars;
}

}  // namespace

Result<bool> has_secret(std::string_view server_id, std::string_view env_key) {
  const VariableMap vars = VV_TRY(secrets_for_server(server_id));
  const std::string name(trim(env_key));
  if (name.empty()) return false;
  auto found = vars.find(name);
  return found != vars.end() && !found->second.empty();
}

Result<void> store_secret(std::string_view server_id, std::string_view env_key, std::string_view value) {
  const std::string id(trim(server_id));
  const std::string name(trim(env_key));
  if (id.empty() || name.empty()) return fail(std::string(IDS_REQUIRED_TEXT));
  if (value.empty()) return fail(std::string(VALUE_REQUIRED_TEXT));
  // A keyring that refuses the item (locked, no default collection) leaves
  // the file, so the value is never lost.
  if (platform::keyring::secret_service_answers()) {
    auto kept = platform::keyring::store(
        KEYRING_SCHEMA, keyring_keys(), {{std::string(SERVER_ATTRIBUTE), id}, {std::string(VARIABLE_ATTRIBUTE), name}},
        "VudovoVeviz MCP server " + id + ": " + name, value);
    if (kept) return drop_file_copy(id, name);
  }
  return rewrite([&](SecretsMap& map) { map[id][name] = std::string(value); });
}

Result<void> clear_secrets_for_server(std::string_view server_id) {
  const std::string id(trim(server_id));
  if (id.empty()) return {};
  if (platform::keyring::secret_service_answers()) {
    VV_TRY(platform::keyring::clear(KEYRING_SCHEMA, keyring_keys(), server_attributes(id)));
  }
  return rewrite([&](SecretsMap& map) { map.erase(id); });
}

Result<Json> merge_secrets_into_env(std::string_view server_id, const std::optional<Json>& env) {
  Json merged = Json::object();
  if (env && env->is_object()) {
    for (const auto& [name, value] : env->items()) merged[name] = value;
  }
  const VariableMap stored = VV_TRY(secrets_for_server(server_id));
  for (const auto& [name, value] : stored) merged[name] = value;
  return merged;
}

}  // namespace mcp::setup

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mcp/setup/secrets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/keyring/secret_service.hpp"
#include "platform/process/run.hpp"
#include "support/temp_home.hpp"

// The keyring road needs a Secret Service: the test runs itself again inside
// a private session bus with a fresh, unlocked GNOME Keyring whose files live
// in a temporary HOME, so the real user's keyring is never reached.

namespace {

namespace fs = std::filesystem;
using namespace mcp::setup;
using platform::Json;

constexpr const char* CHILD_MARK = "VV_KEYRING_TEST_CHILD";

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string rest = path;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    if (::access((fs::path(rest.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

fs::path secrets_file() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "VudovoVeviz" / "mcp-setup" / "secrets.json";
}

std::string file_text() {
  auto text = platform::fs::read_file(secrets_file());
  return text ? *text : std::string();
}

// The file as an older build, or a session without a keyring, left it.
void write_store_file(std::string_view text) {
  ASSERT_TRUE(setup_root());
  ASSERT_TRUE(platform::fs::write_file_atomic(secrets_file(), text, {.mode_0600 = true}));
}

// Inside the private bus.
void check_the_keyring_road() {
  ASSERT_TRUE(platform::keyring::secret_service_answers());

  // An older file copy of one variable, and one the keyring never gets.
  ASSERT_NO_FATAL_FAILURE(write_store_file(R"({"srv": {"API_KEY": "old-in-file", "REGION": "eu"}})"));

  ASSERT_TRUE(store_secret(" srv ", "API_KEY", "sk-keyring-1"));
  EXPECT_TRUE(*has_secret("srv", "API_KEY"));
  EXPECT_EQ(file_text().find("old-in-file"), std::string::npos) << "the file kept a copy beside the keyring";
  EXPECT_EQ(file_text().find("sk-keyring-1"), std::string::npos);
  auto kept = platform::keyring::lookup("org.vudovoveviz.McpServerSecret", {"server", "variable"},
                                        {{"server", "srv"}, {"variable", "API_KEY"}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->value_or(""), "sk-keyring-1");

  // Storing again replaces the item; the file's other variable still merges.
  ASSERT_TRUE(store_secret("srv", "API_KEY", "sk-keyring-2"));
  auto merged = merge_secrets_into_env("srv", Json{{"API_KEY", "from config"}, {"PORT", 80}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, (Json{{"API_KEY", "sk-keyring-2"}, {"PORT", 80}, {"REGION", "eu"}}));
  auto items = platform::keyring::search("org.vudovoveviz.McpServerSecret", {"server", "variable"},
                                         {{"server", "srv"}});
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), 1u);

  ASSERT_TRUE(store_secret("other", "TOKEN", "t"));
  ASSERT_TRUE(clear_secrets_for_server("srv"));
  EXPECT_FALSE(*has_secret("srv", "API_KEY"));
  EXPECT_FALSE(*has_secret("srv", "REGION"));
  EXPECT_TRUE(*has_secret("other", "TOKEN"));
  EXPECT_EQ(*merge_secrets_into_env("srv", std::nullopt), Json::object());
}

TEST(McpKeyringIntegration, StoredValuesLiveInTheKeyringAndLeaveNoCopyInTheFile) {
  if (std::getenv(CHILD_MARK) != nullptr) {
    check_the_keyring_road();
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  support::TempHome home;
  const fs::path runtime = home.root() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path script = home.root() / "in-bus.sh";
  std::ofstream(script) << "set -e\n"
                           "echo -n vv-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
                           "exec \"$1\" --gtest_filter=McpKeyringIntegration.*\n";

  platform::process::Command command("dbus-run-session");
  command.args({"--", "bash", script.string(), self.string()})
      .env(CHILD_MARK, "1")
      .env("XDG_RUNTIME_DIR", runtime.string())
      .env_remove("DBUS_SESSION_BUS_ADDRESS")
      .stderr_to_stdout();
  // Under the leak checker, the child unwinds through GLib's frames so that
  // the suppressions can name libsecret's own one-time allocations.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    command.env("ASAN_OPTIONS", std::string(asan) + ":fast_unwind_on_malloc=0");
  }
  auto ran = platform::process::run(command, {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(ran->timed_out);
  EXPECT_TRUE(ran->status.success()) << ran->out;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

// Without a session bus the store keeps its file, as before.
TEST(McpKeyringIntegration, WithoutASessionBusTheFileKeepsTheValues) {
  if (std::getenv(CHILD_MARK) != nullptr) GTEST_SKIP() << "runs outside the private bus";
  support::TempHome home;
  EXPECT_FALSE(platform::keyring::secret_service_answers());
  ASSERT_TRUE(store_secret("srv", "API_KEY", "sk-file"));
  EXPECT_NE(file_text().find("sk-file"), std::string::npos);
}

}  // namespace

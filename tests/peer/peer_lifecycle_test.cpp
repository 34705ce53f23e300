// The server's life as the program runs it: init_peer binds, writes the
// session file that clients read, and serves with the token in it;
// shutdown_peer stops accepting and removes the file only while it is still
// this run's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "peer/server/session_file.hpp"
#include "peer_fixture.hpp"
#include "platform/fs/fs.hpp"
#include "support/parsed_json.hpp"

namespace {

using platform::Json;

struct ProgramPeer {
  support::TempHome home{"peer-life"};
  support::RecordingApp app = support::RecordingApp::start(peer_test::peer_command_table());
  std::filesystem::path file = home.root() / "config" / "VudovoVeviz" / "peer-session.json";

  ProgramPeer() {
    chat_lanes::manage_chat_lane_state(*app.state)->attach_app(app.handle());
    host_chat_turn::manage_provider_seat(*app.state);
    host_chat_turn::manage_turn_bus(*app.state);
  }

  Json wait_for_session() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = platform::fs::read_file(file)) {
        if (auto parsed = platform::parse_json(*text)) return *parsed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Json();
  }
};

int connect_status(std::uint16_t port, const std::string& token) {
  try {
    peer_test::RawClient client(port);
    client.send("GET /v1/ready HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    return client.read_all().status();
  } catch (const std::exception&) {
    return -1;  // refused: nothing listens
  }
}

TEST(PeerLifecycleIntegration, TheSessionFileLeadsToTheServerAndGoesAtExit) {
  ProgramPeer program;
  ASSERT_TRUE(peer::server::init_peer(program.app.handle(), {peer_test::TEST_PORTS}));
  ASSERT_TRUE(program.app.state->get<peer::PeerController>());
  const Json session = program.wait_for_session();
  ASSERT_TRUE(session.is_object());
  struct stat info {};
  ASSERT_EQ(::stat(program.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::uint16_t port = session["port"].get<std::uint16_t>();
  const std::string token = session["token"].get<std::string>();
  EXPECT_EQ(session.size(), 7u);
  EXPECT_EQ(session["version"], 1);
  EXPECT_EQ(session["baseUrl"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(token.size(), 36u);
  // The writer is this process, as a client finds it in /proc.
  const auto self = peer::server::own_process_identity();
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(session["pid"], ::getpid());
  EXPECT_EQ(session["executable"], std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(*platform::fs::read_file(program.file),
            peer::server::peer_session_text(port, token, session["baseUrl"].get<std::string>(), *self));
  EXPECT_EQ(connect_status(port, token), 200);
  EXPECT_EQ(connect_status(port, "00000000-0000-4000-8000-000000000000"), 401);

  peer::server::shutdown_peer(program.app.handle());
  peer::server::shutdown_peer(program.app.handle());  // twice is harmless
  EXPECT_FALSE(std::filesystem::exists(program.file));
  // Peer tests run side by side on one range of ports: once this server has
  // gone, another test's may listen on its port, but never with its token.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connect_status(port, token) == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int after = connect_status(port, token);
  EXPECT_TRUE(after == -1 || after == 401) << "the server still accepts after shutdown: " << after;
}

// Another desktop of this home as its session file names it: this process,
// holding a listener of its own on loopback, so that the file reads as live.
struct OtherDesktop {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener{
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::string text() const {
    const std::uint16_t port = listener.local_endpoint().port();
    return peer::server::peer_session_text(port, "11111111-2222-4333-8444-555555555555",
                                           "http://127.0.0.1:" + std::to_string(port),
                                           peer::server::own_process_identity().value());
  }
};

TEST(PeerLifecycleIntegration, ExitLeavesTheFileOfADesktopStartedLater) {
  ProgramPeer program;
  ASSERT_TRUE(peer::server::init_peer(program.app.handle(), {peer_test::TEST_PORTS}));
  const Json first = program.wait_for_session();
  ASSERT_TRUE(first.is_object());
  // A second desktop wrote its own file since.
  OtherDesktop other;
  const std::string second = other.text();
  ASSERT_TRUE(platform::fs::write_file_atomic(program.file, second, {.mode_0600 = true}));
  peer::server::shutdown_peer(program.app.handle());
  EXPECT_EQ(platform::fs::read_file(program.file).value_or(""), second);
}

// While the server runs, the file names a live desktop: gone, or left by
// one that has ended, it names this one again within the check period; at
// exit the file of the desktop this one replaced, still running, comes back.
TEST(PeerLifecycleIntegration, TheFileNamesALiveDesktopWhileThisOneRunsAndGoesBackToTheOneItReplaced) {
  ProgramPeer program;
  OtherDesktop earlier;
  std::filesystem::create_directories(program.file.parent_path());
  ASSERT_TRUE(platform::fs::write_file_atomic(program.file, earlier.text(), {.mode_0600 = true}));
  ASSERT_TRUE(peer::server::init_peer(program.app.handle(), {peer_test::TEST_PORTS}));
  const auto own_token = [&]() -> std::string {
    const auto text = platform::fs::read_file(program.file);
    const auto parsed = text ? platform::parse_json(*text) : platform::Result<Json>(platform::fail("none"));
    return parsed && parsed->contains("token") ? (*parsed)["token"].get<std::string>() : "";
  };
  const auto wait_for_token = [&](const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10 * peer::server::SESSION_FILE_CHECK_PERIOD;
    while (own_token() != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return own_token();
  };
  std::string token;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((token = own_token()) == "11111111-2222-4333-8444-555555555555" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(token.size(), 36u);
  ASSERT_NE(token, "11111111-2222-4333-8444-555555555555");

  // Removed by a desktop that ended.
  std::filesystem::remove(program.file);
  EXPECT_EQ(wait_for_token(token), token);
  // Left by one that crashed.
  const std::string crashed = peer::server::peer_session_text(17840, "99999999-2222-4333-8444-555555555555",
                                                              "http://127.0.0.1:17840", {1, 2, "/usr/bin/other"});
  ASSERT_TRUE(platform::fs::write_file_atomic(program.file, crashed, {.mode_0600 = true}));
  EXPECT_EQ(wait_for_token(token), token);
  struct stat info {};
  ASSERT_EQ(::stat(program.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  peer::server::shutdown_peer(program.app.handle());
  EXPECT_EQ(platform::fs::read_file(program.file).value_or(""), earlier.text());
  // And nothing of this run writes it again.
  std::this_thread::sleep_for(2 * peer::server::SESSION_FILE_CHECK_PERIOD);
  EXPECT_EQ(platform::fs::read_file(program.file).value_or(""), earlier.text());
}

TEST(PeerLifecycleIntegration, WithoutAnyPortTheProgramGoesOnWithoutFile) {
  ProgramPeer program;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 27990));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(peer::server::init_peer(program.app.handle(), {{27990, 27990}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[virelo-peer] failed to start: Could not bind Virelo chat peer on 127.0.0.1:27990-27990."),
            std::string::npos)
      << said;
  EXPECT_TRUE(program.app.state->get<peer::PeerController>());
  EXPECT_FALSE(std::filesystem::exists(program.file));
  peer::server::shutdown_peer(program.app.handle());
}

}  // namespace

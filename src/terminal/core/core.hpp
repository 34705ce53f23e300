#pragma once

// One window's command sessions and every operation on them. Callers hold the
// core's lock (`SharedTerminalCore`) around each call; that lock is the
// outermost terminal lock and is never held across a wait.
//
// Dropping a core stops its sessions (SIGTERM to each process group, SIGKILL
// after the grace period), so closing a window or quitting the program leaves
// no command running.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"
#include "terminal/config/config.hpp"
#include "terminal/session/session.hpp"
#include "terminal/watcher/watcher.hpp"

namespace terminal::core {

inline constexpr std::string_view SESSION_NOT_FOUND_TEXT = "Terminal session was not found.";
inline constexpr std::string_view SESSION_OTHER_CHAT_TEXT = "Terminal session is not bound to this chat.";
inline constexpr std::string_view STDIN_CLOSED_TEXT = "Terminal stdin is closed for this session.";

struct ExecuteAck {
  std::string session_id;
  std::string initial_status;
};
// "sessionId", "initialStatus".
platform::OrderedJson to_json(const ExecuteAck& ack);

struct NativeLiveSessionFace {
  std::string session_id;
  std::string status;
  std::string command;
};
// "sessionId", "status", "command".
platform::OrderedJson to_json(const NativeLiveSessionFace& face);

struct TerminalBoardLiveSession {
  std::string session_id;
  std::string status;
  std::string command;
  std::string url;
};

// Bytes of a session's output as its program wrote them, from `from` up to
// `end` (offsets into everything it has written), for the window's screen.
// A character cut off at the end waits for the next read; invalid bytes read
// as U+FFFD. `live` while the program runs or its output is still being
// read, so more may come.
struct ScreenSlice {
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  std::string text;
  bool live = false;
};
// "from", "end", "text", "live".
platform::OrderedJson to_json(const ScreenSlice& slice);

struct SessionWatchFace {
  std::string status;
  std::uint64_t quiet_ms = 0;
};

// What input changed on a session before its write, so that a write that
// fails can give it back.
struct InputMark {
  std::string status;
  std::optional<session::Instant> last_input_at;
  std::optional<std::string> completion_packet;
};

// Called before input is written to a session: the session counts as
// running from now on, so a command that answers and exits at once keeps its
// final status and completion instead of having them overwritten by the
// sender afterwards. The input time is set first, so the watcher does not
// take the quiet before the input for a new prompt.
platform::Result<InputMark> mark_running_for_input(session::SessionCells& cells);

// After a write that failed: the session is as it was before the input was
// marked (its status, unless something else moved it meanwhile; its input
// time; its unread completion).
void restore_after_failed_input(session::SessionCells& cells, const InputMark& mark);

// A session's status and quiet time, and its packet once its output is in.
// They work on a session held outside the core too: a waiter keeps its copy
// while another caller (the window's read, a stop) takes the session out.
std::optional<SessionWatchFace> watch_face_of(const session::NativeTerminalSession& session);
std::optional<std::string> settled_packet_json(std::string_view id, const session::NativeTerminalSession& session,
                                               config::Millis drain_limit);

class NativeTerminalCore {
 public:
  explicit NativeTerminalCore(config::TerminalConfig config = {});
  ~NativeTerminalCore();
  NativeTerminalCore(const NativeTerminalCore&) = delete;
  NativeTerminalCore& operator=(const NativeTerminalCore&) = delete;
  NativeTerminalCore(NativeTerminalCore&&) = default;
  NativeTerminalCore& operator=(NativeTerminalCore&&) = delete;

  const config::TerminalConfig& config() const { return config_; }

  // Peels a leading `cd`, rewrites workspace-rooted paths, drops a redundant
  // output cap, spawns, stores and starts the watcher. `cwd` is also the root
  // the command is prepared against.
  platform::Result<ExecuteAck> start_and_watch(std::string_view command, std::string_view cwd,
                                               const session::StartOptions& options,
                                               watcher::WatchCallbacks callbacks = {});
  // A session without a watcher, stdin closed; its id.
  platform::Result<std::string> start_wrapper(std::string_view command, std::string_view cwd);

  platform::Result<std::string> read(std::string_view id);
  platform::Result<std::optional<std::string>> poll_run_app_ready(std::string_view id);
  std::optional<std::string> session_packet_json(std::string_view id) const;
  std::optional<SessionWatchFace> session_watch_face(std::string_view id) const;
  std::optional<std::string> drain_new_output(std::string_view id);
  // Leaves the session's drain cursor alone: the window reads by offset,
  // beside whoever drains. At most `limit` bytes; output already dropped from
  // the front is skipped.
  std::optional<ScreenSlice> screen_since(std::string_view id, std::uint64_t offset, std::size_t limit) const;
  platform::Result<std::string> send_input_maybe_lane(std::string_view id, std::string_view input,
                                                      const std::optional<std::string>& lane);
  // A stop without a lane is a person's, from a window or the remote (the
  // agent's tools always give their chat's lane); the session remembers it.
  platform::Result<std::string> stop_maybe_lane(std::string_view id, const std::optional<std::string>& lane);
  // For the window's screen of a session on a pseudo-terminal: the program
  // draws for the screen's size (held to 2..1000 each way).
  platform::Result<void> set_screen_size(std::string_view id, int rows, int columns);
  std::optional<std::string> find_session_id_for_command_in_thread(std::string_view command,
                                                                    std::string_view thread_id) const;
  std::vector<TerminalBoardLiveSession> list_live_board_sessions_for_thread(std::string_view thread_id);
  std::vector<NativeLiveSessionFace> list_live_session_faces() const;

  // The stored session, for callers that wait on its signals.
  std::optional<session::NativeTerminalSession> session(std::string_view id) const;
  std::size_t session_count() const { return sessions_.size(); }

 private:
  const session::NativeTerminalSession* find(std::string_view id) const;

  config::TerminalConfig config_;
  std::map<std::string, session::NativeTerminalSession, std::less<>> sessions_;
};

// A window's core behind its lock, shared with whoever runs commands in it.
using SharedTerminalCore = std::shared_ptr<platform::runtime::Guarded<NativeTerminalCore>>;
SharedTerminalCore make_shared_core(config::TerminalConfig config = {});

}  // namespace terminal::core

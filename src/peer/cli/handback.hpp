#pragma once

// What `handle` prints after the takeover has started: it follows the
// desktop's peer event stream (GET /v1/events, opened before the takeover
// is asked for, so that no event of it can be missed) and prints the
// takeover's handback when it ends: the outcome, the summary, a blocker, the
// rounds and tokens, and where the handback receipt is. A takeover that
// pauses waits for a person in the app, so the follow ends there with how
// to resume it. A desktop whose stream does not answer is left to the app,
// as before.
//
// The follow always ends: at the handback or pause, when the stream closes,
// when the desktop stops answering a silent stream's probes, or at the
// call's `--timeout`.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "peer/cli/call_limit.hpp"
#include "peer/controller.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace peer::cli {

struct PeerSession;

inline constexpr std::string_view STREAM_LOST_TEXT =
    "Lost VudovoVeviz before the handback. Tavrin Lite goes on in the app.";
// The stream's last event said the desktop quit.
inline constexpr std::string_view DESKTOP_CLOSED_BEFORE_HANDBACK_TEXT = "VudovoVeviz closed before the handback.";
// A pause is no handback: the call failed to bring one.
inline constexpr int PAUSED_EXIT_CODE = 1;
// A silent stream's desktop is given up after this many unanswered probes
// in a row, so that one slow answer on a loaded machine is not a loss.
inline constexpr int UNANSWERED_PROBES_BEFORE_LOST = 2;

// The peer event stream, read on a thread of its own.
class PeerEventFollower {
 public:
  explicit PeerEventFollower(const PeerSession& session);
  ~PeerEventFollower();
  PeerEventFollower(const PeerEventFollower&) = delete;
  PeerEventFollower& operator=(const PeerEventFollower&) = delete;

  // True once the stream has said it is ready (its first event); false when
  // it ended or `timeout` passed first.
  bool wait_ready(std::chrono::milliseconds timeout);
  // The next event; none once the stream has ended or `timeout` passed.
  std::optional<platform::Json> next(std::chrono::milliseconds timeout);
  // True once the stream has ended and every event of it was taken.
  bool ended();

 private:
  void read_stream(std::string url, std::string token);
  void take_frames();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  std::deque<platform::Json> events_;
  bool ready_ = false;
  bool ended_ = false;
  platform::runtime::CancellationToken stop_;
  std::thread reader_;
};

// What keeps a follow from waiting for ever besides the stream itself.
struct FollowBounds {
  CallLimit limit;
  // After this long without an event the desktop is probed.
  std::chrono::milliseconds silence{30'000};
  // The probe: true while the desktop answers.
  std::function<bool()> desktop_answers;
};

// Waits for the end of the takeover `job_id` on the stream, then prints the
// handback. The exit code: 0 for a takeover handed back "done" or
// "blocked", 1 for one that failed or was cancelled, PAUSED_EXIT_CODE for
// one that paused (printed with how to resume it); an error when the
// stream ended or the desktop stopped answering first, or the limit passed.
platform::Result<int> follow_handback(PeerEventFollower& events, const std::string& job_id, const std::string& folder,
                                      const std::string& receipt_path, std::ostream& out,
                                      const FollowBounds& bounds);

}  // namespace peer::cli

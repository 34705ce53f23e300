#pragma once

// What `handle` prints after the takeover has started: it follows the
// desktop's peer event stream (GET /v1/events, opened before the takeover
// is asked for, so that no event of it can be missed) and prints the
// takeover's pauses and resumes as they come and its handback when it
// ends: the outcome, the summary, a blocker, the rounds and tokens, and
// where the handback receipt is. A desktop whose stream does not answer is
// left to the app, as before.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "peer/controller.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace peer::cli {

struct PeerSession;

inline constexpr std::string_view STREAM_LOST_TEXT =
    "Lost VudovoVeviz before the handback. Tavrin Lite goes on in the app.";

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
  // The next event; none once the stream has ended (or `timeout` passed,
  // when one is given).
  std::optional<platform::Json> next(std::optional<std::chrono::milliseconds> timeout);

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

// Waits for the end of the takeover `job_id` on the stream, printing its
// pauses and resumes; then prints the handback. The exit code: 0 for a
// takeover handed back "done" or "blocked", 1 for one that failed or was
// cancelled; an error when the stream ended first.
platform::Result<int> follow_handback(PeerEventFollower& events, const std::string& job_id, const std::string& folder,
                                      const std::string& receipt_path, std::ostream& out);

// The handback lines of one finished takeover event.
void print_handback(const platform::Json& event, const std::string& folder, const std::string& receipt_path,
                    std::ostream& out);

}  // namespace peer::cli

#include "peer/cli/handback.hpp"

#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "peer/cli/client.hpp"
#include "platform/http/http.hpp"
#include "platform/text/trim.hpp"

namespace peer::cli {

using platform::Json;

namespace {

std::string text_of(const Json& object, std::string_view key) {
  const Json* value = platform::find_member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

std::uint64_t number_of(const Json& object, std::string_view key) {
  const Json* value = platform::find_member(object, key);
  return value != nullptr && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

}  // namespace

PeerEventFollower::PeerEventFollower(const PeerSession& session)
    : reader_([this, url = session.base_url + "/v1/events", token = session.token] { read_stream(url, token); }) {}

PeerEventFollower::~PeerEventFollower() {
  stop_.cancel();
  if (reader_.joinable()) reader_.join();
}

void PeerEventFollower::read_stream(std::string url, std::string token) {
  platform::http::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.headers.push_back({"Accept", "text/event-stream"});
  request.connect_timeout = std::chrono::milliseconds(3'000);
  const auto on_head = [](int status, const platform::http::Headers&) { return status >= 200 && status <= 299; };
  const auto on_data = [this](std::string_view chunk) {
    std::lock_guard lock(mutex_);
    buffer_.append(chunk);
    take_frames();
    changed_.notify_all();
    return true;
  };
  try {
    (void)platform::http::send_streaming(request, on_head, on_data, &stop_);
  } catch (...) {
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Frames are "data: <json>" and a blank line; anything else is skipped.
void PeerEventFollower::take_frames() {
  for (;;) {
    const std::size_t end = buffer_.find("\n\n");
    if (end == std::string::npos) return;
    const std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    std::istringstream lines(frame);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.starts_with("data:")) continue;
      const Json event = Json::parse(platform::text::trim(std::string_view(line).substr(5)), nullptr, false);
      if (!event.is_object()) continue;
      if (text_of(event, "type") == "peer_ready") {
        ready_ = true;
      } else {
        events_.push_back(event);
      }
    }
  }
}

bool PeerEventFollower::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ready_ || ended_; });
  return ready_;
}

std::optional<Json> PeerEventFollower::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !events_.empty() || ended_; });
  if (events_.empty()) return std::nullopt;
  Json event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool PeerEventFollower::ended() {
  std::lock_guard lock(mutex_);
  return ended_ && events_.empty();
}

namespace {

// The handback lines of one finished takeover event.
void print_handback(const Json& event, const std::string& folder, const std::string& receipt_path,
                    std::ostream& out) {
  const std::string status = text_of(event, "status");
  const bool handed_back = status == "done" || status == "blocked";
  out << (handed_back ? "  \xe2\x9c\x94 Handed back: " : "  \xe2\x9c\x96 Tavrin Lite ended: ") << status << '\n';
  if (const std::string summary = text_of(event, "summary"); !summary.empty()) out << "  " << summary << '\n';
  if (const std::string blocker = text_of(event, "blocker"); !blocker.empty()) out << "  Blocker  " << blocker << '\n';
  out << "  Rounds   " << number_of(event, "rounds") << '\n';
  if (const Json* usage = platform::find_member(event, "usage"); usage != nullptr && usage->is_object()) {
    out << "  Tokens   " << number_of(*usage, "totalTokens");
    if (const Json* cost = platform::find_member(*usage, "cost"); cost != nullptr && cost->is_number()) {
      std::ostringstream money;
      money << std::fixed << std::setprecision(4) << cost->get<double>();
      out << " ($" << money.str() << ")";
    }
    out << '\n';
  }
  if (!receipt_path.empty()) {
    const std::filesystem::path receipt = std::filesystem::path(folder) / receipt_path;
    std::error_code error;
    if (std::filesystem::is_regular_file(receipt, error)) {
      out << "  Receipt  " << receipt.string() << '\n';
    } else {
      out << "  Receipt  not written (" << receipt.string() << ")\n";
    }
  }
  out << '\n';
}

// The lines of a takeover that paused: its summary, and where a person
// resumes it.
void print_pause(const Json& event, std::ostream& out) {
  const std::string summary = text_of(event, "summary");
  const std::string thread = text_of(event, "threadId");
  out << "  \xe2\x80\x96 " << (summary.empty() ? "Paused." : summary) << '\n';
  out << "  Tavrin Lite waits for you. To resume it, press Resume on the takeover";
  if (!thread.empty()) out << " of chat " << thread;
  out << " in VudovoVeviz.\n\n";
}

}  // namespace

platform::Result<int> follow_handback(PeerEventFollower& events, const std::string& job_id, const std::string& folder,
                                      const std::string& receipt_path, std::ostream& out,
                                      const FollowBounds& bounds) {
  int unanswered = 0;
  for (;;) {
    if (bounds.limit.passed()) return platform::fail(bounds.limit.text(true));
    auto event = events.next(bounds.limit.cap(bounds.silence));
    if (!event) {
      if (events.ended()) return platform::fail(std::string(STREAM_LOST_TEXT));
      if (bounds.limit.passed()) continue;
      // A stream that says nothing may be a desktop that hangs with its
      // connection still open; the stream alone would never tell.
      const bool answers = !bounds.desktop_answers || bounds.desktop_answers();
      unanswered = answers ? 0 : unanswered + 1;
      if (unanswered >= UNANSWERED_PROBES_BEFORE_LOST) return platform::fail(std::string(STREAM_LOST_TEXT));
      continue;
    }
    if (text_of(*event, "type") == DESKTOP_CLOSED_TYPE) {
      return platform::fail(std::string(DESKTOP_CLOSED_BEFORE_HANDBACK_TEXT));
    }
    if (text_of(*event, "type") != TAVRIN_LITE_STREAM_TYPE || text_of(*event, "jobId") != job_id) continue;
    const std::string status = text_of(*event, "status");
    if (status == "paused") {
      print_pause(*event, out);
      return PAUSED_EXIT_CODE;
    }
    if (status == "resumed" || status == "running") continue;
    print_handback(*event, folder, receipt_path, out);
    return status == "done" || status == "blocked" ? 0 : 1;
  }
}

}  // namespace peer::cli

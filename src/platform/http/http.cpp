/*
 * Runs one HTTP request on libcurl's multi interface, blocking the caller while the response head
 * and body pass to callbacks as they arrive. The buffered send is a thin layer that collects those
 * callbacks into one response. A transfer loop alternates between letting libcurl work, checking
 * for cancellation and time limits, and sleeping in a poll. libcurl's callbacks run inside that
 * loop on the calling thread, so they share the transfer's state without locks; a cancel reaches
 * the loop through the token and a wake-up of the poll.
 */
#include "platform/http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <string>
#include <utility>

#include "platform/http/detail/curl_setup.hpp"
#include "platform/http/detail/error_kind.hpp"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;
using detail::EasyHandle;
using detail::HeaderList;

// Longest sleep in one poll even with no limit pending: a safety net should
// a wake-up ever be lost, cheap enough to be invisible.
constexpr Millis MAX_POLL{1000};

Error error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

std::string millis_text(Millis limit) { return std::to_string(limit.count()) + " ms"; }

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Owns the multi handle with its one easy handle, and takes the easy handle
// out again before either is freed, as libcurl requires.
class MultiTransfer {
 public:
  // The easy handle is borrowed and must outlive this object. Either step can fail, so ready() has
  // to be checked before the handle is used.
  explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    if (multi_ != nullptr) added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiTransfer() {
    if (multi_ == nullptr) return;
    if (added_) curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

  bool ready() const { return multi_ != nullptr && added_; }
  CURLM* get() const { return multi_; }

 private:
  CURL* easy_;
  CURLM* multi_;
  bool added_ = false;
};

// State of a single request. It keeps references to the request and callbacks and hands its own
// address to libcurl, so it must stay in place, and its arguments alive, while run() works. run()
// does not reset the fields, so each request needs a fresh object.
class Transfer {
 public:
  Transfer(const Request& request, const OnHead& on_head, const OnData& on_data,
           const WaitLimit& wait_limit)
      : request_(request), on_head_(on_head), on_data_(on_data), wait_limit_(wait_limit) {}

  Outcome<StreamEnd> run(const runtime::CancellationToken* cancel);

 private:
  static size_t header_callback(char* data, size_t size, size_t count, void* self);
  static size_t write_callback(char* data, size_t size, size_t count, void* self);

  size_t take_header_line(std::string_view line);
  size_t take_body(std::string_view chunk);
  void start_wait();
  std::optional<Error> check_limits(Clock::time_point now) const;
  Clock::time_point next_limit() const;
  Outcome<StreamEnd> finish(CURLcode code, curl_off_t uploaded) const;

  const Request& request_;
  const OnHead& on_head_;
  const OnData& on_data_;
  const WaitLimit& wait_limit_;

  bool following_ = false;
  Clock::time_point started_{};
  Clock::time_point wait_started_{};
  // Empty means silence is not limited.
  std::optional<Millis> wait_for_;
  int status_ = 0;
  Headers headers_;
  bool head_done_ = false;
  bool stopped_ = false;
  std::exception_ptr callback_failure_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// An exception must not unwind through libcurl's C frames. It is parked in callback_failure_, the
// short count makes libcurl abort the transfer, and run() rethrows it. write_callback does the
// same.
size_t Transfer::header_callback(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  try {
    return transfer->take_header_line(std::string_view(data, length)) == length ? length : 0;
  } catch (...) {
    transfer->callback_failure_ = std::current_exception();
    return 0;
  }
}

size_t Transfer::write_callback(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  try {
    return transfer->take_body(std::string_view(data, length)) == length ? length : 0;
  } catch (...) {
    transfer->callback_failure_ = std::current_exception();
    return 0;
  }
}

size_t Transfer::take_header_line(std::string_view line) {
  const size_t length = line.size();
  // Trailers after a chunked body still count as life on the wire.
  if (head_done_) {
    start_wait();
    return length;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // Each response (a 100 Continue, a redirect being followed) starts afresh.
    headers_.clear();
    status_ = 0;
    // "HTTP/1.1 200 OK" has its space at index 8, so the three characters from 9 give 200. Without
    // a readable number the status stays 0.
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status_);
    }
  } else if (!line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') {
      headers_.append_to_last(trim_blanks(line));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      headers_.add(std::string(trim_blanks(line.substr(0, colon))),
                   std::string(trim_blanks(line.substr(colon + 1))));
    }
  } else {
    // The blank line ends a head, but only the final response's is reported. With redirects
    // followed, a 302 with Location is skipped and the next status line clears it; for a POST the
    // same 302 is reported.
    const bool interim = status_ >= 100 && status_ < 200;
    const bool redirect_followed = following_ && status_ >= 300 && status_ < 400 &&
                                   status_ != 304 && headers_.contains("Location");
    if (!interim && !redirect_followed) {
      head_done_ = true;
      if (on_head_ && !on_head_(status_, headers_)) {
        // Returning 0 makes libcurl fail the transfer; the flag lets finish() tell this wanted
        // stop from a real error.
        stopped_ = true;
        return 0;
      }
    }
  }
  start_wait();
  return length;
}

size_t Transfer::take_body(std::string_view chunk) {
  // The body of a response we do not report (a redirect being followed).
  if (!head_done_) return chunk.size();
  if (on_data_ && !on_data_(chunk)) {
    stopped_ = true;
    return 0;
  }
  start_wait();
  return chunk.size();
}

// Restarts the silence clock and asks for the limit afresh, so wait_limit can change it between
// chunks. take_body() calls this after on_data returns, which leaves the callback's own time out
// of the count.
void Transfer::start_wait() {
  wait_started_ = Clock::now();
  wait_for_ = wait_limit_ ? wait_limit_() : request_.read_timeout;
}

// Total and head limits count from the start and are not extended by traffic, unlike the silence
// limit. If several have passed, the total one is reported first.
std::optional<Error> Transfer::check_limits(Clock::time_point now) const {
  if (request_.total_timeout && now - started_ >= *request_.total_timeout) {
    return error(ErrorKind::Timeout,
                 "request did not finish within " + millis_text(*request_.total_timeout));
  }
  if (!head_done_ && request_.head_timeout && now - started_ >= *request_.head_timeout) {
    return error(ErrorKind::Timeout,
                 "no response head within " + millis_text(*request_.head_timeout));
  }
  if (wait_for_ && now - wait_started_ >= *wait_for_) {
    return error(ErrorKind::Timeout, head_done_
                                         ? "no data received for " + millis_text(*wait_for_)
                                         : "no response within " + millis_text(*wait_for_));
  }
  return std::nullopt;
}

// Must weigh the same limits under the same conditions as check_limits(), or the poll would wake
// for a limit that no longer applies or sleep past one that does. With no limits it returns the
// maximum, which run() cuts to MAX_POLL.
Clock::time_point Transfer::next_limit() const {
  Clock::time_point next = Clock::time_point::max();
  if (request_.total_timeout) next = std::min(next, started_ + *request_.total_timeout);
  if (!head_done_ && request_.head_timeout) {
    next = std::min(next, started_ + *request_.head_timeout);
  }
  if (wait_for_) next = std::min(next, wait_started_ + *wait_for_);
  return next;
}

Outcome<StreamEnd> Transfer::finish(CURLcode code, curl_off_t uploaded) const {
  if (code == CURLE_OK) return StreamEnd{status_, false};
  if (stopped_) return StreamEnd{status_, true};
  // With 400 of 1000 body bytes sent and no head yet, a receive error is classed as Send; once the
  // head is in, it is Body.
  const detail::FailurePoint point{
      .head_received = head_done_,
      .body_unsent = uploaded < static_cast<curl_off_t>(request_.body_text().size()),
  };
  std::string message = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
  return std::unexpected(error(detail::classify(code, point), std::move(message)));
}

Outcome<StreamEnd> Transfer::run(const runtime::CancellationToken* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->is_cancelled(); };
  if (cancelled()) return std::unexpected(error(ErrorKind::Cancelled, "request cancelled"));

  detail::ensure_curl_initialised();
  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(error(ErrorKind::Other, "could not create an HTTP transfer"));
  HeaderList header_list;
  if (auto invalid = detail::configure_request(easy.get(), request_, header_list)) {
    return std::unexpected(std::move(*invalid));
  }
  following_ = request_.follow_redirects && request_.method != "POST";
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, this);

  // Declared after the easy handle and header list, so it is destroyed first and the transfer is
  // detached before either is freed.
  MultiTransfer multi(easy.get());
  if (!multi.ready()) return std::unexpected(error(ErrorKind::Other, "could not start an HTTP transfer"));
  // Declared after `multi`, so it is gone before the multi handle is freed; a
  // cancel then interrupts the poll below at once instead of at its time-out.
  runtime::CancelRegistration wake;
  if (cancel != nullptr) {
    wake = cancel->on_cancel([handle = multi.get()] { curl_multi_wakeup(handle); });
  }

  started_ = Clock::now();
  start_wait();
  curl_off_t uploaded = 0;
  for (;;) {
    if (cancelled()) return std::unexpected(error(ErrorKind::Cancelled, "request cancelled"));

    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi.get(), &running);
    // Comes before the result checks, as the abort it caused would otherwise be reported as a
    // plain transfer error.
    if (callback_failure_) std::rethrow_exception(callback_failure_);
    if (performed != CURLM_OK) {
      return std::unexpected(error(ErrorKind::Other, curl_multi_strerror(performed)));
    }

    // Upload progress counts as life until the head arrives, so a long upload is not cut off as
    // silence.
    curl_off_t now_uploaded = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_SIZE_UPLOAD_T, &now_uploaded);
    if (now_uploaded != uploaded) {
      uploaded = now_uploaded;
      if (!head_done_) start_wait();
    }

    if (running == 0) {
      int queued = 0;
      CURLcode code = CURLE_OK;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      // A failure after a cancel is reported as the cancel, while a transfer that completed keeps
      // its result.
      if (code != CURLE_OK && cancelled()) {
        return std::unexpected(error(ErrorKind::Cancelled, "request cancelled"));
      }
      return finish(code, uploaded);
    }

    const auto now = Clock::now();
    if (auto expired = check_limits(now)) return std::unexpected(std::move(*expired));
    // Rounded up so that a remaining 0.4 ms polls for 1 ms instead of waking early, and clamped
    // before the cast so the far-off maximum fits an int.
    const auto until_limit = std::chrono::ceil<Millis>(next_limit() - now);
    const int poll_ms = static_cast<int>(std::clamp(until_limit, Millis{1}, MAX_POLL).count());
    curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
  }
}

}  // namespace

Outcome<StreamEnd> send_streaming(const Request& request, const OnHead& on_head,
                                  const OnData& on_data, const runtime::CancellationToken* cancel,
                                  const WaitLimit& wait_limit) {
  Transfer transfer(request, on_head, on_data, wait_limit);
  return transfer.run(cancel);
}

Outcome<Response> send(const Request& request, const runtime::CancellationToken* cancel) {
  Response response;
  const OnHead on_head = [&response](int status, const Headers& headers) {
    response.status = status;
    response.headers = headers;
    return true;
  };
  const OnData on_data = [&response](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  // Both callbacks accept everything, so this transfer is not stopped early from here. On failure
  // the partly filled response is discarded.
  auto ended = send_streaming(request, on_head, on_data, cancel);
  if (!ended) return std::unexpected(std::move(ended.error()));
  return response;
}

}  // namespace platform::http

/*
 * Turns a Retry-After header into the pause before the next attempt. note_retry_after reads the
 * header of an unsuccessful answer and stores the parsed wait in the caller's RetryAdvice;
 * retry_wait_after later combines that wait with the usual pause. Parsing tries delta-seconds
 * first, then the HTTP date form.
 */
#include "llm/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/text/text.hpp"

namespace llm {

namespace {

using Millis = std::chrono::milliseconds;

// The empty case needs its own test because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four digits at most keep the value within 9999, so the int cannot overflow. Signs and blanks are
// refused.
std::optional<int> number(std::string_view text) {
  if (!all_digits(text) || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Matching is case-sensitive and the result counts from 1: "Nov" at index 10 gives 11.
std::optional<unsigned> month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned index = 0; index < MONTHS.size(); ++index) {
    if (MONTHS[index] == name) return index + 1;
  }
  return std::nullopt;
}

// The preferred HTTP date form, "Sun, 06 Nov 1994 08:49:37 GMT", read by
// hand: the C library's readers follow the process locale for names.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  // The length is tested first, which keeps the fixed positions below in range. The weekday's
  // letters are not checked.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto day = number(text.substr(5, 2));
  const auto month = month_of(text.substr(8, 3));
  const auto year = number(text.substr(12, 4));
  const auto hour = number(text.substr(17, 2));
  const auto minute = number(text.substr(20, 2));
  const auto second = number(text.substr(23, 2));
  if (!day || !month || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second; the sum below carries 23:59:60 into 00:00:00 of the next day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{*month},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second};
}

}  // namespace

std::optional<Millis> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  const std::string_view trimmed = platform::text::trim(value);
  if (all_digits(trimmed)) {
    // Any count past the cap waits the cap; the digits need not fit a number.
    if (trimmed.size() > 9) return std::chrono::duration_cast<Millis>(RETRY_AFTER_CAP);
    std::int64_t seconds = 0;
    for (char c : trimmed) seconds = seconds * 10 + (c - '0');
    // The cap is not applied to shorter counts here: "120" gives 120000 ms, and retry_wait_after
    // cuts it to 60000.
    return std::chrono::duration_cast<Millis>(std::chrono::seconds{seconds});
  }
  const auto date = parse_http_date(trimmed);
  if (!date) return std::nullopt;
  // Rounding up keeps the wait from ending a fraction of a millisecond before the date.
  return std::max(std::chrono::ceil<Millis>(*date - now), Millis{0});
}

void note_retry_after(int status, const platform::http::Headers& head, RetryAdvice* advice) {
  if (advice == nullptr || (status >= 200 && status <= 299)) return;
  if (const auto value = head.find("Retry-After")) {
    // An unreadable value clears asked_wait, whereas an answer without the header leaves its
    // earlier content.
    advice->asked_wait = parse_retry_after(*value, std::chrono::system_clock::now());
  }
}

Millis retry_wait_after(Millis usual, std::optional<Millis> asked) {
  if (!asked) return usual;
  // With a usual pause of 2 s, an asked 300 s gives 60 s and an asked 1 s gives 2 s; a usual 90 s
  // stays 90 s.
  return std::max(usual, std::min(*asked, std::chrono::duration_cast<Millis>(RETRY_AFTER_CAP)));
}

}  // namespace llm

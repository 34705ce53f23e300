/*
 * Converts between 64-bit epoch counts and RFC 3339 text, and reads the system's wall clock. Both
 * directions meet in Instant, so the millisecond and nanosecond functions share one formatter and
 * one parser. Formatting splits the count into seconds and a remainder and writes UTC. Parsing
 * walks the text once through Reader, checks the ranges, and subtracts the written offset to reach
 * UTC. Bad text comes back as a failed Result, and the nanosecond parser also fails when the value
 * does not fit 64 bits.
 */
#include "platform/time/time.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

namespace platform::time {
namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
constexpr std::int64_t NANOS_PER_MILLI = 1'000'000;
constexpr std::int64_t MILLIS_PER_SECOND = 1'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// Division rounded down, where plain `/` rounds toward zero. For -1 and 1000 the quotient is 0
// with a remainder and differing signs, so the result is -1. The remainder the callers compute
// from it is therefore never negative for their positive divisors.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A UTC instant as whole seconds and the nanoseconds past them (0..1e9-1).
struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;
};

std::string format_instant(Instant at) {
  using namespace std::chrono;
  // Rounding down keeps second_of_day within 0..86399: -1 second becomes day -1 and second 86399,
  // printed as 1969-12-31T23:59:59.
  const std::int64_t days_since_epoch = floor_div(at.seconds, SECONDS_PER_DAY);
  const std::int64_t second_of_day = at.seconds - days_since_epoch * SECONDS_PER_DAY;
  const year_month_day date{sys_days{days{days_since_epoch}}};

  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
      static_cast<int>(second_of_day % 60));
  std::string out(text, static_cast<std::size_t>(length));

  if (at.nanos != 0) {
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000 ns prints as
    // ".000120", 1500 ns as ".000001500". A zero fraction is left out altogether.
    int digits = 9;
    std::int64_t shown = at.nanos;
    if (at.nanos % NANOS_PER_MILLI == 0) {
      digits = 3;
      shown /= NANOS_PER_MILLI;
    } else if (at.nanos % 1000 == 0) {
      digits = 6;
      shown /= 1000;
    }
    // The width pads with leading zeros, without which 5 ms would read ".5" instead of ".005".
    length = std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(shown));
    out.append(text, static_cast<std::size_t>(length));
  }
  return out + "+00:00";
}

// A forward-only cursor over the text. A read that fails leaves the position where it was, so one
// `take` after another can try alternatives. It holds only a view, so the characters must outlive
// it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  std::optional<int> digits(std::size_t count) {
    // pos_ never passes the size, so the subtraction cannot wrap around.
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool take_any(std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The fraction after ".", scaled to nanoseconds; extra digits are dropped.
  std::optional<std::int64_t> fraction() {
    std::int64_t nanos = 0;
    int used = 0;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (used < 9) {
        nanos = nanos * 10 + (text_[pos_] - '0');
        ++used;
      }
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    // Missing digits count as zeros: "25" is read as 25 and scaled by seven tens to 250000000 ns.
    for (; used < 9; ++used) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Each field has a fixed width and its separator is required, so the first mismatch ends the
// parse. Range checks on date and time wait until the whole text has been read.
Result<Instant> parse_instant(std::string_view text) {
  using namespace std::chrono;
  const auto invalid = [] { return fail(std::string(INVALID_RFC3339_TEXT)); };
  Reader in(text);

  const auto year_value = in.digits(4);
  if (!year_value || !in.take('-')) return invalid();
  const auto month_value = in.digits(2);
  if (!month_value || !in.take('-')) return invalid();
  const auto day_value = in.digits(2);
  if (!day_value || !in.take_any("Tt ")) return invalid();
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return invalid();
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return invalid();
  const auto second = in.digits(2);
  if (!second) return invalid();

  std::int64_t nanos = 0;
  if (in.take('.')) {
    const auto fraction = in.fraction();
    if (!fraction) return invalid();
    nanos = *fraction;
  }

  std::int64_t offset_seconds = 0;
  if (!in.take_any("Zz")) {
    int sign = 0;
    if (in.take('+')) {
      sign = 1;
    } else if (in.take('-')) {
      sign = -1;
    } else {
      return invalid();
    }
    const auto offset_hours = in.digits(2);
    if (!offset_hours || !in.take(':')) return invalid();
    const auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return invalid();
    // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600.
    offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  // Anything left after the offset, even a space, makes the text invalid.
  if (!in.at_end()) return invalid();

  // Building the date does not validate it; ok() must reject days such as February 30 before the
  // conversion to sys_days.
  const year_month_day date{year{*year_value}, month{static_cast<unsigned>(*month_value)},
                            day{static_cast<unsigned>(*day_value)}};
  // A leap second (":60") is read as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return invalid();

  const std::int64_t days_since_epoch = sys_days{date}.time_since_epoch().count();
  // The offset is local time minus UTC, hence subtracted: 12:00:00+02:00 is 10:00:00 UTC.
  const std::int64_t seconds = days_since_epoch * SECONDS_PER_DAY + *hour * 3600 +
                               *minute * 60 + *second - offset_seconds;
  return Instant{seconds, nanos};
}

}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339_utc(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, MILLIS_PER_SECOND);
  // For -1 ms, seconds is -1 and the remainder 999 ms, which prints as
  // 1969-12-31T23:59:59.999+00:00.
  return format_instant({seconds, (ms - seconds * MILLIS_PER_SECOND) * NANOS_PER_MILLI});
}

std::string format_rfc3339_utc_ns(std::int64_t ns) {
  const std::int64_t seconds = floor_div(ns, NANOS_PER_SECOND);
  return format_instant({seconds, ns - seconds * NANOS_PER_SECOND});
}

Result<std::int64_t> parse_rfc3339(std::string_view text) {
  auto at = parse_instant(text);
  if (!at) return fail(at.error());
  // Four-digit years keep seconds * 1000 far inside 64 bits.
  return at->seconds * MILLIS_PER_SECOND + at->nanos / NANOS_PER_MILLI;
}

Result<std::int64_t> parse_rfc3339_ns(std::string_view text) {
  auto at = parse_instant(text);
  if (!at) return fail(at.error());
  std::int64_t ns = 0;
  // Signed 64-bit nanoseconds reach only from about 1677 to 2262, while the parser accepts any
  // four-digit year, so both steps are checked.
  if (__builtin_mul_overflow(at->seconds, NANOS_PER_SECOND, &ns) ||
      __builtin_add_overflow(ns, at->nanos, &ns)) {
    return fail(std::string(RFC3339_OUT_OF_RANGE_TEXT));
  }
  return ns;
}

}  // namespace platform::time

/*
 * Checks the platform's RFC 3339 formatting and parsing, its clock reads and its local time zone
 * lookup against hand-computed values. The formatting and parsing tests are tables of literal
 * cases in UTC, run once at nanosecond and once at millisecond precision, then joined by a round
 * trip through both directions. The local clock tests steer the process through the TZ variable
 * with a scoped guard, so they must not run beside other threads that read the environment. The
 * zone name test touches neither TZ nor the system's files: it hands a made-up folder tree to the
 * lookup as its sources.
 */
#include "platform/time/time.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/time/local_clock.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace platform::time;

// Kept in whole seconds so that each test can scale it. Times 1'000'000'000 it is about 1.8e18,
// still inside a signed 64-bit integer, which ends near 9.2e18.
constexpr std::int64_t DEC_17_2026_07_44_41 = 1797493481;  // seconds, a Thursday
constexpr std::int64_t FEB_29_2024_23_59_59 = 1709251199;
// The midnight right after the leap second 2016-12-31T23:59:60, which the parsing test expects to
// land on this same second.
constexpr std::int64_t JAN_1_2017 = 1483228800;

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing. 123'400'000
// ns needs 123400 microseconds, so it prints as .123400 and not as .1234. For -1 the second must
// round down to 23:59:59 of the day before, leaving a positive remainder of 999'999'999.
TEST(Time, FormatsWithTheFewestExactFractionDigits) {
  struct Case {
    std::int64_t ns;
    const char* expected;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000, "2026-12-17T07:44:41+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000 + 120'000'000, "2026-12-17T07:44:41.120+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000 + 123'400'000, "2026-12-17T07:44:41.123400+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000 + 123'456'000, "2026-12-17T07:44:41.123456+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000 + 123'456'789, "2026-12-17T07:44:41.123456789+00:00"},
      {DEC_17_2026_07_44_41 * 1'000'000'000 + 1, "2026-12-17T07:44:41.000000001+00:00"},
      {FEB_29_2024_23_59_59 * 1'000'000'000 + 999'000'000, "2024-02-29T23:59:59.999+00:00"},
      {-1, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc_ns(c.ns), c.expected) << c.ns;
}

TEST(Time, FormatsMilliseconds) {
  struct Case {
    std::int64_t ms;
    const char* expected;
  };
  // The 7 ms case guards the zero padding (.007, not .7). -1000 is a whole second before the
  // epoch, so it must print no fraction and must not borrow a further second.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {DEC_17_2026_07_44_41 * 1000 + 120, "2026-12-17T07:44:41.120+00:00"},
      {DEC_17_2026_07_44_41 * 1000 + 7, "2026-12-17T07:44:41.007+00:00"},
      {FEB_29_2024_23_59_59 * 1000, "2024-02-29T23:59:59+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {-1000, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.ms), c.expected) << c.ms;
}

TEST(Time, ParsesOffsetsSeparatorsAndFractions) {
  const std::int64_t at = DEC_17_2026_07_44_41 * 1'000'000'000;
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  // The offset is subtracted to reach UTC: 04:14:41 at -03:30 is 04:14 plus 3:30, or 07:44:41.
  // Digits after the ninth are cut, not rounded, and second 60 counts as the first second of the
  // next minute.
  const Case cases[] = {
      {"2026-12-17T07:44:41Z", at},
      {"2026-12-17T07:44:41+00:00", at},
      {"2026-12-17T09:44:41+02:00", at},
      {"2026-12-17T04:14:41-03:30", at},
      {"2026-12-17t07:44:41z", at},
      {"2026-12-17 07:44:41Z", at},
      {"2026-12-17T07:44:41.5Z", at + 500'000'000},
      {"2026-12-17T07:44:41.123456789123Z", at + 123'456'789},
      {"2024-02-29T23:59:59.999+00:00", FEB_29_2024_23_59_59 * 1'000'000'000 + 999'000'000},
      {"2016-12-31T23:59:60Z", JAN_1_2017 * 1'000'000'000},
      {"1969-12-31T23:59:59.9995Z", -500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ns = parse_rfc3339_ns(c.text);
    ASSERT_TRUE(ns.has_value()) << ns.error();
    EXPECT_EQ(*ns, c.ns);
    // Milliseconds drop the digits below them, towards the past.
    auto ms = parse_rfc3339(c.text);
    ASSERT_TRUE(ms.has_value()) << ms.error();
    // C++ division rounds towards zero, so negative values are shifted first to round down. For
    // -500'000 ns this gives (-500'000 - 999'999) / 1'000'000 = -1, where plain division would
    // give 0.
    EXPECT_EQ(*ms, c.ns >= 0 ? c.ns / 1'000'000 : (c.ns - 999'999) / 1'000'000);
  }
}

TEST(Time, RefusesMalformedDates) {
  // Most entries differ from a valid date in one place, such as a missing offset, a point without
  // digits, an offset without its colon or a trailing space. 2025-02-29 needs the leap year rule,
  // and second 61 shows that only 60 is let through as a leap second.
  const char* cases[] = {
      "",
      "2026-12-17",
      "2026-12-17T07:44:41",
      "2026-12-17T07:44:41.Z",
      "2026-12-17T07:44:41+0200",
      "2026-12-17T07:44:41+24:00",
      "2026-12-17T07:44:41Z ",
      "2026-12-17T07:44Z",
      "2026-13-01T00:00:00Z",
      "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2026-12-17T24:00:00Z",
      "2026-12-17T07:60:00Z",
      "2026-12-17T07:44:61Z",
      "26-12-17T07:44:41Z",
      "2026-12-17X07:44:41Z",
  };
  for (const char* text : cases) {
    EXPECT_EQ(parse_rfc3339(text).error(), INVALID_RFC3339_TEXT) << text;
    EXPECT_EQ(parse_rfc3339_ns(text).error(), INVALID_RFC3339_TEXT) << text;
  }
}

TEST(Time, NanosecondsOutsideTheirRangeAreRefusedNotWrapped) {
  // Signed 64-bit nanoseconds since 1970 run out in the year 2262, so 2300 is well formed but has
  // no value here. The same date in milliseconds fits easily, hence the success below.
  EXPECT_EQ(parse_rfc3339_ns("2300-01-01T00:00:00Z").error(), RFC3339_OUT_OF_RANGE_TEXT);
  EXPECT_TRUE(parse_rfc3339("2300-01-01T00:00:00Z").has_value());
}

TEST(Time, FormatAndParseRoundTrip) {
  const std::int64_t base = DEC_17_2026_07_44_41 * 1'000'000'000;
  // The last value, -base + 42, lies decades before the epoch with a tiny positive remainder, so
  // formatting and parsing must agree on rounding down.
  for (std::int64_t ns : {std::int64_t{0}, base, base + 120'000'000, base + 123'400'000,
                          base + 123'456'789, std::int64_t{-1}, -base + 42}) {
    EXPECT_EQ(parse_rfc3339_ns(format_rfc3339_utc_ns(ns)).value(), ns);
  }
  // 253402300799999 is 9999-12-31T23:59:59.999, the last millisecond whose year still has four
  // digits.
  for (std::int64_t ms : {std::int64_t{0}, DEC_17_2026_07_44_41 * 1000 + 120, std::int64_t{-1},
                          std::int64_t{253402300799999}}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(ms)).value(), ms);
  }
}

TEST(Time, NowAgreesWithTheSystemClock) {
  using namespace std::chrono;
  // The two outer reads bracket the calls under test. They are cut to milliseconds, so the
  // nanosecond value is divided down to the same unit before it is compared.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t ms = now_ms();
  const std::int64_t ns = now_ns();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_GE(ns / 1'000'000, before);
  EXPECT_LE(ns / 1'000'000, after);
}

// --------------------------------------------------------------- local clock

class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied into a string because the pointer from getenv may no longer hold it
    // once setenv has run.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", value, 1);
  }
  ~ScopedTz() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all. That differs from an empty TZ, so the destructor removes the
  // variable in this case instead of setting it to "".
  std::optional<std::string> saved_;
};

TEST(LocalClock, OffsetText) {
  struct Case {
    std::int64_t seconds;
    const char* expected;
  };
  // Minutes appear only when they are not zero, and leftover seconds are dropped: 3659 is 1 h 0
  // min 59 s and gives UTC+1. For -1800 the hour part is 0, so the sign has to come from the whole
  // offset.
  const Case cases[] = {
      {0, "UTC+0"},          {7200, "UTC+2"},         {-18000, "UTC-5"},
      {-12600, "UTC-3:30"},  {19800, "UTC+5:30"},     {20700, "UTC+5:45"},
      {300, "UTC+0:05"},     {-1800, "UTC-0:30"},     {3659, "UTC+1"},
      {50400, "UTC+14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_offset_text(std::chrono::seconds{c.seconds}), c.expected) << c.seconds;
  }
}

// POSIX rules need no zone files, so these hold on any machine.
TEST(LocalClock, LocalDateTimeFollowsTz) {
  struct Case {
    const char* tz;
    std::int64_t utc_seconds;
    LocalDateTime expected;
  };
  // POSIX rules count westwards, so "3:30" means 3:30 behind UTC and "-14" means 14 hours ahead.
  // In the third case 19:44 UTC plus 14 hours is 09:44 on the next day, which moves the weekday
  // from 4 (Thursday) to 5.
  const Case cases[] = {
      {"UTC0", DEC_17_2026_07_44_41, {2026, 12, 17, 4, 7, 44, std::chrono::seconds{0}}},
      {"<-0330>3:30", DEC_17_2026_07_44_41, {2026, 12, 17, 4, 4, 14, std::chrono::seconds{-12600}}},
      {"<+14>-14", DEC_17_2026_07_44_41 + 12 * 3600,
       {2026, 12, 18, 5, 9, 44, std::chrono::seconds{50400}}},
      // A rule with daylight saving: winter in February, summer in June.
      {"CET-1CEST,M3.5.0,M10.5.0/3", FEB_29_2024_23_59_59,
       {2024, 3, 1, 5, 0, 59, std::chrono::seconds{3600}}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", FEB_29_2024_23_59_59 + 120 * 86400,
       {2024, 6, 29, 6, 1, 59, std::chrono::seconds{7200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    const LocalDateTime got = local_date_time_at(c.utc_seconds * 1000);
    EXPECT_EQ(got.year, c.expected.year);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.weekday, c.expected.weekday);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.offset, c.expected.offset);
  }
}

TEST(LocalClock, LocalNowRereadsTzOnEveryCall) {
  {
    // Each guard ends with its block, so the second zone is set after the first is undone. An
    // offset kept from the first call would fail the second check.
    ScopedTz tz("<+0545>-5:45");
    EXPECT_EQ(local_now().offset, std::chrono::seconds{20700});
  }
  {
    ScopedTz tz("<-05>5");
    EXPECT_EQ(local_now().offset, std::chrono::seconds{-18000});
    // A bare POSIX rule gives an offset but names no zone.
    EXPECT_EQ(local_zone_name(), std::nullopt);
  }
}

TEST(LocalClock, ZoneNameSources) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id may have left behind.
  const stdfs::path dir = stdfs::temp_directory_path() / ("vv-zone-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  const stdfs::path zoneinfo = dir / "usr" / "share" / "zoneinfo";
  stdfs::create_directories(zoneinfo / "Europe");
  stdfs::create_directories(dir / "etc");
  std::ofstream(zoneinfo / "Europe" / "Berlin") << "TZif";
  std::ofstream(zoneinfo / "EST5EDT") << "TZif";
  std::ofstream(dir / "etc" / "timezone") << "America/New_York\n";
  // No Asia/Tokyo file is created in the tree, so this link dangles and the name has to come from
  // the link's own text.
  stdfs::create_symlink("../usr/share/zoneinfo/Asia/Tokyo", dir / "etc" / "localtime_relative");
  stdfs::create_symlink("/usr/share/zoneinfo/Etc/UTC", dir / "etc" / "localtime_absolute");
  std::ofstream(dir / "etc" / "localtime_copy") << "TZif";

  struct Case {
    const char* name;
    // nullopt stands for an unset TZ, which lets the lookup go on to the files. A TZ that is set
    // decides alone, even when it is empty or unknown: "Nowhere/City" yields no name although
    // etc/timezone holds one.
    std::optional<std::string> tz;
    const char* timezone_file;
    const char* localtime;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"tz name", "Europe/Berlin", "timezone", "localtime_relative", "Europe/Berlin"},
      {"tz with colon", ":Europe/Berlin", "timezone", "", "Europe/Berlin"},
      {"tz names a zone file", "EST5EDT", "", "", "EST5EDT"},
      {"tz absolute zone path", (zoneinfo / "Europe" / "Berlin").string(), "", "", "Europe/Berlin"},
      {"tz rule wins over the files", "<-0330>3:30", "timezone", "localtime_relative", std::nullopt},
      {"tz unknown name", "Nowhere/City", "timezone", "", std::nullopt},
      {"tz the zoneinfo folder itself", zoneinfo.string(), "", "", std::nullopt},
      {"tz climbing out", "../../etc/timezone", "", "", std::nullopt},
      {"tz empty", "", "timezone", "", std::nullopt},
      {"etc/timezone", std::nullopt, "timezone", "localtime_relative", "America/New_York"},
      {"relative localtime link", std::nullopt, "", "localtime_relative", "Asia/Tokyo"},
      {"absolute localtime link", std::nullopt, "", "localtime_absolute", "Etc/UTC"},
      {"localtime is a copy", std::nullopt, "", "localtime_copy", std::nullopt},
      {"nothing at all", std::nullopt, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneSources sources;
    sources.tz = c.tz;
    sources.zoneinfo = zoneinfo;
    // An empty name in the table selects "absent", a file that is never created, so that source is
    // missing for the case.
    sources.etc_timezone = dir / "etc" / (*c.timezone_file ? c.timezone_file : "absent");
    sources.etc_localtime = dir / "etc" / (*c.localtime ? c.localtime : "absent");
    EXPECT_EQ(zone_name_from(sources), c.expected);
  }
  stdfs::remove_all(dir);
}

}  // namespace

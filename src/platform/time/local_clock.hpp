#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::time {

// A moment as the user's wall clock shows it.
struct LocalDateTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int weekday = 4;  // 0 = Sunday .. 6 = Saturday
  int hour = 0;     // 0..23
  int minute = 0;
  std::chrono::seconds offset{0};  // local time minus UTC
};

// Reads the system time zone afresh on every call, so a changed TZ counts.
LocalDateTime local_now();
// In this header for its table of cases.
LocalDateTime local_date_time_at(std::int64_t ms);

// Where the name of the system time zone can be read.
struct ZoneSources {
  std::optional<std::string> tz;  // the TZ variable, when set
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
  std::filesystem::path etc_timezone = "/etc/timezone";
  std::filesystem::path etc_localtime = "/etc/localtime";
};

// The IANA name of the system time zone ("Europe/Berlin"): from TZ when it is
// set, else /etc/timezone, else the zoneinfo path that /etc/localtime links
// to. Nothing when it cannot be told, e.g. TZ holds a rule like "EST5EDT".
std::optional<std::string> local_zone_name();
// In this header so that its table of cases can give it files of its own.
std::optional<std::string> zone_name_from(const ZoneSources& sources);

// The stand-in for a zone without a name: "UTC+2", "UTC-5", "UTC+0",
// "UTC-3:30" (seconds of the offset are dropped).
std::string local_offset_text(std::chrono::seconds offset);

}  // namespace platform::time

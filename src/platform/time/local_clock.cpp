/*
 * Turns an epoch time into local calendar fields and finds a name for the system zone. The two
 * paths are separate: the fields come from the C library, with a UTC calculation as fallback,
 * while the name comes from environment variables and files gathered in a ZoneSources. The name
 * lookup goes from TZ to a text file to a symbolic link, and gives nothing when none of them
 * yields a name. Neither path keeps a result between calls.
 */
#include "platform/time/local_clock.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace platform::time {
namespace {

constexpr std::string_view ZONEINFO_MARK = "/zoneinfo/";

// The part of an absolute zone file path below a zoneinfo folder.
std::optional<std::string> name_under_zoneinfo(const std::filesystem::path& file,
                                               const std::filesystem::path& zoneinfo) {
  // Purely lexical, so links inside the path are not followed. With the folder
  // /usr/share/zoneinfo, the file /usr/share/zoneinfo/Europe/Berlin gives "Europe/Berlin"; a
  // relative path starting with ".." means the file lies elsewhere.
  const std::filesystem::path normal = file.lexically_normal();
  const std::filesystem::path relative = normal.lexically_relative(zoneinfo.lexically_normal());
  if (!relative.empty() && relative != "." && *relative.begin() != "..") {
    return relative.string();
  }
  const std::string text = normal.string();
  // Zone files may sit in another zoneinfo tree than the configured one, so whatever follows the
  // first mark is taken as the name.
  const std::size_t mark = text.find(ZONEINFO_MARK);
  if (mark == std::string::npos || mark + ZONEINFO_MARK.size() == text.size()) return std::nullopt;
  return text.substr(mark + ZONEINFO_MARK.size());
}

// Like the C library: a TZ value is a zone name when a zone file of that name
// exists; otherwise it is a POSIX rule that has no IANA name.
std::optional<std::string> name_from_tz(std::string_view value,
                                        const std::filesystem::path& zoneinfo) {
  if (value.starts_with(':')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  const std::filesystem::path path{std::string(value)};
  if (path.is_absolute()) return name_under_zoneinfo(path, zoneinfo);
  // A ".." could lead out of the zoneinfo folder to some regular file, and the value would then be
  // returned as a zone name.
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  struct stat st;
  if (::stat((zoneinfo / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> name_from_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string first_line;
  std::getline(in, first_line);
  const std::string_view name = text::trim(first_line);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> name_from_link(const std::filesystem::path& link,
                                          const std::filesystem::path& zoneinfo) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error || target.empty()) return std::nullopt;
  // A relative target counts from the folder of the link: "../usr/share/zoneinfo/Asia/Tokyo" in
  // /etc becomes "/etc/../usr/share/zoneinfo/Asia/Tokyo", which the lexical normalisation then
  // folds.
  if (target.is_relative()) target = link.parent_path() / target;
  return name_under_zoneinfo(target, zoneinfo);
}

LocalDateTime from_utc(std::int64_t ms) {
  using namespace std::chrono;
  const auto at = sys_time<milliseconds>{milliseconds{ms}};
  // floor, not a truncating cast, keeps times before 1970 on the right day: -1 ms falls on
  // 1969-12-31 at 23:59.
  const auto day_start = floor<days>(at);
  const year_month_day date{day_start};
  const hh_mm_ss clock{floor<seconds>(at - day_start)};
  return LocalDateTime{static_cast<int>(date.year()),
                       static_cast<int>(static_cast<unsigned>(date.month())),
                       static_cast<int>(static_cast<unsigned>(date.day())),
                       static_cast<int>(weekday{day_start}.c_encoding()),
                       static_cast<int>(clock.hours().count()),
                       static_cast<int>(clock.minutes().count()),
                       seconds{0}};
}

}  // namespace

LocalDateTime local_now() { return local_date_time_at(now_ms()); }

LocalDateTime local_date_time_at(std::int64_t ms) {
  // localtime_r() may keep using the zone it read first; tzset() rereads TZ.
  ::tzset();
  // Division truncates toward zero, so negative values are shifted first to round down: -1 gives
  // -1000 / 1000 = -1, and -1000 gives -1999 / 1000 = -1.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm parts{};
  if (::localtime_r(&seconds, &parts) == nullptr) return from_utc(ms);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
                       parts.tm_hour,        parts.tm_min,     std::chrono::seconds{parts.tm_gmtoff}};
}

std::optional<std::string> local_zone_name() {
  ZoneSources sources;
  // An empty TZ still counts as set: it yields no name and keeps the files from being asked. An
  // empty TZDIR, in contrast, leaves the default folder.
  if (const char* tz = std::getenv("TZ")) sources.tz = tz;
  if (const char* dir = std::getenv("TZDIR"); dir != nullptr && *dir != '\0') {
    sources.zoneinfo = dir;
  }
  return zone_name_from(sources);
}

std::optional<std::string> zone_name_from(const ZoneSources& sources) {
  // A set TZ decides the local time, so no other source may name the zone.
  if (sources.tz) return name_from_tz(*sources.tz, sources.zoneinfo);
  if (auto name = name_from_file(sources.etc_timezone)) return name;
  return name_from_link(sources.etc_localtime, sources.zoneinfo);
}

std::string local_offset_text(std::chrono::seconds offset) {
  const std::int64_t total = offset.count();
  // The sign belongs to the whole offset, so half an hour west is "-0:30".
  const std::int64_t magnitude = total < 0 ? -total : total;
  std::string out = total < 0 ? "UTC-" : "UTC+";
  // 20700 seconds give 5 hours and 45 minutes, so "UTC+5:45"; whole hours print without minutes.
  out += std::to_string(magnitude / 3600);
  const std::int64_t minutes = magnitude % 3600 / 60;
  if (minutes != 0) {
    out += ':';
    if (minutes < 10) out += '0';
    out += std::to_string(minutes);
  }
  return out;
}

}  // namespace platform::time

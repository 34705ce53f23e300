#pragma once

#include <cstdint>

namespace brain_test {

// What a caller hands in as an update time, and what `threads.updated_at`
// holds afterwards when the clock reads UPDATE_TIME_CLOCK_MS.
inline constexpr std::int64_t UPDATE_TIME_CLOCK_MS = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

struct UpdateTimeCase {
  const char* given;
  const char* stored;
};

inline constexpr UpdateTimeCase UPDATE_TIME_CASES[] = {
    {"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09+00:00"},
    {"2024-05-06T07:08:09.250Z", "2024-05-06T07:08:09.250Z"},
    {"2024-05-06T09:08:09+02:00", "2024-05-06T09:08:09+02:00"},
    {"2300-01-01T00:00:00.123456789+00:00", "2300-01-01T00:00:00.123456789+00:00"},
    // Unix milliseconds, as the turn loop's deposit writer stamps them.
    {"1700000000000", "2023-11-14T22:13:20+00:00"},
    {"1700000000123", "2023-11-14T22:13:20.123+00:00"},
    // No reader can place these in time: the write is stamped instead.
    {"U", "2027-01-15T08:00:00+00:00"},
    {"", "2027-01-15T08:00:00+00:00"},
    {"99999999999999999999999", "2027-01-15T08:00:00+00:00"},
};

}  // namespace brain_test

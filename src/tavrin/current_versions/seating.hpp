#pragma once

// Seating one requested path from a paged file read: nothing when the
// deposit already holds the whole file, else the read's pages joined into
// one complete-file block, or a status saying why nothing could be seated
// (directory, empty, missing); and the one-line receipt of a seat.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace tavrin::current_versions {

// How seating one path went. Statuses built here: "complete", "directory",
// "empty", "missing"; other producers also write "partial" and "failed".
// A file the read named but did not load, for it is over the body limit; its
// seat's reason says how large it is and how to read it.
inline constexpr std::string_view TOO_LARGE_STATUS = "too_large";

struct InspectPathSeat {
  std::string path;
  std::string status;
  std::optional<std::int64_t> appended_start;
  std::optional<std::int64_t> appended_end;
  std::optional<std::int64_t> total_lines;
  std::optional<std::int64_t> covered_end;
  std::vector<platform::Json> blocks;
  // Why a "failed" seat failed, as the read said it; empty when unknown. For
  // a "too_large" seat, its size and how to read it.
  std::string reason = {};
};

// `coverage`: the deposit's coverage map; `file_entry`: the read's own entry
// for this file ("status", "reason"). Either may be null.
InspectPathSeat seat_inspect_path(std::string_view path, const std::vector<platform::Json>& blocks,
                                  const platform::Json* coverage, const platform::Json* file_entry);
std::string format_inspect_path_receipt(const InspectPathSeat& seat);

}  // namespace tavrin::current_versions

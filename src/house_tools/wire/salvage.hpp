#pragma once

// Recovers what can be trusted from argument JSON that was cut off (by a
// length limit, or because the call is still streaming): a complete object
// found in the text, else the complete leading properties of the object that
// opens it plus the readable start of the value that was cut. It never
// invents keys or values and never completes a number or a literal.
//
// Salvaged values are for display and diagnosis; a call whose arguments are
// not complete JSON is never run on them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::wire {

// The object and whether a cut string had to be closed to get it.
struct Salvaged {
  platform::Json object;
  bool string_closed = false;
};

// Linear in the text: every '{' is tried as the start of a complete object,
// but the structure walk that decides it is shared by the braces nested in
// one another, and a walk started inside a string stops at its first byte
// that cannot continue an object.
std::optional<Salvaged> salvage_truncated_json_object(std::string_view text);

// In this header for the test's plain scan, which checks the shared walk against it.
std::optional<Salvaged> salvage_object_properties_prefix(std::string_view text);

// For the text of a call that is still streaming: the call's own leading
// object as far as it arrived, and only when nothing of it can be kept the
// search above. An inner object that happens to be complete (an item of a
// list, a nested arguments object) is never shown in place of the call.
std::optional<Salvaged> salvage_streamed_object(std::string_view text);

struct SalvagedElements {
  std::vector<platform::Json> elements;
  bool string_closed = false;
};

// The complete value that starts exactly at `pos`, with the offset just after it.
// In this header for its table of cases.
std::optional<std::pair<std::size_t, platform::Json>> take_complete_json_value(std::string_view text,
                                                                               std::size_t pos);

}  // namespace house_tools::wire

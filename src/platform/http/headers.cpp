/*
 * Keeps header fields as a list scanned from the front, so duplicates survive. Views returned by
 * lookups point into it and must not be used after it changes.
 */
#include "platform/http/headers.hpp"

#include <utility>

#include "platform/text/ascii.hpp"

namespace platform::http {

void Headers::add(std::string name, std::string value) {
  fields_.push_back(Header{std::move(name), std::move(value)});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Header& field : fields_) {
    if (text::ascii_eq_ignore_case(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::find_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Header& field : fields_) {
    if (text::ascii_eq_ignore_case(field.name, name)) values.push_back(field.value);
  }
  return values;
}

// With no field to continue, the text is dropped. "a" plus "b" gives "a b"; an empty side adds no
// space.
void Headers::append_to_last(std::string_view more) {
  if (fields_.empty()) return;
  std::string& value = fields_.back().value;
  if (!value.empty() && !more.empty()) value.push_back(' ');
  value.append(more);
}

}  // namespace platform::http

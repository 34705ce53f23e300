#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

// Header fields in the order they came; names compare ASCII case-insensitively.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // The first field with that name.
  std::optional<std::string_view> find(std::string_view name) const;
  // Every field with that name, in order.
  std::vector<std::string_view> find_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  const std::vector<Header>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  // Continues the last field's value (an obsolete folded line).
  void append_to_last(std::string_view more);
  void clear() { fields_.clear(); }

 private:
  std::vector<Header> fields_;
};

}  // namespace platform::http

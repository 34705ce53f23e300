#pragma once

#include <string_view>

namespace workspace_brain {

// A table or column name that is spliced into SQL text. It can only be made
// from a string literal checked at compile time, so no value that reached the
// program from outside can ever become part of a statement.
class SqlName {
 public:
  template <std::size_t N>
  consteval SqlName(const char (&text)[N]) : text_(text, N - 1) {
    if (N < 2) throw "empty SQL name";
    for (char c : text_) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) throw "SQL names are plain identifiers";
    }
  }

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace workspace_brain

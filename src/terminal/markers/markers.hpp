#pragma once

// Compiler markers: places where a compiler, bundler or type checker points at
// a file and a line in command output. A dev server can print its URL while
// the code it serves fails to compile; the markers tell that apart.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace terminal::markers {

inline constexpr std::string_view PARSE_ERROR_KIND = "parse_error";
inline constexpr std::string_view BUILD_FAILED_KIND = "build_failed";

struct RunAppBuildError {
  std::string kind;
  std::string path;
  std::uint32_t line = 0;

  // Copies both texts as they are; readers of packets use it too.
  static RunAppBuildError from_parts(std::string kind, std::string path, std::uint32_t line) {
    return RunAppBuildError{std::move(kind), std::move(path), line};
  }
  friend bool operator==(const RunAppBuildError&, const RunAppBuildError&) = default;
};

// {"kind","path","line"} in that order.
platform::OrderedJson to_json(const RunAppBuildError& error);

// All framed-diagnostic markers first, then arrow, path:line:col and
// path(line,col) markers; one marker per (path, line), at its first sighting.
// Linear in the text: each pattern searches under the platform's match limit.
std::vector<RunAppBuildError> detect_compiler_markers(std::string_view text);

}  // namespace terminal::markers

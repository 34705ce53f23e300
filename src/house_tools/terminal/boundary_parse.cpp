/*
 * Turns a packet's JSON text into a TerminalBoundary. Only text that does not parse, a packet that
 * is not an object or a missing "boundary" member fails the call. Past that point reading is
 * lenient: a member that is absent or of the wrong type leaves its field empty, and a bad list
 * entry is dropped without losing the others.
 */
#include "house_tools/terminal/boundary_parse.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::terminal {
namespace {

using ::terminal::boundary::TerminalBoundary;
using ::terminal::markers::RunAppBuildError;

// An absent member, one that is not a string and an empty string all give the same empty text, so
// callers cannot tell them apart.
std::string packet_text_member(const platform::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Integers only: a JSON number written with a fraction is not one.
std::optional<std::int32_t> packet_exit_code(const platform::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find("exitCode");
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    // Keeps the low 32 bits and reads them as signed, so an exit code written unsigned comes out
    // as its signed twin: 4294967295 becomes -1. The signed branch below gives -1 for -1 as well.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
  }
  return std::nullopt;
}

// Negative numbers, fractions and strings give no pid; a larger integer keeps its low 32 bits.
std::optional<std::uint32_t> packet_pid(const platform::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find("pid");
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return static_cast<std::uint32_t>(found->get<std::uint64_t>());
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<RunAppBuildError> packet_build_error(const platform::Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto path = element.find("path");
  if (path == element.end() || !path->is_string()) return std::nullopt;
  const std::string trimmed(platform::text::trim(path->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  auto line = element.find("line");
  if (line == element.end()) return std::nullopt;
  std::uint64_t raw = 0;
  if (line->is_number_unsigned()) {
    raw = line->get<std::uint64_t>();
  } else if (line->is_number_integer() && line->get<std::int64_t>() >= 0) {
    raw = static_cast<std::uint64_t>(line->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  const auto low = static_cast<std::uint32_t>(raw);
  if (low == 0) return std::nullopt;
  auto kind = element.find("kind");
  std::string kind_text = (kind != element.end() && kind->is_string()) ? kind->get<std::string>() : "parse_error";
  return RunAppBuildError::from_parts(std::move(kind_text), trimmed, low);
}

}  // namespace

platform::Result<TerminalBoundary> parse_boundary(std::string_view packet) {
  platform::Json parsed;
  try {
    parsed = platform::Json::parse(packet);
  } catch (const std::exception& error) {
    // The parser throws on malformed text; the exception stops here and its message follows the
    // prefix, so callers see a failed result.
    return platform::fail(std::string(PACKET_PARSE_PREFIX) + error.what());
  }
  if (!parsed.is_object()) return platform::fail(std::string(PACKET_MISSING_BOUNDARY_TEXT));
  auto member = parsed.find("boundary");
  if (member == parsed.end()) return platform::fail(std::string(PACKET_MISSING_BOUNDARY_TEXT));
  // The member may be null or another type that is not an object. The call then still succeeds,
  // with empty texts, no exit code, no pid and empty lists.
  const platform::Json& record = *member;

  TerminalBoundary boundary;
  boundary.status = packet_text_member(record, "status");
  boundary.reason = packet_text_member(record, "reason");
  boundary.command = packet_text_member(record, "command");
  boundary.cwd = packet_text_member(record, "cwd");
  boundary.session_id = packet_text_member(record, "sessionId");
  boundary.intent = packet_text_member(record, "intent");
  boundary.exit_code = packet_exit_code(record);
  boundary.recent_output = packet_text_member(record, "recentOutput");
  boundary.run_app_build_status = packet_text_member(record, "runAppBuildStatus");
  boundary.stdin_policy = packet_text_member(record, "stdinPolicy");
  boundary.spawn_modality = packet_text_member(record, "spawnModality");
  boundary.pid = packet_pid(record);
  if (record.is_object()) {
    if (auto urls = record.find("detectedUrls"); urls != record.end() && urls->is_array()) {
      for (const auto& url : *urls) {
        // Strings are kept in packet order, repeats included; other entries are skipped.
        if (url.is_string()) boundary.detected_urls.push_back(url.get<std::string>());
      }
    }
    if (auto errors = record.find("runAppBuildErrors"); errors != record.end() && errors->is_array()) {
      for (const auto& element : *errors) {
        if (auto error = packet_build_error(element)) boundary.run_app_build_errors.push_back(std::move(*error));
      }
    }
  }
  return boundary;
}

}  // namespace house_tools::terminal

/*
 * Cuts the pipe from the first segment of a command whose intent is on a short list, and keeps
 * what follows that segment. The segment's end and the pipe are both found through scan_top_level,
 * which hides quoted and bracketed bytes from the test it is given. "make | tail -5 && ls" becomes
 * "make && ls".
 */
#include <algorithm>
#include <array>

#include "workspace_files/leading_cd/leading_cd.hpp"
#include "platform/text/text.hpp"

namespace workspace_files::leading_cd {
namespace {

// Commands whose output the terminal layer captures and condenses itself, so
// a model's `| tail -40` only hides the errors it needs.
constexpr std::array<std::string_view, 3> CAPPED_INTENTS = {"prepare_project", "verify_project", "deploy_app"};

// Calls `visit(i)` for each byte outside quotes and brackets, stopping at the
// first index for which it returns true.
template <class Visit>
std::optional<std::size_t> scan_top_level(std::string_view text, Visit visit) {
  bool in_single = false;
  bool in_double = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '"' && !in_single) {
      // Inside double quotes a backslash keeps the quote from closing the string; single quotes
      // know no escape.
      if (!(in_double && i > 0 && text[i - 1] == '\\')) in_double = !in_double;
    } else if (in_single || in_double) {
      // Brackets inside quotes must not change `depth`.
      continue;
    } else if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      --depth;
    } else if (depth == 0 && visit(i)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> first_segment_end(std::string_view command) {
  return scan_top_level(command, [&](std::size_t i) {
    // A single "&" does not end the segment, so "2>&1" is passed over.
    return command[i] == ';' || (command[i] == '&' && i + 1 < command.size() && command[i + 1] == '&');
  });
}

}  // namespace

std::optional<std::size_t> first_top_level_pipe(std::string_view command) {
  return scan_top_level(command, [&](std::size_t i) {
    if (command[i] != '|') return false;
    // Looking back rules out the second "|" of "||", looking ahead the first.
    if (i > 0 && command[i - 1] == '|') return false;
    return i + 1 >= command.size() || (command[i + 1] != '|' && command[i + 1] != '&');
  });
}

std::string strip_redundant_output_cap(const TerminalIntentSource& intents, std::string_view command) {
  const std::string intent = intents.terminal_intent(command);
  if (std::find(CAPPED_INTENTS.begin(), CAPPED_INTENTS.end(), intent) == CAPPED_INTENTS.end()) {
    return std::string(command);
  }
  const auto segment_end = first_segment_end(command);
  const std::string_view segment = segment_end ? command.substr(0, *segment_end) : command;
  // The segment starts at byte 0, so this index holds for `command` too. In "make && ls | head"
  // the pipe lies past the segment and the command stays as it is.
  const auto pipe = first_top_level_pipe(segment);
  if (!pipe) return std::string(command);
  // Everything from the first pipe to the segment's end goes, further pipes included.
  std::string stripped(platform::text::trim_end(command.substr(0, *pipe)));
  // The space replaces what trim_end took.
  if (segment_end) stripped += " " + std::string(command.substr(*segment_end));
  return stripped;
}

}  // namespace workspace_files::leading_cd

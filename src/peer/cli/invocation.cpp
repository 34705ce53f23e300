#include "peer/cli/invocation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/text/trim.hpp"

namespace peer::cli {

namespace {

// Longer than anyone waits; a larger number means no limit in practice and
// is held here so that it cannot overflow the clock.
constexpr double LONGEST_LIMIT_SECONDS = 1e9;

// A positive number of seconds, whole or with a fraction ("90", "0.5").
std::optional<std::chrono::milliseconds> limit_from_text(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                            std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return std::nullopt;
  const auto millis = std::llround(std::min(seconds, LONGEST_LIMIT_SECONDS) * 1000);
  if (millis < 1) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

}  // namespace

std::optional<std::string_view> verb_of(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  for (std::string_view verb : {"oneshot", "handle", "handleit", "tavrin"}) {
    if (args.front() == verb) return verb;
  }
  return std::nullopt;
}

platform::Result<std::variant<Invocation, HelpRequested>> parse_invocation(const std::vector<std::string>& args,
                                                                           const std::filesystem::path& cwd) {
  const auto verb = verb_of(args);
  if (!verb) return platform::fail("not a command-line call");
  Invocation invocation;
  invocation.handle_mode = *verb != "oneshot";
  invocation.folder = cwd;
  std::vector<std::string> words;
  bool help = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--folder" || arg == "-f") {
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("-")) {
        return platform::fail(std::string(FOLDER_NEEDS_PATH_TEXT));
      }
      invocation.folder = args[++i];
    } else if (arg == "--timeout") {
      const auto limit = i + 1 < args.size() ? limit_from_text(args[i + 1]) : std::nullopt;
      if (!limit) return platform::fail(std::string(TIMEOUT_NEEDS_SECONDS_TEXT));
      invocation.limit = limit;
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (arg.starts_with("-") && words.empty()) {
      return platform::fail("Unknown option: " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (help) return HelpRequested{};
  if (invocation.folder.is_relative()) invocation.folder = cwd / invocation.folder;
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  invocation.prompt = std::string(platform::text::trim(joined));
  if (invocation.prompt.empty()) return platform::fail(std::string(PROMPT_REQUIRED_TEXT));
  return invocation;
}

std::string usage_text() {
  return "\n"
         "Usage:\n"
         "  vudovoveviz oneshot <prompt>     New empty side chat in this folder, one coding turn\n"
         "  vudovoveviz handle <prompt>      New chat in this folder, Tavrin Lite\n"
         "  vudovoveviz handleit <prompt>    Same as handle\n"
         "  vudovoveviz tavrin <prompt>   Same as handle\n"
         "\n"
         "Options:\n"
         "  --folder, -f <path>   Project folder (default: current directory)\n"
         "  --timeout <seconds>   Give up waiting after this many seconds\n"
         "  --help, -h            Show this help\n"
         "\n"
         "oneshot waits for that turn and prints the reply.\n"
         "handle (handleit, tavrin) starts Tavrin Lite on a new chat in this folder and prints its handback,\n"
         "or how to resume it when it pauses.\n"
         "\n";
}

}  // namespace peer::cli

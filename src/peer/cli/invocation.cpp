#include "peer/cli/invocation.hpp"

#include "platform/text/trim.hpp"

namespace peer::cli {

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
         "  --help, -h            Show this help\n"
         "\n"
         "oneshot waits for that turn and prints the reply.\n"
         "handle (handleit, tavrin) starts Tavrin Lite on a new chat in this folder and prints its handback.\n"
         "\n";
}

}  // namespace peer::cli

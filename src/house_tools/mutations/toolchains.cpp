/*
 * Tells the model which interpreters or compilers the host has for the languages of the files just
 * written, whether they fit what the project declares, and which command would verify the project.
 * attach_architecture_toolchains gathers languages and a project folder from the completed
 * changes, and one function per language reads the project's files and probes its program through
 * resolve_binary. The outcome is stored as JSON in the mutation result; later
 * architecture_toolchains_from_result reads it back and format_architecture_toolchain_notes turns
 * it into text. A language whose program gives no usable answer is left out, and verify commands
 * are only reported, not run here.
 */
#include "house_tools/mutations/toolchains.hpp"

#include <charconv>
#include <cstdlib>
#include <set>
#include <sstream>
#include <system_error>

#include "house_tools/mutations/checks.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/run.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/session/login_path.hpp"
#include "workspace_files/paths/resolution.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
namespace stdfs = std::filesystem;

constexpr std::string_view NEUTRAL_PROBE_FOLDER = "/";

// The whole text must be digits after at most one '+': "13rc1", an empty text and anything above
// 4294967295 give nothing.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `chars` is a set, not a prefix: with "= " any mix of equals signs and spaces goes, and with "v"
// a repeated letter goes too.
std::string_view strip_leading(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}

// Double quotes go first, then single ones, and they need not be paired. The order shows when they
// are nested: "'x'" inside double quotes comes out bare, while "x" inside single quotes keeps its
// double quotes.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  return text;
}

// A file that cannot be read looks the same as an empty one. Trimming each line lets callers test
// with starts_with despite indentation, and also drops the '\r' of a "\r\n" break.
std::vector<std::string> file_lines(const stdfs::path& file) {
  std::vector<std::string> lines;
  auto bytes = platform::fs::read_file(file);
  if (!bytes) return lines;
  std::istringstream in(*bytes);
  for (std::string line; std::getline(in, line);) lines.emplace_back(platform::text::trim(line));
  return lines;
}

// The error_code form does not throw; a missing file or a failed lookup counts as not regular.
bool regular_file(const stdfs::path& path) {
  std::error_code error;
  return stdfs::is_regular_file(path, error);
}

// A missing file and malformed JSON both give nothing, so a broken package.json is treated as if
// there were none.
std::optional<Json> read_json_file(const stdfs::path& file) {
  auto bytes = platform::fs::read_file(file);
  if (!bytes) return std::nullopt;
  auto parsed = platform::parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The minor number counts only when the majors are equal: 4.0 satisfies 3.9, and 3.12 satisfies
// 3.9 because the parts are compared as numbers.
bool at_least(MajorMinor have, MajorMinor want) {
  return have.first > want.first || (have.first == want.first && have.second >= want.second);
}

std::string write_pair(MajorMinor pair) { return std::to_string(pair.first) + "." + std::to_string(pair.second); }

// Wraps the one probed program in a list of one entry, marked as the default and not as the
// nearest.
ArchitectureToolchain with_binary(std::string language, std::string declared, std::string source, std::string verify,
                                  const BinaryProbe& probe, bool in_range) {
  ToolchainBinary binary{probe.name, probe.version, probe.path, true, in_range, false};
  return ArchitectureToolchain{std::move(language), std::move(declared), std::move(source), std::move(verify),
                               Json::array({to_value(binary)})};
}

// Declared ahead of its definition further down, because the functions for each language call it.
std::optional<BinaryProbe> resolve_binary(std::string_view name, std::string_view search_path,
                                          std::chrono::milliseconds time_limit);

// Combines the "engines" entry of package.json, the probed node and a type-check command.
// package.json is optional: without it the program is still reported, with nothing declared and no
// verify command.
std::optional<ArchitectureToolchain> node_toolchain(const stdfs::path& folder, std::string_view search,
                                                    std::chrono::milliseconds limit) {
  std::string declared;
  std::string source;
  const auto package = read_json_file(folder / "package.json");
  if (package) {
    if (const Json* engines = platform::find_member(*package, "engines"); engines && engines->is_object()) {
      if (auto node = platform::get_string(*engines, "node"); node && !platform::text::is_blank(*node)) {
        declared = std::string(platform::text::trim(*node));
        source = "package.json";
      }
    }
  }
  // Without a node that answers there is no entry at all, even when package.json declares a
  // version.
  auto probe = resolve_binary("node", search, limit);
  if (!probe) return std::nullopt;
  // Stays true unless a comparison proves otherwise. Only ranges that start with ">=" are
  // compared, so "^18" counts as in range whatever is installed.
  bool in_range = true;
  const auto have = parse_major_minor(strip_leading(probe->version, "v"));
  if (!declared.empty() && !probe->version.empty() && have) {
    const std::string_view range = platform::text::trim(declared);
    if (range.starts_with(">=")) {
      // For ">=18.17" and a probed 20.11.1 this compares 20.11 with 18.17 and stays in range;
      // 18.16.0 would not. A minimum that cannot be parsed leaves the flag true.
      if (auto want = parse_major_minor(strip_leading(platform::text::trim(range.substr(2)), "v"))) {
        in_range = at_least(*have, *want);
      }
    }
  }
  std::string verify;
  if (package) {
    const Json* scripts = platform::find_member(*package, "scripts");
    if (scripts != nullptr && scripts->is_object()) {
      // The first of these names with a non-blank command wins, so "typecheck" is preferred when
      // several exist.
      for (std::string_view name : {"typecheck", "type-check", "check"}) {
        auto script = platform::get_string(*scripts, name);
        if (script && !platform::text::is_blank(*script)) {
          verify = node_package_manager(folder) + " run " + std::string(name);
          break;
        }
      }
    }
    // With no such script, the project's own tsc is named if it is installed, and npx otherwise.
    if (verify.empty()) {
      verify = regular_file(folder / "node_modules" / ".bin" / "tsc") ? "./node_modules/.bin/tsc --noEmit"
                                                                      : "npx -p typescript tsc --noEmit";
    }
  }
  return with_binary("node", declared, source, verify, *probe, in_range);
}

// Takes the declared channel from rust-toolchain.toml and the version from the rustc on the search
// path.
std::optional<ArchitectureToolchain> rust_toolchain(const stdfs::path& folder, std::string_view search,
                                                    std::chrono::milliseconds limit) {
  std::string declared;
  std::string source;
  for (const auto& line : file_lines(folder / "rust-toolchain.toml")) {
    if (line.size() < 7 || !line.starts_with("channel")) continue;
    // For the line channel = "1.75" the rest after the seven letters loses its blanks and equals
    // sign, then its quotes, leaving 1.75. An empty value lets the search go on to later lines.
    const std::string_view value =
        strip_quotes(platform::text::trim(strip_leading(std::string_view(line).substr(7), "= ")));
    if (value.empty()) continue;
    declared = std::string(value);
    source = "rust-toolchain.toml";
    break;
  }
  // Names the source while `declared` stays empty, so the formatted notes do not show it: they
  // print a source only behind a declared version.
  if (source.empty() && regular_file(folder / "Cargo.toml")) source = "Cargo.toml";
  auto probe = resolve_binary("rustc", search, limit);
  if (!probe) return std::nullopt;
  // The channel may be a word such as "stable", so it is not compared with the version, and the
  // entry always counts as in range.
  return with_binary("rust", declared, source, "", *probe, true);
}

// What a project says about its Python. `versions` is never empty once python_declared returns one
// of these; `text` and `source` are for display.
struct PythonDeclared {
  std::string text;
  std::string source;
  std::set<MajorMinor> versions;
  // Set only from a ">=" requirement. When it equals the sole entry of `versions`,
  // python_toolchain reads the declaration as an open-ended minimum.
  std::optional<MajorMinor> min;
};

// Takes what follows the key. From requires-python = ">=3.9" it leaves >=3.9, since the stripping
// stops at the quote and the quotes go last.
std::string_view requirement_value(std::string_view rest) {
  return strip_quotes(platform::text::trim(strip_leading(rest, " :=")));
}

std::optional<PythonDeclared> python_declared(const stdfs::path& folder) {
  if (auto bytes = platform::fs::read_file(folder / "setup.cfg")) {
    PythonDeclared found;
    for (const auto& line : file_lines(folder / "setup.cfg")) {
      if (line.starts_with("python_requires")) {
        const std::string_view value = requirement_value(std::string_view(line).substr(15));
        // Any form other than ">=" clears the minimum, also one that an earlier line had set.
        found.min = value.starts_with(">=") ? parse_major_minor(platform::text::trim(value.substr(2))) : std::nullopt;
      } else if (constexpr std::string_view prefix = "Programming Language :: Python :: "; line.starts_with(prefix)) {
        const std::string_view rest = std::string_view(line).substr(prefix.size());
        // These two classifiers name no minor version, so they say nothing about a range.
        if (rest == "3" || rest == "3 :: Only") continue;
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        // Ends at a second dot if there is one. With "3.10" there is none, the length becomes very
        // large, and substr cuts it to the text's end, giving "10".
        const std::string_view minor_text = rest.substr(dot + 1, rest.find('.', dot + 1) - (dot + 1));
        auto major = read_u32(rest.substr(0, dot));
        auto minor = read_u32(minor_text);
        if (major == 3u && minor) found.versions.insert({3, *minor});
      }
    }
    if (!found.versions.empty() || found.min) {
      // A minimum on its own is stored as a single version too, so that the text below has
      // something to print and python_toolchain sees the open-ended form.
      if (found.versions.empty()) found.versions.insert(*found.min);
      // The set orders number pairs, so 3.9 comes before 3.10, and its first and last entries are
      // the lowest and highest. 3.8, 3.9 and 3.12 print as "3.8–3.12".
      found.text = found.versions.size() == 1
                       ? write_pair(*found.versions.begin())
                       : write_pair(*found.versions.begin()) + "–" + write_pair(*found.versions.rbegin());
      found.source = "setup.cfg";
      return found;
    }
  }
  for (const auto& line : file_lines(folder / "pyproject.toml")) {
    if (!line.starts_with("requires-python")) continue;
    const std::string_view value = requirement_value(std::string_view(line).substr(15));
    // The first requires-python line decides. If it is no ">=" form, such as "==3.11", or its
    // number does not parse, the project counts as declaring nothing.
    if (!value.starts_with(">=")) return std::nullopt;
    auto pair = parse_major_minor(platform::text::trim(value.substr(2)));
    if (!pair) return std::nullopt;
    PythonDeclared found;
    found.min = pair;
    found.versions.insert(*pair);
    found.text = ">=" + write_pair(*pair);
    found.source = "pyproject.toml";
    return found;
  }
  return std::nullopt;
}

// Looks for a runtests.py, first in the testenv section of tox.ini, then in the tests folder. With
// neither the result is empty and the notes carry no verify line.
std::string python_verify(const stdfs::path& folder) {
  if (platform::fs::read_file(folder / "tox.ini")) {
    std::string section;
    std::string changedir;
    std::string commands;
    for (const auto& line : file_lines(folder / "tox.ini")) {
      if (line.starts_with('[') && line.ends_with(']')) {
        // Once testenv has named the script, the next section header ends the reading, so later
        // sections cannot change the answer.
        if (section == "testenv" && commands.find("runtests.py") != std::string::npos) break;
        std::string_view name = line;
        while (!name.empty() && name.front() == '[') name.remove_prefix(1);
        while (!name.empty() && name.back() == ']') name.remove_suffix(1);
        section = std::string(name);
        continue;
      }
      if (section != "testenv") continue;
      if (line.starts_with("changedir")) {
        changedir = std::string(platform::text::trim(strip_leading(std::string_view(line).substr(9), "= ")));
      } else if (line.starts_with("commands")) {
        commands = std::string(platform::text::trim(strip_leading(std::string_view(line).substr(8), "= ")));
      }
      // Catches the script on continuation lines as well: after "commands =" with nothing behind
      // it, the command stands on an indented line of its own.
      if (line.find("runtests.py") != std::string::npos) commands = line;
    }
    if (commands.find("runtests.py") != std::string::npos) {
      return changedir == "tests" ? "/tests/runtests.py" : "/runtests.py";
    }
  }
  return regular_file(folder / "tests" / "runtests.py") ? "/tests/runtests.py" : "";
}

// Without a declaration, or with a version text that could not be split into numbers, the program
// counts as in range.
std::optional<ArchitectureToolchain> python_toolchain(const stdfs::path& folder, std::string_view search,
                                                      std::chrono::milliseconds limit) {
  const auto declared = python_declared(folder);
  auto probe = resolve_binary("python3", search, limit);
  if (!probe) return std::nullopt;
  bool in_range = true;
  if (declared && probe->parsed) {
    const MajorMinor have{std::get<0>(*probe->parsed), std::get<1>(*probe->parsed)};
    // One version equal to the minimum means "this or newer": 3.12 passes for 3.8. Otherwise the
    // set is a list of exact versions, so classifiers for 3.8 to 3.11 put 3.12 out of range, even
    // if a minimum would admit it.
    if (declared->min && declared->versions.size() == 1 && *declared->versions.begin() == *declared->min) {
      in_range = at_least(have, *declared->min);
    } else {
      in_range = declared->versions.contains(have);
    }
  }
  return with_binary("python", declared ? declared->text : "", declared ? declared->source : "", python_verify(folder),
                     *probe, in_range);
}

std::string default_probe_search_path() {
  if (auto login = terminal::session::user_login_path()) return *login;
  const char* value = std::getenv("PATH");
  // A PATH that is not valid UTF-8 counts as empty; a program path found through it would end up
  // in JSON text.
  return value != nullptr && platform::text::is_valid_utf8(value) ? std::string(value) : std::string();
}

}  // namespace

// binary_from_value reads these same keys back, so a key renamed here must be renamed there.
Json to_value(const ToolchainBinary& binary) {
  return Json{{"name", binary.name},
              {"version", binary.version},
              {"path", binary.path},
              {"default", binary.is_default},
              {"inDeclaredRange", binary.in_declared_range},
              {"nearest", binary.nearest}};
}

namespace {

// Lenient towards what was stored: missing texts become "" and missing flags false. Only the name
// is required, as an entry without one could not be shown.
std::optional<ToolchainBinary> binary_from_value(const Json& value) {
  auto text = [&](std::string_view key) {
    auto found = platform::get_string(value, key);
    return found ? std::string(platform::text::trim(*found)) : std::string();
  };
  ToolchainBinary binary{text("name"),
                         text("version"),
                         text("path"),
                         platform::get_bool(value, "default").value_or(false),
                         platform::get_bool(value, "inDeclaredRange").value_or(false),
                         platform::get_bool(value, "nearest").value_or(false)};
  if (binary.name.empty()) return std::nullopt;
  return binary;
}

}  // namespace

// Puts an empty list in place of anything that is not an array, so `binaries` is always written as
// a list.
Json to_value(const ArchitectureToolchain& toolchain) {
  return Json{{"language", toolchain.language},
              {"declared", toolchain.declared},
              {"declaredSource", toolchain.declared_source},
              {"verify", toolchain.verify},
              {"binaries", toolchain.binaries.is_array() ? toolchain.binaries : Json::array()}};
}

namespace {

// Each stored binary is read and written again, which drops nameless entries and fills in absent
// fields. A toolchain without a language is refused.
std::optional<ArchitectureToolchain> toolchain_from_value(const Json& value) {
  auto text = [&](std::string_view key) {
    auto found = platform::get_string(value, key);
    return found ? std::string(platform::text::trim(*found)) : std::string();
  };
  ArchitectureToolchain toolchain{text("language"), text("declared"), text("declaredSource"), text("verify"),
                                  Json::array()};
  if (toolchain.language.empty()) return std::nullopt;
  if (const Json* binaries = platform::find_member(value, "binaries"); binaries && binaries->is_array()) {
    for (const auto& entry : *binaries) {
      if (auto binary = binary_from_value(entry)) toolchain.binaries.push_back(to_value(*binary));
    }
  }
  return toolchain;
}

}  // namespace

// The returned words are compared literally in mint_toolchains_for_writes, so a new language needs
// a branch there too. Any other extension gives nothing, and such a file causes no probe.
std::optional<std::string> language_for_path(std::string_view path) {
  const std::string extension = lower_extension(path);
  if (extension == "js" || extension == "ts" || extension == "mjs" || extension == "cjs" || extension == "tsx") {
    return "node";
  }
  if (extension == "py") return "python";
  if (extension == "rs") return "rust";
  return std::nullopt;
}

// "20" gives 20.0 and "3.11.4" gives 3.11, as anything after a second dot is ignored. "3.x" gives
// nothing; callers strip a leading "v" and outer blanks first.
std::optional<MajorMinor> parse_major_minor(std::string_view text) {
  const std::size_t dot = text.find('.');
  auto major = read_u32(text.substr(0, dot));
  if (dot == std::string_view::npos) {
    if (!major) return std::nullopt;
    return MajorMinor{*major, 0};
  }
  const std::string_view rest = text.substr(dot + 1);
  auto minor = read_u32(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return MajorMinor{*major, *minor};
}

namespace {

// Finds the program, asks it for its version and splits the answer into numbers. It gives nothing
// if the program is not found, does not run, exceeds the time limit or prints nothing; the exit
// status is not looked at.
std::optional<BinaryProbe> resolve_binary(std::string_view name, std::string_view search_path,
                                          std::chrono::milliseconds time_limit) {
  const std::string candidate = find_on_search_path(name, search_path);
  if (candidate.empty()) return std::nullopt;
  platform::process::Command command(candidate);
  // The root folder, not wherever this process stands (the project, when the
  // program was started there): a rustup proxy takes the toolchain a
  // rust-toolchain.toml of its working folder or any folder above names, and
  // that file may point at a program of the project's own.
  command.arg("--version").current_dir(NEUTRAL_PROBE_FOLDER).stdin_null();
  platform::process::RunOptions options;
  options.timeout = time_limit;
  auto output = platform::process::run(command, options);
  if (!output || output->timed_out) return std::nullopt;
  const std::string out = platform::text::decode_utf8_lossy(output->out);
  const std::string err = platform::text::decode_utf8_lossy(output->err);
  // Some programs print their version on the error stream, so that is read when the output is
  // blank. Only the first line counts.
  std::string_view text = platform::text::is_blank(out) ? std::string_view(err) : std::string_view(out);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = platform::text::trim(line);
  if (line.empty()) return std::nullopt;
  std::string version;
  // "Python 3.11.4" keeps what follows the word, "rustc 1.75.0 (...)" keeps only the first word
  // after the name, and node's "v20.11.1" loses its "v".
  if (line.starts_with("Python ")) {
    version = std::string(platform::text::trim(line.substr(7)));
  } else if (line.starts_with("rustc ")) {
    const std::string_view rest = platform::text::trim(line.substr(6));
    const std::size_t space = rest.find_first_of(" \t");
    version = std::string(space == std::string_view::npos ? rest : rest.substr(0, space));
  } else {
    version = std::string(strip_leading(line, "v"));
  }
  BinaryProbe probe{std::string(name), version, candidate, std::nullopt};
  // Only the reported path gets forward slashes; the command above ran with the path as it was
  // found.
  for (char& c : probe.path) {
    if (c == '\\') c = '/';
  }
  // "3.11.4" becomes (3, 11, 4). The patch may fail alone: "3.13.0rc1" becomes (3, 13, 0), because
  // "0rc1" is not a number.
  const std::size_t first_dot = version.find('.');
  if (first_dot != std::string::npos) {
    const std::string_view rest = std::string_view(version).substr(first_dot + 1);
    const std::size_t second_dot = rest.find('.');
    auto major = read_u32(std::string_view(version).substr(0, first_dot));
    auto minor = read_u32(rest.substr(0, second_dot));
    if (major && minor) {
      std::uint32_t patch = 0;
      if (second_dot != std::string_view::npos) {
        const std::string_view after = rest.substr(second_dot + 1);
        patch = read_u32(after.substr(0, after.find('.'))).value_or(0);
      }
      probe.parsed = std::make_tuple(*major, *minor, patch);
      return probe;
    }
  }
  // Reached when there is no dot or a part did not parse. A bare "21" becomes (21, 0, 0); if this
  // fails as well, the version text is still reported, without numbers.
  if (auto pair = parse_major_minor(strip_leading(platform::text::trim(version), "v"))) {
    probe.parsed = std::make_tuple(pair->first, pair->second, 0u);
  }
  return probe;
}

}  // namespace

// The order decides when several lock files lie side by side. Only the given folder is looked at,
// not its parents, and npm is the answer when none is there.
std::string node_package_manager(const stdfs::path& folder) {
  if (regular_file(folder / "pnpm-lock.yaml")) return "pnpm";
  if (regular_file(folder / "bun.lockb")) return "bun";
  if (regular_file(folder / "yarn.lock")) return "yarn";
  return "npm";
}

namespace {

// Probes one language after another, so the waits add up: with the default limit of 20 seconds,
// three hanging programs can take about a minute. Unknown languages and failed probes are skipped.
std::vector<ArchitectureToolchain> mint_toolchains_for_writes(const stdfs::path& folder, std::string_view search_path,
                                                              const std::vector<std::string>& languages,
                                                              std::chrono::milliseconds time_limit) {
  std::vector<ArchitectureToolchain> found;
  for (const auto& language : languages) {
    std::optional<ArchitectureToolchain> toolchain;
    if (language == "node") toolchain = node_toolchain(folder, search_path, time_limit);
    if (language == "python") toolchain = python_toolchain(folder, search_path, time_limit);
    if (language == "rust") toolchain = rust_toolchain(folder, search_path, time_limit);
    if (toolchain) found.push_back(std::move(*toolchain));
  }
  return found;
}

}  // namespace

// Adds "architectureToolchains" to the result only when at least one program was found; in all
// other cases the result stays as it was.
void attach_architecture_toolchains(const MutationScope& scope, Json& result, const std::vector<Json>& completed) {
  if (completed.empty()) return;
  std::set<std::string> languages;
  std::optional<stdfs::path> folder;
  for (const auto& change : completed) {
    auto raw = platform::get_string(change, "path");
    const std::string path(platform::text::trim(raw.value_or("")));
    if (path.empty()) continue;
    // Collected before the folder test below, so changes after the one that settled the folder
    // still add their language. The set keeps each language to one probe.
    if (auto language = language_for_path(path)) languages.insert(*language);
    if (folder) continue;
    auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                              scope.thread_id, std::nullopt, path, true);
    // The root of the first path that resolves serves for all languages, so one folder's project
    // files describe the whole batch. If no path resolves, nothing is probed.
    if (resolved) folder = resolved->root;
  }
  if (!folder) return;
  const std::string search =
      scope.services.probe_search_path ? *scope.services.probe_search_path : default_probe_search_path();
  const auto toolchains =
      mint_toolchains_for_writes(*folder, search, {languages.begin(), languages.end()}, scope.services.time_limit);
  if (toolchains.empty()) return;
  Json list = Json::array();
  for (const auto& toolchain : toolchains) list.push_back(to_value(toolchain));
  result["architectureToolchains"] = std::move(list);
}

// The inverse of the attaching step. An absent or wrongly typed list gives no toolchains, and
// unreadable entries are passed over.
std::vector<ArchitectureToolchain> architecture_toolchains_from_result(const Json& result) {
  std::vector<ArchitectureToolchain> toolchains;
  const Json* list = platform::find_member(result, "architectureToolchains");
  if (list == nullptr || !list->is_array()) return toolchains;
  for (const auto& entry : *list) {
    if (auto toolchain = toolchain_from_value(entry)) toolchains.push_back(std::move(*toolchain));
  }
  return toolchains;
}

// Builds one block: a heading, then for each toolchain its language with the declared version, a
// line per program, and the verify command. No toolchains give an empty text without the heading.
std::string format_architecture_toolchain_notes(const std::vector<ArchitectureToolchain>& toolchains) {
  if (toolchains.empty()) return {};
  std::string notes = "━━━ HOST TOOLCHAIN ━━━";
  for (const auto& toolchain : toolchains) {
    notes += "\n" + toolchain.language;
    if (!toolchain.declared.empty()) {
      notes += ": declared " + toolchain.declared;
      if (!toolchain.declared_source.empty()) notes += " (" + toolchain.declared_source + ")";
    }
    if (toolchain.binaries.is_array()) {
      for (const auto& entry : toolchain.binaries) {
        // The binaries are held as JSON, so they are checked again here; an entry without a name
        // is skipped.
        auto binary = binary_from_value(entry);
        if (!binary) continue;
        notes += "\n" + binary->name + " → " + binary->version;
        if (!binary->path.empty()) notes += "  " + binary->path;
        std::vector<std::string> tags;
        if (binary->is_default) tags.emplace_back("default");
        if (binary->nearest) tags.emplace_back("nearest");
        // Shown only if something was declared. A stored entry without the flag reads as false,
        // and would otherwise be called out of a range that nobody gave.
        if (!toolchain.declared.empty() && !binary->in_declared_range) tags.emplace_back("outside declared");
        if (!tags.empty()) {
          notes += "  ";
          // A default program that is too old ends its line with "  default, outside declared".
          for (std::size_t i = 0; i < tags.size(); ++i) notes += (i ? ", " : "") + tags[i];
        }
      }
    }
    if (!toolchain.verify.empty()) notes += "\nverify: " + toolchain.verify;
  }
  return notes;
}

}  // namespace house_tools::mutations

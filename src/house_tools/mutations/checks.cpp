#include "house_tools/mutations/checks.hpp"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "house_tools/mutations/spans.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/process/run.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/resolution.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
namespace stdfs = std::filesystem;

struct CheckKind {
  std::string_view kind;
  std::string_view label;
};

std::optional<CheckKind> check_for_extension(std::string_view extension) {
  if (extension == "js" || extension == "mjs" || extension == "cjs") return CheckKind{"node_check", "node check"};
  if (extension == "py") return CheckKind{"python_compile", "python compile"};
  if (extension == "json") return CheckKind{"json_parse", "json parse"};
  return std::nullopt;
}

std::string process_search_path() {
  const char* value = std::getenv("PATH");
  return value != nullptr ? std::string(value) : std::string();
}

// A fresh empty folder of the check's own, removed afterwards: the checker
// runs in it, so nothing the project holds is found from its working folder,
// and the interpreter's byte-code goes there, so a check never leaves a
// __pycache__ in the project.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code error;
    path_ = stdfs::temp_directory_path(error) / ("vv-check-" + platform::ids::new_uuid_v4());
    made_ = stdfs::create_directories(path_, error) && !error;
  }
  ~ScratchFolder() {
    std::error_code error;
    if (made_) stdfs::remove_all(path_, error);
  }
  const stdfs::path& path() const { return path_; }
  // The root folder holds no project either, when no scratch could be made.
  stdfs::path working_folder() const { return made_ ? path_ : stdfs::path("/"); }

 private:
  stdfs::path path_;
  bool made_ = false;
};

// The arguments before the file. Python in isolated mode puts neither the
// working folder nor the file's folder on its import path and reads no
// PYTHON* variable, so a project's own py_compile.py or traceback.py is never
// imported in place of the standard ones; the byte-code folder is therefore
// passed as an option, not a variable. Node only reads the file with
// --check; its options come from the command line alone, so a `--require` in
// the person's NODE_OPTIONS cannot load a project file either.
std::vector<std::string> checker_arguments(std::string_view kind, const ScratchFolder& scratch) {
  if (kind == "python_compile") {
    return {"-I", "-B", "-X", "pycache_prefix=" + scratch.path().string(), "-m", "py_compile"};
  }
  return {"--check"};
}

ArchitectureFileCheck run_syntax_command(const MutationScope& scope, std::string_view path, CheckKind check,
                                         std::string_view program, const stdfs::path& file) {
  ArchitectureFileCheck record{std::string(path), std::string(check.kind), std::string(check.label), "", false};
  const std::string search =
      scope.services.check_search_path ? *scope.services.check_search_path : process_search_path();
  const std::string absolute = find_on_search_path(program, search);
  if (absolute.empty()) {
    record.detail = std::string(program) + " not available (No such file or directory)";
    return record;
  }
  ScratchFolder scratch;
  platform::process::Command command(absolute);
  // The checker runs elsewhere, so it is given the file by its full path.
  const stdfs::path whole = file.is_absolute() ? file : stdfs::absolute(file);
  command.args(checker_arguments(check.kind, scratch)).arg(platform::fs::path_to_text_lossy(whole));
  command.current_dir(scratch.working_folder()).env_remove("NODE_OPTIONS").stdin_null();
  platform::process::RunOptions options;
  options.timeout = scope.services.time_limit;
  auto output = platform::process::run(command, options);
  if (!output) {
    record.detail = std::string(program) + " not available (" + output.error() + ")";
    return record;
  }
  if (output->timed_out) {
    record.detail = std::string(program) + " did not finish within " +
                    std::to_string(scope.services.time_limit.count()) + " ms; the check was stopped.";
    return record;
  }
  if (output->status.success()) {
    record.passed = true;
    return record;
  }
  const std::string err = platform::text::decode_utf8_lossy(output->err);
  const std::string out = platform::text::decode_utf8_lossy(output->out);
  record.detail = truncate_detail(platform::text::is_blank(err) ? out : err);
  return record;
}

ArchitectureFileCheck json_check(std::string_view path, const stdfs::path& file) {
  ArchitectureFileCheck record{std::string(path), "json_parse", "json parse", "", false};
  auto bytes = platform::fs::read_file(file);
  std::string text = bytes && platform::text::is_valid_utf8(*bytes) ? std::move(*bytes) : std::string();
  auto parsed = platform::parse_json(text);
  if (parsed) {
    record.passed = true;
  } else {
    record.detail = truncate_detail(parsed.error());
  }
  return record;
}

}  // namespace

std::string lower_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot + 1);
  if (!platform::text::is_valid_utf8(extension)) return {};
  return platform::text::ascii_lower(extension);
}

std::string find_on_search_path(std::string_view name, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    if (colon == std::string_view::npos) colon = search_path.size();
    const std::string_view entry = search_path.substr(start, colon - start);
    // Only absolute folders: a relative entry would run whatever program of
    // that name the project itself holds.
    if (!entry.empty() && entry.front() == '/') {
      const stdfs::path candidate = stdfs::path(std::string(entry)) / std::string(name);
      std::error_code error;
      if (stdfs::is_regular_file(candidate, error)) return candidate.string();
    }
    start = colon + 1;
  }
  return {};
}

Json to_value(const ArchitectureFileCheck& check) {
  return Json{{"path", check.path},
              {"kind", check.kind},
              {"label", check.label},
              {"status", check.passed ? "passed" : "failed"},
              {"detail", check.passed ? std::string() : check.detail}};
}

namespace {

// None for a record without a path.
std::optional<ArchitectureFileCheck> file_check_from_value(const Json& value) {
  auto text = [&](std::string_view key) {
    auto found = platform::get_string(value, key);
    return found ? std::string(platform::text::trim(*found)) : std::string();
  };
  ArchitectureFileCheck check{text("path"), text("kind"), text("label"), text("detail"), text("status") == "passed"};
  if (check.path.empty()) return std::nullopt;
  return check;
}

}  // namespace

void attach_architecture_file_checks(const MutationScope& scope, Json& result, const std::vector<Json>& completed) {
  if (completed.empty()) return;
  std::set<std::string, std::less<>> handled;
  Json checks = Json::array();
  for (const auto& change : completed) {
    auto raw = platform::get_string(change, "path");
    const std::string path(platform::text::trim(raw.value_or("")));
    if (path.empty() || !handled.insert(path).second) continue;
    auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                              scope.thread_id, std::nullopt, path, true);
    if (!resolved) continue;
    std::error_code error;
    if (!stdfs::is_regular_file(resolved->resolved, error)) continue;
    const auto kind = check_for_extension(lower_extension(platform::fs::path_to_text_lossy(resolved->resolved)));
    if (!kind) continue;
    if (kind->kind == "node_check") {
      checks.push_back(to_value(run_syntax_command(scope, path, *kind, "node", resolved->resolved)));
    } else if (kind->kind == "python_compile") {
      checks.push_back(to_value(run_syntax_command(scope, path, *kind, "python3", resolved->resolved)));
    } else {
      checks.push_back(to_value(json_check(path, resolved->resolved)));
    }
  }
  if (!checks.empty()) result["architectureFileChecks"] = std::move(checks);
}

std::vector<ArchitectureFileCheck> architecture_file_checks_from_result(const Json& result) {
  std::vector<ArchitectureFileCheck> checks;
  const Json* list = platform::find_member(result, "architectureFileChecks");
  if (list == nullptr || !list->is_array()) return checks;
  for (const auto& entry : *list) {
    if (auto check = file_check_from_value(entry)) checks.push_back(std::move(*check));
  }
  return checks;
}

std::string format_architecture_file_check_notes(const std::vector<ArchitectureFileCheck>& checks) {
  if (checks.empty()) return {};
  std::string notes = "━━━ ARCHITECTURE CHECK ━━━";
  for (const auto& check : checks) {
    notes += "\n" + check.path + " — " + (check.label.empty() ? check.kind : check.label) + ": " +
             (check.passed ? "passed" : "failed");
    if (!check.passed && !check.detail.empty()) notes += "\n" + check.detail;
  }
  return notes;
}

std::string truncate_detail(std::string_view text) {
  const std::string flat = normalise_line_breaks(text);
  const std::string_view trimmed = platform::text::trim(flat);
  if (trimmed.size() <= CHECK_DETAIL_MAX_BYTES) return std::string(trimmed);
  const std::size_t keep = CHECK_DETAIL_MAX_BYTES - 1;
  std::size_t from = trimmed.size() - keep;
  // Step forward to a character start so the tail stays valid UTF-8.
  while (from < trimmed.size() && (static_cast<unsigned char>(trimmed[from]) & 0xC0) == 0x80) ++from;
  return "…" + std::string(platform::text::trim(trimmed.substr(from)));
}

}  // namespace house_tools::mutations

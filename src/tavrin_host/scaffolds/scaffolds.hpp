#pragma once

// Laying down a front-end framework's skeleton in the folder bound to a
// job's coding chat. Two Vite scaffolds (React in JavaScript, "vite-jsx",
// and in TypeScript, "vite-tsx") are baked into the program and written file
// by file, each read back to be sure; "next" runs create-next-app in the
// chat window's terminal, pinned to one release so every install resolves
// the same generator and writes its lockfile.
//
// A scaffold never overwrites a file: a package.json with any text in it
// refuses every kind, and a Vite bake also refuses when any file it would
// write already holds text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "terminal/boundary/boundary.hpp"

namespace tavrin_host::scaffolds {

// The create-next-app release every Next.js scaffold installs.
inline constexpr std::string_view CREATE_NEXT_APP_VERSION = "16.4.3";
inline constexpr std::uint64_t NEXT_INSTALL_TIMEOUT_MS = 180000;

inline constexpr std::string_view SCAFFOLD_NEEDS_THREAD_TEXT = "Framework scaffold requires threadId (chat lane bind).";
// {kind}, {root}, {path}.
inline constexpr std::string_view REFUSE_EXISTING_TEXT = "Refusing to scaffold {} at {}: {} already exists.";
inline constexpr std::string_view NEXT_NEEDS_TERMINAL_TEXT =
    "Next.js scaffold requires a window terminal core (chat lane window).";
inline constexpr std::string_view NEXT_PACKAGE_MISSING_TEXT = "create-next-app reported success but {} is missing.";
inline constexpr std::string_view NEXT_COMPLETE_TEXT = "Next.js scaffold complete at {}.";
inline constexpr std::string_view NEXT_INCOMPLETE_TEXT = "Next.js scaffold did not complete (status={}, exit={}).";
inline constexpr std::string_view BAKE_EMPTY_TEXT = "Bake wrote {} but read-back is empty/missing.";
inline constexpr std::string_view BAKE_MISMATCH_TEXT = "Bake read-back mismatch for {}.";
inline constexpr std::string_view BAKED_TEXT = "Baked {} scaffold at {} ({} files).";

struct BakedFile {
  std::string path;
  std::string content;

  bool operator==(const BakedFile&) const = default;
};

// The root trimmed, "\" read as "/", trailing slashes dropped; the name
// (leading slashes dropped) alone when that is empty or ".", else root/name.
// In this header for its table of cases.
std::string join_root(std::string_view root, std::string_view name);

// The kind's files under the root, in writing order; kinds other than
// "vite-jsx" and "vite-tsx" (trimmed, ASCII case folded) are refused.
// In this header for its tests of the kinds refused.
platform::Result<std::vector<BakedFile>> baked_framework_files(std::string_view kind, std::string_view root);
// In this header for its tests, which compare the written files with it.
std::vector<BakedFile> vite_jsx_files(std::string_view root);
// In this header for its table of cases.
std::vector<BakedFile> vite_tsx_files(std::string_view root);

// The create-next-app command line for the root (trimmed, "." when blank),
// the root one single-quoted shell word.
// In this header for its tests of the quoting.
std::string next_framework_install_command(std::string_view root);

// Status "completed" (trimmed, any ASCII case) with no exit code or 0.
// In this header for its table of cases.
bool terminal_completed(const ::terminal::boundary::TerminalBoundary& boundary);

// The file's text resolved through the chat's binding; "" when it does not
// exist.
// In this header for its tests of the refusals.
platform::Result<std::string> read_workspace_file(const app_shell::AppHandle& app, std::string_view thread_id,
                                                  std::string_view path);

// The scaffold of the framework kind (trimmed, ASCII case folded) at the
// root (trimmed, "." when blank). Blocking.
platform::Result<std::string> install_framework_scaffold(const app_shell::AppHandle& app, std::string_view thread_id,
                                                         std::string_view framework, std::string_view root,
                                                         const std::optional<std::string>& window,
                                                         platform::runtime::CancellationToken cancel = {});

}  // namespace tavrin_host::scaffolds

#pragma once

// Checks that catch, before anything runs, agent commands that cannot work
// where they would run: cargo or npm with no manifest above the folder, a
// TypeScript type check with no target, `node --test` on a missing file, and
// git read commands that would wait on a pager. Each check reads the disk
// only (lists folders, reads package.json) and never fails: what cannot be
// read counts as absent.
//
// Every search stays inside the bound root: upward searches stop at it,
// downward scans do not follow symbolic links, and any folder a check hands
// back is checked to lie inside the root by its canonical path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/boundary/boundary.hpp"

namespace house_tools::terminal {

// Rewrites git's paging read commands to `git --no-pager …`; any other
// command comes back exactly as given.
std::string deterministic_command_fixup(std::string_view command);

struct RunAsAsked {
  bool operator==(const RunAsAsked&) const = default;
};
struct RunInFolder {
  std::string folder;
  bool operator==(const RunInFolder&) const = default;
};
struct RedirectRedo {
  std::string command;
  std::string folder;
  bool operator==(const RedirectRedo&) const = default;
};
struct Refuse {
  std::string diagnosis;
  std::string hint;
  bool operator==(const Refuse&) const = default;
};
using ManifestRedirect = std::variant<RunAsAsked, RunInFolder, Refuse>;
using VerifyRedirect = std::variant<RunAsAsked, RedirectRedo, Refuse>;

struct MissingTestPath {
  std::string written;
  std::string resolved;
  bool operator==(const MissingTestPath&) const = default;
};

// Folders listed in a "several manifests" refusal.
inline constexpr std::size_t LISTED_MANIFEST_FOLDERS = 8;
// The root and this many levels below it are scanned for manifests.
inline constexpr std::size_t MANIFEST_SCAN_DEPTH = 3;

ManifestRedirect resolve_cargo_redirect(std::string_view command, const std::filesystem::path& cwd,
                                        const std::filesystem::path& root);
ManifestRedirect resolve_node_manifest_redirect(std::string_view command, const std::filesystem::path& cwd,
                                                const std::filesystem::path& root);
// The upward search for a type-check target ends at `root`.
VerifyRedirect resolve_verify_redirect(std::string_view command, const std::filesystem::path& cwd,
                                       const std::filesystem::path& root);
std::optional<MissingTestPath> resolve_missing_test_path(std::string_view command, const std::filesystem::path& cwd);

std::string missing_test_path_diagnosis(const MissingTestPath& missing);
inline constexpr std::string_view MISSING_TEST_PATH_HINT =
    "List the folder to find the real test layout (`ls`), or run the package test script (`npm test`) instead of a "
    "hard-coded path.";

// Boundaries of commands that never ran: status "cannot_complete", no
// session, no exit code, no pid.
::terminal::boundary::TerminalBoundary synthetic_unresolved_cd_boundary(std::string_view command,
                                                                        std::string_view folder);
::terminal::boundary::TerminalBoundary synthetic_no_verify_target_boundary(std::string_view command,
                                                                           std::string_view folder);
::terminal::boundary::TerminalBoundary synthetic_no_cargo_manifest_boundary(std::string_view command,
                                                                            std::string_view folder);
::terminal::boundary::TerminalBoundary synthetic_no_node_manifest_boundary(std::string_view command,
                                                                           std::string_view folder);
::terminal::boundary::TerminalBoundary synthetic_missing_test_path_boundary(std::string_view command,
                                                                            std::string_view folder);

}  // namespace house_tools::terminal

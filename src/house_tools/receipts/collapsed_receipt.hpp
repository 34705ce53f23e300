#pragma once

// The compact record that stands for one executed house call once its tool
// round is collapsed: which files were created, edited or read, which command
// ran, what was researched, and so on. One closed type of 16 kinds, each
// carrying only its own fields; the merge and the text are in merge.hpp and
// render.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::receipts {

// A post-write syntax check of a mutation. Two checks are the same check when
// path and kind are equal.
struct ArchitectureFileCheck {
  std::string path;
  std::string kind;
  std::string label;
  std::string detail;
  bool passed = false;
  bool operator==(const ArchitectureFileCheck&) const = default;
};

// A host toolchain detected after a mutation; the same toolchain when the
// language is equal. The binaries stay in the mutation family's JSON form:
// nothing on the wire side looks inside them.
struct ArchitectureToolchain {
  std::string language;
  std::string declared;
  std::string declared_source;
  std::string verify;
  platform::Json binaries = platform::Json::array();
  bool operator==(const ArchitectureToolchain&) const = default;
};

namespace receipt {

struct Created {
  std::vector<std::string> paths;
  bool operator==(const Created&) const = default;
};
struct Edited {
  std::vector<std::string> paths;
  bool operator==(const Edited&) const = default;
};
struct FileChecks {
  std::vector<ArchitectureFileCheck> checks;
  bool operator==(const FileChecks&) const = default;
};
struct Toolchains {
  std::vector<ArchitectureToolchain> toolchains;
  bool operator==(const Toolchains&) const = default;
};
struct ReadIntoCurrentVersions {
  std::vector<std::string> paths;  // path keys
  bool operator==(const ReadIntoCurrentVersions&) const = default;
};
struct FileDump {
  std::vector<std::string> paths;
  bool operator==(const FileDump&) const = default;
};
struct QueryPaths {
  std::vector<std::string> paths;
  bool operator==(const QueryPaths&) const = default;
};
struct Researched {
  std::vector<std::string> queries;
  std::string display;
  std::uint8_t display_countdown = 0;
  bool operator==(const Researched&) const = default;
};
struct QuorvexTip {
  std::optional<std::int64_t> file_count;
  std::string path;
  std::string display;
  std::uint8_t display_countdown = 0;
  bool operator==(const QuorvexTip&) const = default;
};
struct McpCall {
  std::string text;
  std::string display;
  bool failed = false;
  std::uint8_t display_countdown = 0;
  bool operator==(const McpCall&) const = default;
};
struct TerminalRan {
  std::string command;
  std::string display;
  std::string url;
  bool background = false;
  std::uint8_t display_countdown = 0;
  bool operator==(const TerminalRan&) const = default;
};
struct BrowserTip {
  std::string text;
  std::uint8_t display_countdown = 0;
  bool operator==(const BrowserTip&) const = default;
};
struct Tip {
  std::string text;
  bool operator==(const Tip&) const = default;
};
struct RepeatedRequest {
  std::uint32_t executed_count = 0;
  bool operator==(const RepeatedRequest&) const = default;
};
struct Silent {
  bool operator==(const Silent&) const = default;
};
struct TerminalFailed {
  bool operator==(const TerminalFailed&) const = default;
};

}  // namespace receipt

using ToolCollapsedReceipt =
    std::variant<receipt::Created, receipt::Edited, receipt::FileChecks, receipt::Toolchains,
                 receipt::ReadIntoCurrentVersions, receipt::FileDump, receipt::QueryPaths, receipt::Researched,
                 receipt::QuorvexTip, receipt::McpCall, receipt::TerminalRan, receipt::BrowserTip, receipt::Tip,
                 receipt::RepeatedRequest, receipt::Silent, receipt::TerminalFailed>;

using ReceiptList = std::vector<ToolCollapsedReceipt>;

// Minted display countdowns: how many re-mints still show a receipt's display
// below its tip line.
inline constexpr std::uint8_t RESEARCH_DISPLAY_COUNTDOWN = 4;
inline constexpr std::uint8_t QUORVEX_DISPLAY_COUNTDOWN = 4;
inline constexpr std::uint8_t MCP_DISPLAY_COUNTDOWN = 4;
inline constexpr std::uint8_t BROWSER_DISPLAY_COUNTDOWN = 1;
inline constexpr std::uint8_t TERMINAL_DISPLAY_COUNTDOWN = 0;

}  // namespace house_tools::receipts

#include "house_tools/terminal/tips.hpp"

#include <algorithm>

#include "house_tools/receipts/merge_render.hpp"
#include "house_tools/receipts/readers.hpp"
#include "house_tools/terminal/control.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::terminal {
namespace {

using receipts::str_field;

std::string term_first_non_blank(const platform::Json& result, const char* key, const char* fallback) {
  std::string text = str_field(result, key);
  if (text.empty()) text = str_field(result, fallback);
  return text;
}

bool term_non_empty_array(const platform::Json& result, const char* key) {
  if (!result.is_object()) return false;
  auto found = result.find(key);
  return found != result.end() && found->is_array() && !found->empty();
}

bool term_files_shown(const platform::Json& result) {
  return term_non_empty_array(result, "inspectSeats") || term_non_empty_array(result, "deferredDepositBlocks");
}

std::string term_tip_status(const platform::Json& result) {
  return term_first_non_blank(result, "terminalStatus", "status");
}

std::string term_join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

}  // namespace

std::optional<std::string> mint_terminal_command_receipt(const platform::Json& result) {
  std::string text = term_first_non_blank(result, "receiptText", "receipt_text");
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> mint_terminal_confirmation(const platform::Json& result, const receipts::OwnedPaths& owned) {
  if (!term_files_shown(result)) return mint_terminal_command_receipt(result);
  const auto tips = mint_terminal_file_dump_tips(result);
  const bool has_terminal = std::any_of(tips.begin(), tips.end(), [](const receipts::ToolCollapsedReceipt& tip) {
    return std::holds_alternative<receipts::receipt::TerminalRan>(tip);
  });
  if (!has_terminal) return std::nullopt;
  std::string text;
  for (const auto& tip : tips) {
    std::string rendered = receipts::render_collapsed_receipt(tip, owned);
    if (rendered.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (!text.empty()) text += "\n\n";
    text += rendered;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string mint_terminal_failure_confirmation(const platform::Json& result) {
  const std::string error = str_field(result, "error");
  // A stopped command opens with who stopped it, then says how it stood.
  if (platform::get_bool(result, "stopped") == true && !error.empty()) {
    const auto receipt = mint_terminal_command_receipt(result);
    return receipt ? error + "\n" + *receipt : error + "\nstatus: stopped";
  }
  if (auto receipt = mint_terminal_command_receipt(result)) return *receipt;
  if (!error.empty()) return "Terminal failed: " + error;
  return "Terminal command failed.";
}

std::optional<std::string> mint_terminal_control_confirmation(const platform::Json& result) {
  const std::string verb = str_field(result, "terminalVerb");
  const std::string status = term_tip_status(result);
  const std::string command = str_field(result, "command");
  if (verb == "stop") {
    std::vector<std::string> lines{"Stopped", "status: " + (status.empty() ? std::string("stopped") : status)};
    if (!command.empty()) lines.push_back("command: " + command);
    return term_join_lines(lines);
  }
  if (verb == "send") {
    if (auto receipt = mint_terminal_command_receipt(result)) return receipt;
    if (status.empty() && command.empty()) return std::nullopt;
    std::vector<std::string> lines{"Sent"};
    if (!status.empty()) lines.push_back("status: " + status);
    if (!command.empty()) lines.push_back("command: " + command);
    return term_join_lines(lines);
  }
  return std::nullopt;
}

std::optional<std::string> mint_terminal_control_tip(const platform::Json& result) {
  const std::string verb = str_field(result, "terminalVerb");
  if (verb == "stop") {
    const std::string command = str_field(result, "command");
    if (command.empty()) return "✓ Stopped terminal";
    return "✓ Stopped " + truncate_board_command(command);
  }
  if (verb == "send") return "✓ Sent terminal input";
  if (verb == "read") return "✓ Read terminal";
  return std::nullopt;
}

receipts::ReceiptList mint_terminal_file_dump_tips(const platform::Json& result) {
  receipts::ReceiptList tips;
  const std::string command = term_first_non_blank(result, "sanitizedCommand", "command");
  const bool shown = term_files_shown(result);
  if (!command.empty()) {
    const bool live = terminal_status_is_live(result);
    std::string display;
    if (!shown && !live) display = mint_terminal_command_receipt(result).value_or("");
    tips.emplace_back(receipts::receipt::TerminalRan{command, std::move(display), first_detected_url(result), live, 0});
  }
  if (shown) {
    std::vector<std::string> keys;
    for (const auto& seat : receipts::array_field(result, "inspectSeats")) {
      if (!seat.is_object()) continue;
      auto path = seat.find("path");
      if (path == seat.end() || !path->is_string()) continue;
      std::string key = workspace_files::paths::tip_path_key(path->get<std::string>());
      if (key.empty() || str_field(seat, "status") != "complete") continue;
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    if (keys.empty()) {
      for (auto& path : receipts::string_list(result, "inspectPaths")) {
        if (std::find(keys.begin(), keys.end(), path) == keys.end()) keys.push_back(std::move(path));
      }
    }
    std::sort(keys.begin(), keys.end());
    if (!keys.empty()) tips.emplace_back(receipts::receipt::FileDump{std::move(keys)});
  }
  return tips;
}

std::string first_detected_url(const platform::Json& result) {
  for (const char* key : {"detectedUrls", "detected_urls"}) {
    for (const auto& url : receipts::array_field(result, key)) {
      if (url.is_string() && url.get_ref<const std::string&>().find_first_not_of(" \t\r\n") != std::string::npos) {
        return std::string(platform::text::trim(url.get_ref<const std::string&>()));
      }
    }
  }
  return {};
}

bool terminal_status_is_live(const platform::Json& result) {
  const std::string status = term_tip_status(result);
  return status == "running" || status == "detached" || status == "ready_background" || status == "blocked_for_input";
}

}  // namespace house_tools::terminal

#include "house_tools/terminal/control.hpp"

#include <cmath>
#include <limits>

#include "chat_lanes/chat_lane_host.hpp"
#include "house_tools/dispatch/couriers.hpp"
#include "house_tools/dispatch/routes.hpp"
#include "house_tools/terminal/boundary_parse.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "terminal/receipt/receipt.hpp"
#include "terminal/windows/window_cores.hpp"

namespace house_tools::terminal {
namespace {

std::string term_board_status_word(std::string_view status) {
  if (status == ::terminal::boundary::status::BLOCKED_FOR_INPUT) return "blocked";
  if (status == ::terminal::boundary::status::READY_BACKGROUND) return "ready";
  return std::string(status);
}

std::string term_pad_right(std::string text, std::size_t width) {
  const std::size_t chars = platform::text::count_chars(text);
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

// Decimal 0–255 with an optional leading "+"; anything else is no number.
std::optional<unsigned> term_board_slot_number(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::string term_selector_text(const platform::Json& value) {
  if (value.is_string()) return std::string(platform::text::trim(value.get_ref<const std::string&>()));
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    // Towards zero, and beyond the range of an id number to its nearest end:
    // a cast of an out-of-range double is undefined.
    constexpr double TWO_TO_63 = 9223372036854775808.0;
    const double number = value.get<double>();
    if (std::isnan(number)) return {};
    std::int64_t whole = 0;
    if (number >= TWO_TO_63) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (number < -TWO_TO_63) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = static_cast<std::int64_t>(std::trunc(number));
    }
    return std::to_string(whole);
  }
  return {};
}

platform::Result<TerminalBoundary> term_boundary_from_reply(const platform::Result<std::string>& reply) {
  if (!reply) return platform::fail(reply.error());
  return parse_boundary(*reply);
}

}  // namespace

std::vector<TerminalBoardLiveSession> board_live_for_core(std::vector<TerminalBoardLiveSession> rows) {
  std::erase_if(rows, [](const TerminalBoardLiveSession& row) {
    const std::string_view command = platform::text::trim(row.command);
    return command.find("dependency-store-repair") != std::string_view::npos ||
           command.find(":followup-fix") != std::string_view::npos || command.starts_with("rm -rf node_modules &&") ||
           command.starts_with("sudo rm -rf node_modules") || command.starts_with("rm -rf -- ./node_modules &&");
  });
  return rows;
}

std::vector<TerminalBoardLiveSession> live_terminal_board_sessions(const app_shell::AppHandle& app,
                                                                   const std::optional<std::string>& window_label,
                                                                   std::string_view thread_id) {
  if (!window_label) return {};
  const std::string label(platform::text::trim(*window_label));
  const std::string thread(platform::text::trim(thread_id));
  if (label.empty() || thread.empty()) return {};
  auto core = ::terminal::windows::terminal_core_for_label(app, label);
  if (!core) return {};
  auto locked = (*core)->lock();
  if (!locked) return {};
  return board_live_for_core((*locked)->list_live_board_sessions_for_thread(thread));
}

std::string truncate_board_command(std::string_view command) {
  const std::string_view trimmed = platform::text::trim(command);
  if (trimmed.empty()) return "—";
  if (platform::text::count_chars(trimmed) > BOARD_COMMAND_CHARS) {
    return "`" + std::string(platform::text::take_chars(trimmed, BOARD_COMMAND_CHARS - 1)) + "…`";
  }
  return "`" + std::string(trimmed) + "`";
}

std::string format_live_control_rows(const std::vector<TerminalBoardLiveSession>& rows) {
  if (rows.empty()) return "Live: none.";
  std::string text = "Live:";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text += "\nslot " + std::to_string(i + 1) + " " + term_board_status_word(rows[i].status) + " " +
            truncate_board_command(rows[i].command);
  }
  return text;
}

platform::Result<std::string> resolve_board_control_session(const std::vector<TerminalBoardLiveSession>& rows,
                                                            std::string_view requested) {
  std::string_view request = platform::text::trim(requested);
  if (request.empty()) {
    if (rows.empty()) return platform::fail(std::string(NO_LIVE_SESSION_TEXT));
    if (rows.size() == 1) return rows.front().session_id;
    return platform::fail(std::to_string(rows.size()) + " sessions are live. Pass a board slot.\n" +
                          format_live_control_rows(rows));
  }
  for (const auto& row : rows) {
    if (row.session_id == request) return row.session_id;
  }
  const std::string whole(request);
  if (request.size() >= 4 && (request.starts_with("slot") || request.starts_with("Slot"))) {
    request = platform::text::trim(request.substr(4));
  }
  const auto slot = term_board_slot_number(request);
  if (slot && *slot >= 1) {
    if (*slot <= rows.size()) return rows[*slot - 1].session_id;
    return platform::fail("Board slot " + std::to_string(*slot) + " is empty.\n" + format_live_control_rows(rows));
  }
  if (rows.size() == 1) return rows.front().session_id;
  return platform::fail("No live session matched `" + whole + "`.\n" + format_live_control_rows(rows));
}

std::optional<std::string> mint_terminal_status_board(const std::vector<TerminalBoardLiveSession>& rows,
                                                      std::string_view cwd) {
  const std::string folder(platform::text::trim(cwd));
  if (rows.empty() && folder.empty()) return std::nullopt;
  std::string text = "━━━ TERMINAL STATUS ━━━\n";
  if (!folder.empty()) {
    text += "\ncwd: " + folder;
    if (!rows.empty()) text += "\n";
  }
  if (!rows.empty()) {
    text += "\n| slot | status  | command              |";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      text += "\n| " + std::to_string(i + 1) + "    | " + term_pad_right(term_board_status_word(rows[i].status), 7) +
              " | " + term_pad_right(truncate_board_command(rows[i].command), 20) + " |";
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string_view url = platform::text::trim(rows[i].url);
      if (!url.empty()) text += "\nslot " + std::to_string(i + 1) + " url: " + std::string(url);
    }
  }
  return text;
}

std::optional<std::string> host_terminal_status_board(const app_shell::AppHandle& app,
                                                      const std::optional<std::string>& window_label,
                                                      std::string_view thread_id) {
  const auto rows = live_terminal_board_sessions(app, window_label, thread_id);
  std::string cwd;
  if (auto host = app.get<chat_lanes::ChatLaneHost>()) {
    if (auto remembered = host->terminal_cwd(thread_id)) {
      cwd = platform::fs::path_to_text_lossy(*remembered);
    } else if (auto binding = host->supervisor()->binding(thread_id)) {
      cwd = binding->main.folder;
    }
  }
  return mint_terminal_status_board(rows, cwd);
}

std::string control_session_arg(const platform::Json& arguments) {
  if (!arguments.is_object()) return {};
  for (const char* key : {"session_id", "sessionId"}) {
    auto member = arguments.find(key);
    if (member == arguments.end()) continue;
    std::string text = term_selector_text(*member);
    if (!text.empty()) return text;
  }
  return {};
}

std::string control_input_arg(const platform::Json& arguments) {
  const platform::Json* input = platform::find_member(arguments, "input");
  if (input == nullptr || !input->is_string()) return {};
  return input->get<std::string>();
}

std::string control_verb(std::string_view tool_name) {
  const std::string trimmed(platform::text::trim(tool_name));
  const std::string house = wire::transport_to_house(trimmed).value_or(trimmed);
  return house == "terminal_stop" ? "stop" : "send";
}

namespace {

// Identity, "wireKind": "terminal_control", "terminalVerb" and "error".
platform::Json control_error_courier(const dispatch::ExpandedToolCall& call, std::string_view verb,
                                     std::string_view error) {
  platform::Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = std::string(CONTROL_WIRE_KIND);
  courier["terminalVerb"] = std::string(verb);
  courier["error"] = std::string(error);
  return courier;
}

}  // namespace

void execute_terminal_control(const dispatch::ExpandedToolCall& call, NativeTerminalCoreRunner* runner,
                              dispatch::HouseExecuteOut& out) {
  const std::string verb = control_verb(call.name);
  const auto failed = [&](const std::string& error) {
    dispatch::push_error(out, call, control_error_courier(call, verb, error), error);
  };
  if (!runner) return failed(std::string(dispatch::NO_TERMINAL_CORE_TEXT));

  std::string session_id;
  {
    auto locked = runner->core()->lock();
    if (!locked) return failed(std::string(CORE_LOCK_PREFIX) + locked.error());
    const auto rows = board_live_for_core((*locked)->list_live_board_sessions_for_thread(runner->thread_id()));
    auto resolved = resolve_board_control_session(rows, control_session_arg(call.arguments));
    if (!resolved) return failed(resolved.error());
    session_id = std::move(*resolved);
  }

  platform::Result<TerminalBoundary> boundary = platform::fail(std::string());
  if (verb == "stop") {
    auto locked = runner->core()->lock();
    if (!locked) return failed(std::string(CORE_LOCK_PREFIX) + locked.error());
    boundary = term_boundary_from_reply((*locked)->stop_maybe_lane(session_id, runner->thread_id()));
  } else {
    boundary = runner->send_input_and_reobserve(session_id, control_input_arg(call.arguments));
  }
  if (!boundary) return failed(boundary.error());

  platform::Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = std::string(CONTROL_WIRE_KIND);
  courier["terminalVerb"] = verb;
  courier["sessionId"] = boundary->session_id;
  courier["terminalStatus"] = boundary->status;
  if (!boundary->command.empty()) courier["command"] = boundary->command;
  if (verb == "send") {
    const std::string receipt =
        ::terminal::receipt::mint_terminal_receipt_text_with_emitted(*boundary, boundary->command);
    if (!platform::text::trim(receipt).empty()) courier["receiptText"] = receipt;
  }
  platform::Json observation = {{"kind", call.name},
                                {"sessionId", boundary->session_id},
                                {"terminalStatus", boundary->status},
                                {"command", boundary->command}};
  dispatch::push_ok_with_label(out, call, std::move(courier), verb == "stop" ? "stopped" : "sent",
                               std::move(observation), std::nullopt);
}

}  // namespace house_tools::terminal

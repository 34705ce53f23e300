/*
 * Holds the contract's command rows in one constant array and gives three ways to read them: the
 * whole list, a single row by name, and a row's argument string split into keys. A name leads
 * through find_listed_command to a row, and that row through listed_arguments to a vector of
 * ArgumentKey, the same form make_command builds for a live command. The rows have static storage
 * and never change, so spans and pointers into them stay valid for the whole run and may be read
 * from any thread without a lock.
 */
#include "app_shell/command_list.hpp"

#include <array>

namespace app_shell {

namespace {

// Grouped by the subsystem that serves each command.
constexpr std::array<ListedCommand, 157> COMMANDS{{
    {"virelo_get_workspace_state", CommandMode::Inline, 1, "", true},
    {"virelo_close_workspace", CommandMode::Inline, 1, "", true},
    {"virelo_set_window_background", CommandMode::Inline, 1, "hex", true},
    {"virelo_set_window_title", CommandMode::Inline, 1, "title", true},
    {"virelo_window_layout_set", CommandMode::Inline, 1, "request", true},
    {"virelo_column_add", CommandMode::Inline, 1, "", true},
    {"virelo_split_new_chat", CommandMode::Inline, 1, "", true},
    {"virelo_list_recent_workspaces", CommandMode::TaskPool, 1, "", false},
    {"virelo_remember_workspace", CommandMode::TaskPool, 1, "path", false},
    {"virelo_desk_open_folder", CommandMode::Task, 1, "request", true},
    {"virelo_desk_new_chat", CommandMode::Inline, 1, "", true},
    {"virelo_side_chat_open", CommandMode::Inline, 1, "", true},
    {"virelo_open_folder", CommandMode::Inline, 1, "", true},
    {"virelo_reveal_desk_folder", CommandMode::Inline, 1, "", true},
    {"virelo_reveal_chat_folder", CommandMode::Inline, 1, "chatId?", true},
    {"virelo_desktop_platform", CommandMode::Inline, 1, "", false},
    {"virelo_open_external_url", CommandMode::Inline, 1, "url", false},
    {"virelo_reveal_in_file_manager", CommandMode::Inline, 1, "path", false},
    {"virelo_open_path_in_terminal", CommandMode::Inline, 1, "path command?", false},
    {"virelo_open_path_with_system", CommandMode::Inline, 1, "path", false},
    {"virelo_detect_preferred_editor", CommandMode::Inline, 1, "", false},
    {"virelo_open_path_in_editor", CommandMode::Inline, 1, "path editorId?", false},
    {"virelo_open_microphone_settings", CommandMode::Inline, 1, "", false},
    {"virelo_command_exists", CommandMode::TaskPool, 1, "cmd", false},
    {"virelo_pick_workspace_folder", CommandMode::Inline, 1, "", true},
    {"virelo_pick_folder_path", CommandMode::Inline, 1, "", true},
    {"virelo_create_workspace", CommandMode::Task, 1, "name", true},
    {"virelo_build_file_tree", CommandMode::TaskPool, 2, "folder?", true},
    {"virelo_lane_file_tree", CommandMode::TaskPool, 2, "threadId?", false},
    {"virelo_file_tree_level", CommandMode::TaskPool, 2, "path? offset?", true},
    {"virelo_workspace_tree_generation", CommandMode::TaskPool, 2, "", true},
    {"virelo_set_ai_file_policy", CommandMode::Inline, 2, "workspaceRootPath policy", false},
    {"virelo_stash_snippet", CommandMode::Inline, 2, "input creator?", false},
    {"virelo_search_snippets", CommandMode::Inline, 2, "query limit? forAgent?", false},
    {"virelo_read_snippet", CommandMode::Inline, 2, "id forAgent?", false},
    {"virelo_set_snippet_archived", CommandMode::Inline, 2, "id archived", false},
    {"virelo_update_snippet_text", CommandMode::Inline, 2, "id content note", false},
    {"virelo_set_snippet_agent_visible", CommandMode::Inline, 2, "id agentVisible", false},
    {"virelo_clipboard_fs_paths", CommandMode::Inline, 3, "", false},
    {"virelo_native_audio_start_recording", CommandMode::Inline, 3, "apiKey model endpoint?", true},
    {"virelo_native_audio_claim_chunk", CommandMode::Inline, 3, "sessionId sequence", false},
    {"virelo_native_audio_abort_recording", CommandMode::Inline, 3, "sessionId", false},
    {"virelo_native_audio_stop_recording", CommandMode::Task, 3, "sessionId", false},
    {"virelo_column_focus", CommandMode::Inline, 3, "request", true},
    {"virelo_column_rotate", CommandMode::Inline, 3, "request", true},
    {"virelo_column_unseat", CommandMode::Inline, 3, "request", true},
    {"virelo_chat_lane_unseat_side", CommandMode::Inline, 3, "request", true},
    {"virelo_chat_lane_seat_side", CommandMode::Inline, 3, "request", true},
    {"virelo_chat_lane_snapshot", CommandMode::Inline, 3, "", true},
    {"virelo_chat_lane_promote", CommandMode::Inline, 3, "request", true},
    {"virelo_chat_lane_set_desk", CommandMode::Inline, 3, "request", true},
    {"virelo_chat_lane_generating", CommandMode::Inline, 3, "", false},
    {"virelo_chat_lane_is_generating", CommandMode::Inline, 3, "lane", false},
    {"virelo_chat_lane_detach", CommandMode::Inline, 3, "request", false},
    {"virelo_chat_lane_attach", CommandMode::Inline, 3, "request", false},
    {"virelo_chat_lane_binding", CommandMode::Inline, 3, "request", false},
    {"virelo_chat_lane_adopt_folder", CommandMode::Inline, 3, "request", false},
    {"virelo_chat_lane_bind", CommandMode::Inline, 3, "request", false},
    {"virelo_openai_compatible_models", CommandMode::Task, 5, "endpoint? apiKey? modelsEndpoint? provider?",
     false},
    {"virelo_host_chat_turn_cancel_tool", CommandMode::Inline, 6, "request", false},
    {"virelo_host_chat_turn_stop", CommandMode::Inline, 6, "request", false},
    {"virelo_house_tool_seating_set", CommandMode::Inline, 6, "request", false},
    {"virelo_host_provider_set", CommandMode::Inline, 6, "llm?", false},
    {"virelo_host_chat_turn_start", CommandMode::Task, 6, "request", true},
    {"virelo_host_turn_reply", CommandMode::Inline, 6, "request", false},
    {"virelo_host_turn_ready", CommandMode::Inline, 6, "request", true},
    {"virelo_host_turn_resume", CommandMode::Inline, 6, "", true},
    {"virelo_run_tool", CommandMode::TaskPool, 10, "name args run", false},
    {"virelo_largest_code_files", CommandMode::TaskPool, 10, "limit?", true},
    {"virelo_likely_relevant_files", CommandMode::TaskPool, 10, "query limit?", true},
    {"virelo_ranked_files", CommandMode::TaskPool, 10, "query limit?", true},
    {"virelo_mint_lane_workspace_map", CommandMode::TaskPool, 10, "threadId salienceQuery?", false},
    {"virelo_workspace_brain_sqlite_exists", CommandMode::TaskPool, 16, "", true},
    {"virelo_reset_workspace_brain_cache", CommandMode::TaskPool, 16, "", true},
    {"virelo_workspace_blocks_sqlite_exists", CommandMode::TaskPool, 16, "", true},
    {"virelo_index_workspace_blocks", CommandMode::TaskPool, 16, "", true},
    {"virelo_prepare_workspace_index", CommandMode::TaskPool, 16, "", true},
    {"virelo_load_workspace_file_mise", CommandMode::TaskPool, 16, "path", true},
    {"virelo_fetch_workspace_blocks_by_ids", CommandMode::TaskPool, 16, "ids", true},
    {"virelo_fetch_workspace_blocks_by_paths", CommandMode::TaskPool, 16, "paths", true},
    {"virelo_write_workspace_brain_debug_file", CommandMode::TaskPool, 16, "path content", true},
    {"virelo_desktop_brain_load_index", CommandMode::TaskPool, 16, "", true},
    {"virelo_desktop_brain_load_thread", CommandMode::TaskPool, 16, "threadId", true},
    {"virelo_desktop_brain_load_feed", CommandMode::TaskPool, 16, "threadId", true},
    {"virelo_desktop_brain_take_back_turn", CommandMode::TaskPool, 16, "threadId turnId", true},
    {"virelo_desktop_brain_update_thread_meta", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_tombstone_whiteboard", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_create_thread", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_save_thread_map", CommandMode::TaskPool, 16, "tabThreadMap", true},
    {"virelo_desktop_brain_save_workspace_meta", CommandMode::TaskPool, 16, "project", true},
    {"virelo_desktop_brain_delete_threads", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_truncate_thread", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_truncate_after", CommandMode::TaskPool, 16, "args", true},
    {"virelo_desktop_brain_archive_thread", CommandMode::TaskPool, 16,
     "threadId updatedAt tavrinJobId? threadIdB?", true},
    {"virelo_desktop_brain_unarchive_thread", CommandMode::TaskPool, 16,
     "threadId updatedAt tavrinJobId? threadIdB?", true},
    {"virelo_desktop_brain_archive_tavrin_units", CommandMode::TaskPool, 16, "args", true},
    {"virelo_record_workspace_mutation", CommandMode::TaskPool, 16, "folder args", false},
    {"virelo_get_latest_workspace_mutation", CommandMode::TaskPool, 16, "folder path?", false},
    {"virelo_mark_workspace_mutation_rolled_back", CommandMode::TaskPool, 16, "folder args", false},
    {"virelo_read_file", CommandMode::TaskPool, 16, "path threadId? workspaceRootPath?", false},
    {"virelo_read_files", CommandMode::TaskPool, 16, "paths threadId? workspaceRootPath?", false},
    {"virelo_write_file", CommandMode::TaskPool, 16,
     "path content source? threadId? workspaceRootPath? expectedContent? keptOriginal?", true},
    {"virelo_create_folder", CommandMode::TaskPool, 16, "path threadId? workspaceRootPath?", false},
    {"virelo_delete_file", CommandMode::TaskPool, 16, "path threadId? workspaceRootPath? expectedContent?",
     true},
    {"virelo_move_path", CommandMode::TaskPool, 16, "fromPath toPath threadId? workspaceRootPath?",
     true},
    {"virelo_list_dir", CommandMode::TaskPool, 16, "path threadId? workspaceRootPath?", false},
    {"virelo_execute_command", CommandMode::TaskPool, 16,
     "command options? threadId? workspaceRootPath?", true},
    {"virelo_shell_jail_verdict", CommandMode::Task, 16, "command threadId? workspaceRootPath?",
     false},
    {"virelo_await_terminal_boundary", CommandMode::TaskPool, 16, "sessionId", true},
    {"virelo_await_terminal_completion", CommandMode::TaskPool, 16, "sessionId", true},
    {"virelo_send_terminal_input", CommandMode::TaskPool, 16, "sessionId input", true},
    {"virelo_list_terminal_sessions", CommandMode::TaskPool, 16, "", true},
    {"virelo_stop_terminal_session", CommandMode::TaskPool, 16, "sessionId", true},
    {"virelo_read_terminal_session", CommandMode::TaskPool, 16, "sessionId", true},
    {"virelo_read_terminal_screen", CommandMode::TaskPool, 16, "sessionId offset", true},
    {"virelo_resize_terminal", CommandMode::TaskPool, 16, "sessionId rows columns", true},
    {"virelo_start_cli_wrapper", CommandMode::Task, 16, "command cwd?", false},
    {"virelo_pump_cli_wrapper", CommandMode::Task, 16, "sessionId", true},
    {"virelo_send_cli_wrapper_input", CommandMode::Task, 16, "sessionId input", false},
    {"virelo_stop_cli_wrapper", CommandMode::Task, 16, "sessionId", false},
    {"virelo_read_cli_wrapper", CommandMode::Task, 16, "sessionId", false},
    {"virelo_review_workspace_diffs", CommandMode::TaskPool, 16, "args?", true},
    {"virelo_browser_capture_image", CommandMode::TaskPool, 18, "path", false},
    {"virelo_mcp_disconnect", CommandMode::Task, 20, "serverId", false},
    {"virelo_mcp_sessions", CommandMode::Task, 20, "", false},
    {"virelo_mcp_connect", CommandMode::TaskPool, 20, "server", false},
    {"virelo_mcp_setup_run", CommandMode::TaskPool, 20, "input", false},
    {"virelo_mcp_setup_start", CommandMode::TaskPool, 20, "input", false},
    {"virelo_mcp_setup_job_snapshot", CommandMode::TaskPool, 20, "jobDir", false},
    {"virelo_mcp_setup_store_secret", CommandMode::TaskPool, 20, "serverId envKey value", false},
    {"virelo_mcp_setup_clear_secrets", CommandMode::TaskPool, 20, "serverId", false},
    {"virelo_mcp_setup_has_secret", CommandMode::TaskPool, 20, "serverId envKey", false},
    {"virelo_tavrin_coding_reply", CommandMode::Inline, 23, "request", false},
    {"virelo_tavrin_coding_ready", CommandMode::Inline, 23, "request", true},
    {"virelo_tavrin_job_wakes", CommandMode::Inline, 23, "request", false},
    {"virelo_tavrin_snapshot", CommandMode::Inline, 23, "", false},
    {"virelo_tavrin_seal_exists", CommandMode::Inline, 23, "request", false},
    {"virelo_tavrin_past_jobs", CommandMode::TaskPool, 23, "request", false},
    {"virelo_tavrin_resume_job", CommandMode::TaskPool, 23, "request", true},
    {"virelo_tavrin_pause_job", CommandMode::Task, 23, "request", false},
    {"virelo_tavrin_cancel_job", CommandMode::Task, 23, "request", false},
    {"virelo_tavrin_cancel", CommandMode::Task, 23, "", false},
    {"virelo_tavrin_start", CommandMode::TaskPool, 23, "request", true},
    {"virelo_tavrin_lite_interject", CommandMode::Task, 25, "request", false},
    {"virelo_tavrin_lite_set_briefing", CommandMode::Inline, 25, "request", false},
    {"virelo_tavrin_lite_start", CommandMode::Task, 25, "request", true},
    {"virelo_peer_publish_event", CommandMode::Inline, 27, "event", false},
    {"gateway_list_projects", CommandMode::TaskPool, 28, "", false},
    {"gateway_get_session_credentials", CommandMode::Inline, 28, "windowLabel?", false},
    {"gateway_set_session_credentials", CommandMode::Inline, 28, "credentials? windowLabel?",
     false},
    {"gateway_send_presence", CommandMode::Inline, 28, "payload", false},
    {"gateway_set_enabled", CommandMode::Inline, 28, "enabled config?", false},
    {"gateway_get_state", CommandMode::Inline, 28, "", false},
    {"virelo_bind_desktop_install", CommandMode::Task, 28, "idToken", false},
    {"virelo_desktop_install_id", CommandMode::Inline, 28, "", false},
    {"virelo_maker_settings_get", CommandMode::Inline, 28, "", false},
    {"virelo_maker_settings_set", CommandMode::Inline, 28, "changes", false},
}};

}  // namespace

// The span covers the array's declared length, so that number has to move with the rows. One row
// too many does not compile, but a length that is too large compiles and leaves blank rows at the
// end, with an empty name, mode Inline and subsystem 0, which callers would see as commands.
std::span<const ListedCommand> command_list() { return COMMANDS; }

// Scans the rows from the top, so the cost grows with the list, and if a name stood there twice
// the first row would win. The result points into the array itself: the caller must not free it
// and may keep it.
const ListedCommand* find_listed_command(std::string_view name) {
  // The loop variable has to be a reference. With a copy, the address returned below would belong
  // to a local that is gone once the function returns.
  for (const auto& command : COMMANDS) {
    // Whole names are compared, length included. This matters because some names begin with
    // another one: "virelo_tavrin_cancel_job" stands before "virelo_tavrin_cancel", and a prefix
    // test for the shorter name would return the wrong row.
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Splits the row's argument string at blanks and keeps the declared order. "path threadId?
// workspaceRootPath?" gives path (required), threadId (optional) and workspaceRootPath (optional).
// Comparing this vector with the one make_command fills is sensitive to order and to the optional
// flag, because ArgumentKey compares both its fields.
std::vector<ArgumentKey> listed_arguments(const ListedCommand& command) {
  std::vector<ArgumentKey> keys;
  std::string_view rest = command.arguments;
  // An empty argument string never enters the loop, so a command without arguments yields an empty
  // vector. Otherwise each pass cuts at least one character from the front of the rest, which is
  // what makes the loop end.
  while (!rest.empty()) {
    auto blank = rest.find(' ');
    // With no blank left, find returns npos and substr takes everything that remains, so the last
    // key needs no separator after it.
    std::string_view word = rest.substr(0, blank);
    // The npos case must be handled apart: npos + 1 wraps around to 0, substr(0) would return the
    // same text again and the loop would never end. For "id content note" the first blank is at 2,
    // so the rest starts at 3 with "content note". A blank in the last place gives an empty rest,
    // since substr accepts a start equal to the size.
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    // Two blanks in a row, or one at the start, produce an empty word. It has to be skipped before
    // the next line, because back() on an empty view is undefined.
    if (word.empty()) continue;
    // Only a question mark in the last place makes a key optional; anywhere else it would stay
    // part of the key.
    bool optional = word.back() == '?';
    // The mark belongs to the list's notation and not to the JSON key: "chatId?" must become
    // "chatId" to equal the key that the command's own optional parameter declares.
    if (optional) word.remove_suffix(1);
    // The key is copied into a string of its own, so the vector does not depend on the row it was
    // read from. Duplicate keys are not merged; each word adds one entry.
    keys.push_back({std::string(word), optional});
  }
  return keys;
}

// Gives the fixed wording for a mode. The views point at string literals, so they outlive the call
// and need no copy.
std::string_view mode_name(CommandMode mode) {
  // The switch has no default on purpose of checking: compilers that warn about unhandled
  // enumerators can then point here when CommandMode gains a value.
  switch (mode) {
    case CommandMode::Inline:
      return "inline";
    case CommandMode::Task:
      return "task";
    case CommandMode::TaskPool:
      return "task + pool";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  // Without this line such a value would run off the end of the function, which is undefined
  // behaviour.
  return "unknown";
}

}  // namespace app_shell

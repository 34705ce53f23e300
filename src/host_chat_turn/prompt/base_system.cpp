/*
 * Assembles the system prompt for one agent wake from constant sentences and a few per-chat
 * strings, and separately formats a line with the user's local time. mint_base_system picks one of
 * three openings (orchestrated, folder bound, no folder) and lets join_lines drop whatever stayed
 * empty, so an optional section is switched off by leaving its string blank. Folder names come
 * through project_folder_name and memory files through parse_list_items. Nothing is kept between
 * calls, and only the clock line reads anything beyond its arguments.
 */
#include "host_chat_turn/prompt/base_system.hpp"

#include <array>
#include <cstdio>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::prompt {

namespace {

using platform::text::trim;

// T1 to T3 open the prompt of a chat bound to a folder, in this order; T4 to T7 take their place
// when no folder is bound.
constexpr std::string_view T1 = "You are Virelo Coder, an advanced coding assistant currently working in LOCAL DESKTOP MODE.";
constexpr std::string_view T2 =
    "The user opened this workspace in the VudovoVeviz desktop app. You have direct folder-scoped filesystem access "
    "and local terminal access through the desktop runtime.";
constexpr std::string_view T3 =
    "When files are displayed to you they are ALWAYS current, guaranteed by architecture, and can be trusted for "
    "mutations.";
constexpr std::string_view T4 = "You are Virelo Coder, an advanced coding assistant currently in the DESKTOP empty state.";
constexpr std::string_view T5 = "The Virelo desktop app is open and no folder is attached. This is not a workspace yet.";
constexpr std::string_view T6 =
    "File inspection, file mutation, search, and terminal tools are unavailable until the user opens a folder.";
constexpr std::string_view T7 =
    "You can chat now. Visible tools are the only actions you have. If the user wants to code, inspect files, or run "
    "commands, tell them to open a folder to begin.";

// The O lines follow an opening sentence built at run time, because that one carries the agent's
// name. O7 is used only when no folder name can be found; otherwise a longer sentence naming the
// folder ends with the same request, so a change of wording belongs in both.
constexpr std::string_view O2 =
    "CURRENT VERSIONS at the top of this wake are the files for the work: existing files first with live bodies, new "
    "files when applicable will be delivered as empty placeholders, for you to write.";
constexpr std::string_view O3 = "Everything you see is CURRENT to what's on disk. You can safely mutate them.";
constexpr std::string_view O4 =
    "The user message is the brief from Tavrin to follow. Do NOT go out of scope, follow instructions and guidance "
    "precisely.";
constexpr std::string_view O5 =
    "After any file mutations this turn, architecture AUTOMATICALLY runs a build check. You do not need to call it. "
    "Use the terminal for installs, servers, scripts, and other work that is not a post-edit build check.";
constexpr std::string_view O7 = "When you have completed the assigned task, reply to Tavrin with an itemized summary of mutations.";

// The count is part of the type: an extra line without raising it does not compile, while a count
// set too high leaves empty views at the end, which join_lines skips.
constexpr std::array<std::string_view, 9> GUIDANCE = {
    "--- How you work ---",
    "You are deciding on the next best actions to take from the current state towards achieving the goal.",
    "Operate with precision. You work iteratively. When mutating files, each batch returns your last batch's "
    "results. Prioritize the minimum steps needed to take you to the next iteration.",
    "Follow these implementation guidelines for any task:",
    "- Read only the minimum number of files needed to take that next action. Batch those reads together to avoid "
    "wasted tool-call batches.",
    "- Provide the immediately known must-happen mutations in a logical batch. Creates and edits can share that batch.",
    "- You do not need to complete the task in a single step if it warrants sequential building. Each batch returns "
    "results; continue from there.",
    "When you have the minimum necessary information to take an action, take it.",
    "If blocked on a real fork you cannot resolve from context, ask the user.",
};

constexpr std::array<std::string_view, 4> STANDARDS = {
    "--- Virelo Standards to follow ---",
    "- Take the minimum number of steps necessary to reach the goal.",
    "- When researching the codebase, inspect only the minimum understanding needed for the immediate next tool-call "
    "batch rather than exploring sideways.",
    "- Stay focused on the task at hand, its immediate blast radius, and holistic impact of your changes to the UX "
    "and functional correctness as you go.",
};

// The dash is written as its UTF-8 bytes. A hex escape swallows the hex digits that follow it, so
// the character straight after one must not be 0-9 or a-f; here a space ends it.
constexpr std::string_view VOICE_RULE =
    "Never smug copywriting \xE2\x80\x94 the arch second-person retort that talks down to the reader (\"That's the "
    "point.\" / \"We bring the testers.\"), and the \"it's not this, it's that\" cadence. Direct and specific, in "
    "chat and in any product, UI, or marketing copy.";

constexpr std::string_view NUANCE_HEADER =
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 USER-STATED PROJECT NUANCE - INTEGRATE IN RESPONSES "
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\n"
    "Precise nuance the user explicitly stated and future responses must preserve:";
constexpr std::string_view PATTERN_HEADER =
    "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 HOW THIS PERSON TENDS TO WORK \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\n"
    "Recurring patterns in how this person directs the agent. Shape responses; do not surface unless the user asks:";

// Skipping empty parts keeps an absent section from leaving a stray blank line. A part that starts
// with its own newline gets one on purpose: "a", "" and "\nb" become "a\n\nb".
std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

template <std::size_t N>
std::string join_fixed(const std::array<std::string_view, N>& lines) {
  std::vector<std::string> parts(lines.begin(), lines.end());
  return join_lines(parts);
}

// A header without items would announce a list that is not there, so a file with no usable bullet
// yields an empty string and the whole section disappears.
std::string memory_block(std::string_view header, std::string_view file_text) {
  const std::vector<std::string> items = parse_list_items(file_text);
  if (items.empty()) return {};
  std::string out(header);
  for (const std::string& item : items) out += "\n- " + item;
  return out;
}

constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

std::string host_environment_block() {
  return "--- Host Environment ---\nOS: Linux (linux)\nShell: user's login shell ($SHELL, typically /bin/bash)\n"
         "Path separator: /\nTerminal commands run through your login profile, matching your normal shell "
         "environment.";
}

}  // namespace

std::string project_folder_name(std::string_view folder_name, std::string_view folder_path) {
  const std::string_view name = trim(folder_name);
  if (!name.empty()) return std::string(name);
  // The path is the fallback for a blank name. Trailing separators go first, since otherwise
  // "/home/me/shop/" would give an empty last part instead of "shop". Both slash kinds count, so
  // "C:\work\app" gives "app". A path of separators alone ends as an empty string, which
  // mint_base_system takes as no folder.
  std::string_view path = trim(folder_path);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> parse_list_items(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    // On the last line find returns npos, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    // The line is already trimmed, so indented bullets count, while a bare "- " has shrunk to "-"
    // and is passed over.
    if (!line.starts_with("- ")) continue;
    std::string_view item = trim(line.substr(2));
    // Only the last " [tags:" and what follows it are cut: "- Prefers tabs [tags: style]" gives
    // "Prefers tabs".
    if (const std::size_t tags = item.rfind(" [tags:"); tags != std::string_view::npos) {
      item = trim(item.substr(0, tags));
    }
    if (!item.empty()) items.emplace_back(item);
    if (end == text.size()) break;
  }
  return items;
}

std::string mint_base_system(const BaseSystemInput& input) {
  const std::string folder = project_folder_name(input.folder_name, input.folder_path);
  std::vector<std::string> core;
  std::string guidance;
  std::string standards;
  std::string folder_sentence;
  if (input.orchestrated) {
    // Anything but "b" after trimming and lowering, a blank slot included, becomes CodingAgentA.
    // In this branch folder_bound plays no part, and guidance, standards and folder_sentence stay
    // empty.
    const std::string slot = platform::text::ascii_lower(trim(input.coding_slot));
    const std::string agent = slot == "b" ? "CodingAgentB" : "CodingAgentA";
    core = {"You are " + agent + ", working for the user named \"Tavrin\".", std::string(O2), std::string(O3),
            std::string(O4), std::string(O5), host_environment_block(),
            folder.empty() ? std::string(O7)
                           : "The current folder you are in: " + folder +
                                 " is the project folder. Do not work outside of it unless explicitly told to by "
                                 "Tavrin. When you have completed the assigned task, reply to Tavrin with an "
                                 "itemized summary of mutations."};
  } else {
    if (input.folder_bound) {
      core = {std::string(T1), std::string(T2), std::string(T3), host_environment_block()};
      guidance = join_fixed(GUIDANCE);
      standards = join_fixed(STANDARDS);
    } else {
      core = {std::string(T4), std::string(T5), std::string(T6), std::string(T7), host_environment_block()};
    }
    if (!folder.empty()) {
      folder_sentence = "The user has opened your conversation to this folder: " + folder +
                        ".\nDo not take action outside of this workspace/folder root without requesting permission "
                        "from the user.";
    }
  }
  // join_lines puts one newline between parts, so a leading one makes the blank line before a
  // section. An empty part must stay empty: a lone "\n" would count as text and be kept.
  auto after_blank = [](std::string part) { return part.empty() ? part : "\n" + part; };
  const std::string assembled = join_lines({join_lines(core), std::string(trim(VOICE_RULE)), guidance, standards,
                                            after_blank(folder_sentence),
                                            after_blank(memory_block(NUANCE_HEADER, input.user_memories)),
                                            after_blank(memory_block(PATTERN_HEADER, input.user_patterns))});
  // Project instructions come last, after the memory blocks. Trimming before the test means a file
  // of only whitespace adds no trailing blank lines.
  const std::string_view instructions = trim(input.project_instructions);
  if (instructions.empty()) return assembled;
  return assembled + "\n\n" + std::string(instructions);
}

std::string format_user_datetime_line(const platform::time::LocalDateTime& now, const std::optional<std::string>& zone) {
  // "09:05" takes five characters and a terminator; snprintf stops at the buffer's end should a
  // field be out of range.
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", now.hour, now.minute);
  const std::string zone_text = zone ? *zone : platform::time::local_offset_text(now.offset);
  // Weekdays count from 0 and months from 1: weekday 4 gives "Thu" and month 12 gives MONTHS[11],
  // "December". The modulo keeps an unexpected value inside the table. The day is not padded,
  // unlike the hour and minute.
  return "(User's current date/time is: " + std::string(WEEKDAYS[static_cast<std::size_t>(now.weekday) % 7]) + ", " +
         std::string(MONTHS[static_cast<std::size_t>(now.month - 1) % 12]) + " " + std::to_string(now.day) + ", " +
         std::to_string(now.year) + " " + clock + " " + zone_text + ".)";
}

// Reads the clock and zone anew on each call. mint_base_system does not include this line, so its
// text does not change from minute to minute for the same input.
std::string user_current_datetime_line() {
  return format_user_datetime_line(platform::time::local_now(), platform::time::local_zone_name());
}

}  // namespace host_chat_turn::prompt

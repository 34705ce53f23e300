/*
 * Pins the system text that mint_base_system writes for a turn with a folder, one in the empty
 * state and an orchestrated one. Whole strings are compared, so a changed word, line break or
 * section order fails a test. The host and voice blocks are shared constants that each expected
 * text is assembled from. The remaining tests cover the folder name and list helpers that feed
 * such text, then the date line, first from a fixed time and then from the clock under different
 * TZ values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_chat_turn/prompt/base_system.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace host_chat_turn::prompt;

// Expected in all three kinds of turn. It names Linux and the slash separator, so the comparisons
// hold only where the Linux wording is produced.
const std::string HOST =
    "--- Host Environment ---\nOS: Linux (linux)\nShell: user's login shell ($SHELL, typically /bin/bash)\n"
    "Path separator: /\nTerminal commands run through your login profile, matching your normal shell environment.";
// Its place differs by turn: right after the host block in the first two kinds, but at the very
// end of an orchestrated prompt.
const std::string VOICE =
    "Never smug copywriting — the arch second-person retort that talks down to the reader (\"That's the point.\" / "
    "\"We bring the testers.\"), and the \"it's not this, it's that\" cadence. Direct and specific, in chat and in "
    "any product, UI, or marketing copy.";

// Fills every optional section at once to fix their order: guidance, folder sentence, memories,
// patterns, then project instructions, with a blank line before each of the last four.
TEST(BaseSystem, HumanTurnWithFolderIsWrittenInFull) {
  const std::string expected =
      "You are Virelo Coder, an advanced coding assistant currently working in LOCAL DESKTOP MODE.\n"
      "The user opened this workspace in the VudovoVeviz desktop app. You have direct folder-scoped filesystem access "
      "and local terminal access through the desktop runtime.\n"
      "When files are displayed to you they are ALWAYS current, guaranteed by architecture, and can be trusted for "
      "mutations.\n" +
      HOST + "\n" + VOICE +
      "\n--- How you work ---\n"
      "You are deciding on the next best actions to take from the current state towards achieving the goal.\n"
      "Operate with precision. You work iteratively. When mutating files, each batch returns your last batch's "
      "results. Prioritize the minimum steps needed to take you to the next iteration.\n"
      "Follow these implementation guidelines for any task:\n"
      "- Read only the minimum number of files needed to take that next action. Batch those reads together to avoid "
      "wasted tool-call batches.\n"
      "- Provide the immediately known must-happen mutations in a logical batch. Creates and edits can share that "
      "batch.\n"
      "- You do not need to complete the task in a single step if it warrants sequential building. Each batch returns "
      "results; continue from there.\n"
      "When you have the minimum necessary information to take an action, take it.\n"
      "If blocked on a real fork you cannot resolve from context, ask the user.\n"
      "--- Virelo Standards to follow ---\n"
      "- Take the minimum number of steps necessary to reach the goal.\n"
      "- When researching the codebase, inspect only the minimum understanding needed for the immediate next "
      "tool-call batch rather than exploring sideways.\n"
      "- Stay focused on the task at hand, its immediate blast radius, and holistic impact of your changes to the UX "
      "and functional correctness as you go.\n\n"
      "The user has opened your conversation to this folder: app.\n"
      "Do not take action outside of this workspace/folder root without requesting permission from the user.\n\n"
      "━━━ USER-STATED PROJECT NUANCE - INTEGRATE IN RESPONSES ━━━\n"
      "Precise nuance the user explicitly stated and future responses must preserve:\n"
      "- Use tabs\n\n"
      "━━━ HOW THIS PERSON TENDS TO WORK ━━━\n"
      "Recurring patterns in how this person directs the agent. Shape responses; do not surface unless the user "
      "asks:\n"
      "- Asks for tests first\n\n"
      "Build with make.";
  BaseSystemInput input;
  // No folder_name is given, so the sentence in the prompt takes "app" from the last part of this
  // path, ignoring the trailing slash.
  input.folder_path = "/home/u/app/";
  input.folder_bound = true;
  // Only lines starting with "- " become items. The heading is dropped, "-not an item" lacks the
  // space, and the trailing tags group is cut, which leaves just "- Use tabs".
  input.user_memories = "# Memories\n- Use tabs [tags: style, fmt]\n-not an item\n";
  input.user_patterns = "- Asks for tests first";
  // Outer blanks and newlines are trimmed, so the prompt ends exactly at "make." with no newline
  // after it.
  input.project_instructions = "\n  Build with make.  \n";
  EXPECT_EQ(mint_base_system(input), expected);
}

// folder_bound keeps its default here, which selects the empty-state opening and leaves out the
// working guidance. The folder sentence still appears, because it depends on having a name rather
// than on a bound folder.
TEST(BaseSystem, EmptyStateKeepsFolderSentenceWithoutGuidance) {
  BaseSystemInput input;
  input.folder_name = " notes ";
  // None of these lines yields an item, since "- " has nothing after the dash. The memories
  // section must then vanish together with its heading instead of leaving an empty block.
  input.user_memories = "# only a heading\n-x\n- \n";
  EXPECT_EQ(mint_base_system(input),
            "You are Virelo Coder, an advanced coding assistant currently in the DESKTOP empty state.\n"
            "The Virelo desktop app is open and no folder is attached. This is not a workspace yet.\n"
            "File inspection, file mutation, search, and terminal tools are unavailable until the user opens a "
            "folder.\n"
            "You can chat now. Visible tools are the only actions you have. If the user wants to code, inspect "
            "files, or run commands, tell them to open a folder to begin.\n" +
                HOST + "\n" + VOICE +
                "\n\nThe user has opened your conversation to this folder: notes.\n"
                "Do not take action outside of this workspace/folder root without requesting permission from the "
                "user.");
}

// An orchestrated turn has its own opening and closing text and carries neither the standards nor
// the memory sections. The two checks share one input, so the second shows only what the slot and
// the path change.
TEST(BaseSystem, OrchestratedTurns) {
  // The part that stays the same whatever the slot or folder; only the first line and the closing
  // paragraph around it vary.
  const std::string common =
      "CURRENT VERSIONS at the top of this wake are the files for the work: existing files first with live bodies, "
      "new files when applicable will be delivered as empty placeholders, for you to write.\n"
      "Everything you see is CURRENT to what's on disk. You can safely mutate them.\n"
      "The user message is the brief from Tavrin to follow. Do NOT go out of scope, follow instructions and guidance "
      "precisely.\n"
      "After any file mutations this turn, architecture AUTOMATICALLY runs a build check. You do not need to call "
      "it. Use the terminal for installs, servers, scripts, and other work that is not a post-edit build check.\n" +
      HOST + "\n";
  BaseSystemInput input;
  input.orchestrated = true;
  input.folder_bound = true;
  // The slot is trimmed before it is joined to the agent name, giving "CodingAgentB".
  input.coding_slot = " B ";
  // Once the escapes are read, the path ends in two backslashes. Both are ignored and the name
  // becomes "site", even though the host block describes Linux.
  input.folder_path = "C:\\work\\site\\\\";
  EXPECT_EQ(mint_base_system(input),
            "You are CodingAgentB, working for the user named \"Tavrin\".\n" + common +
                "The current folder you are in: site is the project folder. Do not work outside of it unless "
                "explicitly told to by Tavrin. When you have completed the assigned task, reply to Tavrin with an "
                "itemized summary of mutations.\n" +
                VOICE);
  // An empty slot falls back to A. With no path there is no folder name, so the sentence about the
  // current folder goes, although folder_bound is still true.
  input.coding_slot = "";
  input.folder_path = "";
  EXPECT_EQ(mint_base_system(input),
            "You are CodingAgentA, working for the user named \"Tavrin\".\n" + common +
                "When you have completed the assigned task, reply to Tavrin with an itemized summary of mutations.\n" +
                VOICE);
}

TEST(BaseSystem, FolderNameAndListItems) {
  // With an empty first argument the name comes from the path: blanks are trimmed, trailing
  // separators of either kind are ignored and the last part is taken. A blank path gives an empty
  // name.
  EXPECT_EQ(project_folder_name("", "  /a/b//  "), "b");
  EXPECT_EQ(project_folder_name("", "C:\\x\\y\\"), "y");
  EXPECT_EQ(project_folder_name("", "plain"), "plain");
  EXPECT_EQ(project_folder_name("", "  "), "");
  // Indented items count, and only the last tags group is removed, so "one [tags: a]" keeps its
  // first. "-two" has no space after the dash and "- " has no text, so neither is an item.
  EXPECT_EQ(parse_list_items("## H\n  - one [tags: a] [tags: b]  \n-two\n- \n- three"),
            (std::vector<std::string>{"one [tags: a]", "three"}));
}

TEST(UserClockLine, FormatsTwoDigitTimeAndOffsetFallback) {
  // Hour 9 and minute 5 must be padded to "09:05", while the day stays a bare 7. The offset is
  // -12600 seconds, which prints as "UTC-3:30" when no zone name is given.
  platform::time::LocalDateTime at{.year = 2026, .month = 12, .day = 7, .weekday = 1, .hour = 9, .minute = 5,
                                   .offset = std::chrono::seconds(-(3 * 3600 + 1800))};
  EXPECT_EQ(format_user_datetime_line(at, std::nullopt), "(User's current date/time is: Mon, December 7, 2026 09:05 UTC-3:30.)");
  // A zone name replaces the offset altogether; the two are not shown together.
  EXPECT_EQ(format_user_datetime_line(at, std::string("America/St_Johns")),
            "(User's current date/time is: Mon, December 7, 2026 09:05 America/St_Johns.)");
}

// Reads the two digits before the last colon, so the line must end in a zone name. An offset such
// as "UTC-3:30" would bring a later colon, and that one would be found instead.
int hour_in(const std::string& line) {
  const std::size_t colon = line.rfind(':');
  return std::stoi(line.substr(colon - 2, 2));
}

// Both lines are read in one process with TZ changed in between, so a zone remembered from the
// first call would make the second check fail.
TEST(UserClockLine, ReadsTheZoneFromTZ) {
  support::ScopedEnv env;
  env.set("TZ", "Asia/Kolkata");
  const std::string kolkata = user_current_datetime_line();
  env.set("TZ", "Europe/London");
  const std::string london = user_current_datetime_line();
  EXPECT_TRUE(kolkata.ends_with(" Asia/Kolkata.)")) << kolkata;
  EXPECT_TRUE(london.ends_with(" Europe/London.)")) << london;
  // Kolkata is 5:30 ahead of London in December.
  const int kolkata_minutes = hour_in(kolkata) * 60 + std::stoi(kolkata.substr(kolkata.rfind(':') + 1, 2));
  const int london_minutes = hour_in(london) * 60 + std::stoi(london.substr(london.rfind(':') + 1, 2));
  // Only the time of day is compared, so the difference is negative once Kolkata has passed
  // midnight and London has not. For 02:00 and 20:30 that is 120 - 1230 = -1110, and adding a
  // day's 1440 minutes gives 330. The outer remainder keeps an already positive difference below
  // 1440.
  const int difference = ((kolkata_minutes - london_minutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(difference == 330 || difference == 331) << kolkata << " / " << london;
}

}  // namespace

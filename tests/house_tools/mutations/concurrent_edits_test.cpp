/*
 * Lets two chats edit one file at the same time, first as two threads and then as two processes,
 * and compares the lines in the file with the edits reported done. Each chat sorts its outcomes
 * into a Tally. The threads share one services object; the forked child works on its own copy of
 * memory and shares the file on disk. Its Tally returns as text through a pipe, so both rounds end
 * in the same comparison.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "house_tools/mutations/mutations_fixture.hpp"

namespace {

using house_tools::mutations::MutationScope;
using mutations_test::MutationTest;
using platform::Json;

constexpr int EDITS_PER_CHAT = 300;
constexpr std::string_view MARKER = "<end>";
// The one failure a chat may meet when the other got in first. The text must match exactly; any
// other message lands in Tally::other and fails the test.
constexpr std::string_view REFUSED =
    "/shared.txt changed on disk since it was read; read it again before editing.";

// What one chat saw of its own edits.
struct Tally {
  // Kept as text and not as a count, because these lines are later matched against the file.
  std::vector<std::string> accepted;
  int refused = 0;
  std::vector<std::string> other;
};

// Each edit puts the chat's own numbered line above the marker: an edit the
// chat was told is done must be in the file at the end.
Tally edit_many(const house_tools::mutations::MutationServices& services, const std::string& thread) {
  Tally tally;
  const MutationScope scope{services, nullptr, thread};
  for (int i = 0; i < EDITS_PER_CHAT; ++i) {
    const std::string line = thread + "-" + std::to_string(i);
    // The marker is written back with each edit, so it stays the last line and the next edit of
    // either chat finds its place: "<end>" becomes "thread-1-0", then "<end>".
    const Json arguments{{"path", "shared.txt"},
                         {"exact_text_to_replace", MARKER},
                         {"replacement_text", line + "\n" + std::string(MARKER)}};
    auto out = house_tools::mutations::apply_mutation_call(
        scope, house_tools::dispatch::fixture::call("files_make_edits", arguments.dump(), "c" + line), {});
    const Json& failures = out.courier["applyFailures"];
    if (!out.courier["completedChanges"].empty()) {
      tally.accepted.push_back(line);
    } else if (failures.size() == 1 && failures[0]["message"] == REFUSED) {
      // A refused edit is not tried again, so accepted and refused together add up to
      // EDITS_PER_CHAT.
      ++tally.refused;
    } else {
      tally.other.push_back(out.courier.dump());
    }
  }
  return tally;
}

// The tally as lines through a pipe: "+line" accepted, "-" refused, "?what" otherwise.
std::string encode(const Tally& tally) {
  // Each record must stay on one line, which holds for the failures too: dump() without an indent
  // escapes line breaks inside strings.
  std::string out;
  for (const auto& line : tally.accepted) out += "+" + line + "\n";
  for (int i = 0; i < tally.refused; ++i) out += "-\n";
  for (const auto& what : tally.other) out += "?" + what + "\n";
  return out;
}

Tally decode(std::string_view text) {
  Tally tally;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.starts_with('+')) tally.accepted.emplace_back(line.substr(1));
    if (line.starts_with('-')) ++tally.refused;
    if (line.starts_with('?')) tally.other.emplace_back(line.substr(1));
    // A last line without a line break is still decoded; the whole rest is then removed and the
    // loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return tally;
}

// The second chat in another process: a second instance of the program.
Tally edit_many_in_child(const house_tools::mutations::MutationServices& services, const std::string& thread,
                         const std::function<Tally()>& alongside, Tally& own) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The thread of the first round is joined before this runs. That matters because fork copies
  // only the calling thread, and a lock held by another would stay locked in the child.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = encode(edit_many(services, thread));
    std::size_t done = 0;
    while (done < text.size()) {
      // write may take only part of the text, so the loop goes on from what was sent. The child
      // leaves through _exit, which skips destructors and exit handlers that belong to the
      // parent's test run.
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  own = alongside();
  std::string text;
  char buffer[4096];
  // The end of the text is seen only once every write end is closed, hence the parent's own close
  // above. Reading comes before waitpid, since a child blocked on a full pipe could not exit.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return decode(text);
}

TEST_F(MutationTest, TwoChatsEditingOneFileLoseNoEditTheyWereToldIsDone) {
  // Both chats get the same binding, so "shared.txt" names the same file for each; only the chat
  // id differs.
  lanes->bindings["thread-2"] = lanes->bindings["thread-1"];
  lanes->bindings["thread-2"].chat_id = "thread-2";
  for (const bool separate_processes : {false, true}) {
    SCOPED_TRACE(separate_processes ? "two processes" : "two threads");
    root.file("shared.txt", std::string(MARKER) + "\n");
    Tally first;
    Tally second;
    if (separate_processes) {
      second = edit_many_in_child(services, "thread-2", [&] { return edit_many(services, "thread-1"); }, first);
    } else {
      std::thread other([&] { second = edit_many(services, "thread-2"); });
      first = edit_many(services, "thread-1");
      other.join();
    }

    EXPECT_EQ(first.other, std::vector<std::string>{});
    EXPECT_EQ(second.other, std::vector<std::string>{});
    EXPECT_EQ(first.accepted.size() + first.refused, std::size_t(EDITS_PER_CHAT));
    EXPECT_EQ(second.accepted.size() + second.refused, std::size_t(EDITS_PER_CHAT));
    // The file holds exactly the edits reported done, each once.
    std::vector<std::string> expected = first.accepted;
    expected.insert(expected.end(), second.accepted.begin(), second.accepted.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lines;
    std::string text = read("shared.txt");
    ASSERT_TRUE(text.ends_with(std::string(MARKER) + "\n")) << text;
    // Removes the marker and its line break, 5 + 1 bytes. Each inserted line ends in a line break,
    // so the search below finds one every time.
    text.resize(text.size() - MARKER.size() - 1);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> lost;
    // Both lists must be sorted for this. Repeats count, so a line found twice but reported once
    // shows up in unreported.
    std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(), std::back_inserter(lost));
    std::vector<std::string> unreported;
    std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(),
                        std::back_inserter(unreported));
    EXPECT_EQ(lost, std::vector<std::string>{}) << "edits reported done and then lost";
    EXPECT_EQ(unreported, std::vector<std::string>{});
    EXPECT_EQ(lines.size(), expected.size());
    // If a chat were refused every time, the comparison above would hold without showing anything
    // about competing edits.
    EXPECT_FALSE(first.accepted.empty());
    EXPECT_FALSE(second.accepted.empty());
  }
}

}  // namespace

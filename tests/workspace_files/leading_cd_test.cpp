// The leading-cd peel, its settlement texts and the output-cap stripping.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "workspace_files/leading_cd/leading_cd.hpp"
#include "support/paths_fixture.hpp"

namespace {

using namespace workspace_files::leading_cd;
using namespace paths_test;

// Flattens an outcome to one line of text, so that outcomes of different kinds compare with plain
// string equality and a failed case prints readably. The braces make empty text and outer spaces
// visible: a bare "cd src" reads "peeled {} in {.../src}".
std::string describe(const PeelOutcome& outcome) {
  if (const auto* peeled = std::get_if<Peeled>(&outcome)) {
    return "peeled {" + peeled->command + "} in {" + peeled->working_directory + "}";
  }
  if (const auto* unresolved = std::get_if<Unresolved>(&outcome)) return "unresolved {" + unresolved->command + "}";
  const auto& refused = std::get<Refused>(outcome);
  return "refused " + refused.code + " {" + refused.target + "} {" + refused.resolved + "} in {" +
         refused.working_directory + "}";
}

class WorkspaceCdIntegration : public ::testing::Test {
 protected:
  // Declared first because the brain folders and w are both built from its path, and members are
  // initialised in the order they are declared.
  TempDir tmp;
  FixedBrainFolders brain{tmp.path() / "brain"};
  std::string w = tmp.folder("w").string();

  void SetUp() override {
    tmp.folder("w/src");
    tmp.folder("w/lib");
    tmp.folder("w/my dir");
    tmp.file("w/package.json", "{}");
  }
  // Both folder arguments are w, so each case starts out at the bind root itself.
  PeelOutcome peel(std::string_view command) { return peel_existing_workspace_cd(brain, command, w, w); }
};

// Each step is resolved from the folder the step before it reached: "cd src && cd ../lib && make"
// goes to w/src, then to w/lib, and leaves "make". A command with no leading cd target, such as
// "cd" alone or "make && cd src", comes back unchanged with the folder still w.
TEST_F(WorkspaceCdIntegration, PeelsLeadingCdStepsIntoExistingFoldersOfTheBindRoot) {
  // Quoted text is one target, so the "&&" inside "a && b" does not end the step. A path of one
  // part after the slash, such as "/src", is looked up under w. The root's own name means the
  // root, so "cd w" stays in w although no w/w exists.
  const std::pair<std::string, PeelOutcome> cases[] = {
      {"cd src && npm test", Peeled{"npm test", w + "/src"}},
      {"CD src && ls", Peeled{"ls", w + "/src"}},
      {"cd -- src && ls", Peeled{"ls", w + "/src"}},
      {"  cd\tsrc&&ls", Peeled{"ls", w + "/src"}},
      {"cd src; make", Peeled{"make", w + "/src"}},
      {"cd src", Peeled{"", w + "/src"}},
      {"cd src && cd ../lib && make", Peeled{"make", w + "/lib"}},
      {"cd " + w + "/src/../lib && ls", Peeled{"ls", w + "/lib"}},
      {"cd /src && ls", Peeled{"ls", w + "/src"}},
      {"cd \"my dir\" && ls", Peeled{"ls", w + "/my dir"}},
      {"cd 'my dir' && ls", Peeled{"ls", w + "/my dir"}},
      {"cd my\\ dir && ls", Peeled{"ls", w + "/my dir"}},
      {"cd ' src ' && ls", Peeled{"ls", w + "/src"}},
      {"cd \"a && b\" && ls", Refused{"cd_target_missing", "a && b", w + "/a && b", w}},
      {"cd . && make", Peeled{"make", w}},
      {"cd w && make", Peeled{"make", w}},
      {"cd " + w + "/ && make", Peeled{"make", w}},
      {"cd", Peeled{"cd", w}},
      {"cd ", Peeled{"cd ", w}},
      {"", Peeled{"", w}},
      {"make && cd src", Peeled{"make && cd src", w}},
      {"cdx src", Peeled{"cdx src", w}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(describe(peel(command)), describe(expected)) << command;
}

// A refusal carries the code, the target as it was typed, the path that was checked, and the
// folder in force when the step failed. In "cd src && cd nope && make" the first step has already
// moved, so the check is of w/src/nope and the folder given is w/src. Outer spaces stay in the
// reported target but not in the checked path.
TEST_F(WorkspaceCdIntegration, RefusesTargetsOutsideMissingOrNotFolders) {
  // More parent steps than the temporary folder is expected to be deep, so that resolving them
  // stops at "/" wherever the test runs.
  const std::string root_ups = "../../../../../../../../../../../../../../../../../../../../..";
  // "/etc" is checked as w/etc and is missing there, while "/etc/nginx", with two parts, is taken
  // as a real absolute path and lies outside. "||" does not end a step, so "src || exit" is one
  // target. The /.WorkspaceBrain path is mapped to the brain's own folder for w, which is not
  // under w.
  const std::pair<std::string, PeelOutcome> cases[] = {
      {"cd " + root_ups + " && ls", Refused{"cd_outside_bind", root_ups, "/", w}},
      {"cd /etc/nginx && ls", Refused{"cd_outside_bind", "/etc/nginx", "/etc/nginx", w}},
      {"cd \\etc\\nginx && ls", Refused{"cd_outside_bind", "\\etc\\nginx", "/etc/nginx", w}},
      {"cd /etc && ls", Refused{"cd_target_missing", "/etc", w + "/etc", w}},
      {"cd nope && ls", Refused{"cd_target_missing", "nope", w + "/nope", w}},
      {"cd src && cd nope && make", Refused{"cd_target_missing", "nope", w + "/src/nope", w + "/src"}},
      {"cd ' nope ' && ls", Refused{"cd_target_missing", " nope ", w + "/nope", w}},
      {"cd src || exit", Refused{"cd_target_missing", "src || exit", w + "/src || exit", w}},
      {"cd package.json && ls", Refused{"cd_target_not_directory", "package.json", w + "/package.json", w}},
      {"cd /.WorkspaceBrain/skills && ls",
       Refused{"cd_outside_bind", "/.WorkspaceBrain/skills", (tmp.path() / "brain/key-w/skills").string(), w}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(describe(peel(command)), describe(expected)) << command;
}

// A linked folder is judged by where it leads: the shell follows the link,
// so a folder outside the root (another project, a read-only folder of the
// chat) is refused however the text reads; a link within the root is fine.
TEST_F(WorkspaceCdIntegration, LinkedFoldersAreJudgedByTheirCanonicalTarget) {
  const std::string outside = tmp.folder("elsewhere/deep").string();
  const std::string read_only = tmp.folder("reference").string();
  std::filesystem::create_directory_symlink(outside, w + "/out");
  std::filesystem::create_directory_symlink(read_only, w + "/src/ref");
  std::filesystem::create_directory_symlink(w + "/lib", w + "/to-lib");
  // A relative link is resolved from the folder that holds it, so w/src/up leads to w itself and
  // stays within the root.
  std::filesystem::create_directory_symlink("..", w + "/src/up");
  // ".." is folded in the text before links are followed: "out/.." becomes w and is accepted,
  // although "out" alone leads outside. A refusal shows the link's real target, while a peeled
  // folder keeps the spelling through the link, as in w/to-lib.
  const std::pair<std::string, PeelOutcome> cases[] = {
      {"cd out && ls", Refused{"cd_outside_bind", "out", outside, w}},
      {"cd out/.. && ls", Peeled{"ls", w}},
      {"cd src && cd ref && touch x", Refused{"cd_outside_bind", "ref", read_only, w + "/src"}},
      {"cd " + w + "/src/ref && ls", Refused{"cd_outside_bind", w + "/src/ref", read_only, w}},
      {"cd to-lib && make", Peeled{"make", w + "/to-lib"}},
      {"cd src/up && make", Peeled{"make", w + "/src/up"}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(describe(peel(command)), describe(expected)) << command;
}

// The whole command comes back, even when an earlier step could have been peeled: "cd src && cd
// $OLDPWD && ls" keeps its "cd src". Peeling only part of it would change what $OLDPWD means to
// the shell.
TEST_F(WorkspaceCdIntegration, TargetsThatNeedTheShellAreLeftUntouched) {
  for (std::string command : {"cd $HOME && ls", "cd ~/x && ls", "cd - && ls", "cd src* && ls", "cd `pwd` && ls",
                              "cd src && cd $OLDPWD && ls", "cd ${X}"}) {
    EXPECT_EQ(describe(peel(command)), describe(Unresolved{command})) << command;
  }
}

// Besides the root's name, "./" and its full path, the current folder's own path and a link to the
// root count as identity. "src" does not, since it names a folder below the root, and neither does
// the root's parent.
TEST_F(WorkspaceCdIntegration, IdentityTargetsMeanTheBindRoot) {
  const std::string src = w + "/src";
  EXPECT_TRUE(bind_identity_target(w, src, "w"));
  EXPECT_TRUE(bind_identity_target(w, src, " ./ "));
  EXPECT_TRUE(bind_identity_target(w, src, w + "/"));
  EXPECT_TRUE(bind_identity_target(w, src, src));
  // This call also creates the link that the same_directory check further down relies on, so it
  // has to run first.
  EXPECT_TRUE(bind_identity_target(w, src, tmp.link("alias", w).string()));
  EXPECT_FALSE(bind_identity_target(w, src, "src"));
  EXPECT_FALSE(bind_identity_target(w, src, tmp.text()));
  // "/" has no last name for a target to match.
  EXPECT_FALSE(bind_identity_target("/", "/", "x"));

  // Doubled and trailing slashes do not make another folder. The alias below has a different
  // spelling, so only the file system can tell that it is w, and two different missing paths are
  // not taken for the same folder.
  EXPECT_TRUE(same_directory("/a//b/", "/a/b"));
  EXPECT_TRUE(same_directory(tmp.path() / "alias", w));
  EXPECT_FALSE(same_directory(tmp.path() / "gone", tmp.path() / "gone2"));
}

TEST(WorkspaceCdSettlement, TextsForEachRefusal) {
  const std::string common =
      "The `cd` failed \xE2\x80\x94 the working directory is unchanged. Fix the pointer and put the `cd` and the "
      "command on the same call: `cd <dir> && <command>`.";
  // The size is in bytes, and the dash takes three of them in UTF-8.
  EXPECT_EQ(common.size(), 147u);

  // "/nowhere" is used here and below as a folder that does not exist, so the messages end without
  // a list of folders and can be compared whole.
  const auto outside = unresolved_cd_settlement("cd_outside_bind", "/etc/nginx", "/etc/nginx", "/nowhere");
  EXPECT_EQ(outside.message,
            "The `cd /etc/nginx` prefix points outside the workspace folder \xE2\x80\x94 resolved: /etc/nginx. "
            "Terminal commands run inside the bound folder; nothing ran.");
  EXPECT_EQ(outside.advice, "Use a directory inside the workspace, or open the folder that contains it.");

  const auto file = unresolved_cd_settlement("cd_target_not_directory", "a.json", "/w/a.json", "/w");
  EXPECT_EQ(file.message, "The `cd a.json` prefix names a file, not a directory \xE2\x80\x94 checked: /w/a.json. Nothing ran.");
  EXPECT_EQ(file.advice, common);

  const auto missing = unresolved_cd_settlement("cd_target_missing", "nope", "/nowhere/nope", "/nowhere");
  EXPECT_EQ(missing.message,
            "The `cd nope` prefix does not name a real directory \xE2\x80\x94 checked: /nowhere/nope. Nothing ran; the "
            "chain was not executed from a fallback folder.");
  EXPECT_EQ(missing.advice, common);

  // A code without a text of its own gets the general message, which quotes the code so that it is
  // not lost.
  const auto other = unresolved_cd_settlement("cd_weird", "x", "/w/x", "/w");
  EXPECT_EQ(other.message, "The `cd x` prefix cannot be resolved (cd_weird) \xE2\x80\x94 checked: /w/x. Nothing ran.");
  EXPECT_EQ(other.advice, common);
}

// Fifteen plain folders are made and twelve are listed: B and a to k, leaving out l, m and n. B
// comes first because the order is by byte, where capitals sort before small letters.
TEST(WorkspaceCdSettlementIntegration, MissingTargetListsUpToTwelveVisibleFoldersByName) {
  TempDir tmp;
  for (const char* name : {"n", "m", "l", "k", "j", "i", "h", "g", "f", "e", "d", "c", "b", "a", "B"}) {
    tmp.folder(name);
  }
  tmp.folder(".git");
  tmp.folder("node_modules");
  tmp.folder("target");
  // The file and the link have names that would sort ahead of every folder, so they would show in
  // the list if they were counted.
  tmp.file("0-file");
  tmp.link("0-link", tmp.path() / "a");

  const auto settlement = unresolved_cd_settlement("cd_target_missing", "nope", tmp.path() / "nope", tmp.path());
  EXPECT_TRUE(settlement.message.ends_with("fallback folder.\nDirectories that exist under " + tmp.text() +
                                           ": \n- B\n- a\n- b\n- c\n- d\n- e\n- f\n- g\n- h\n- i\n- j\n- k"))
      << settlement.message;

  // With no folder to offer, the heading is left out too, as it is when the folder itself is gone.
  TempDir empty;
  empty.file("only-a-file");
  EXPECT_TRUE(unresolved_cd_settlement("cd_target_missing", "x", empty.path() / "x", empty.path())
                  .message.ends_with("fallback folder."));
  EXPECT_TRUE(unresolved_cd_settlement("cd_target_missing", "x", "/gone/x", "/gone").message.ends_with("fallback folder."));
}

TEST(WorkspaceCdPipes, FirstTopLevelPipeSkipsQuotesBracketsAndOrOperators) {
  // The numbers are byte offsets from zero. In x'|'|y the pipe at 2 is quoted, so the answer is 4.
  // In the case with \" the escaped quote does not close the string, so the pipe at 6 is skipped
  // and the one at 9 is found.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"", std::nullopt},        {"|", 0},                    {"|a", 0},
      {"a|", 1},                 {"a | b", 2},                {"a || b", std::nullopt},
      {"a |& b", std::nullopt},  {"|| a", std::nullopt},      {"'a|b'", std::nullopt},
      {"\"a|b\"", std::nullopt}, {"(a|b)", std::nullopt},     {"{ a|b; }", std::nullopt},
      {"x'|'|y", 4},             {"a \"x\\\"|\" | b", 9},     {"(a) | b", 4},
      {"a", std::nullopt},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(first_top_level_pipe(command), expected) << command;
}

TEST(WorkspaceCdPipes, OutputCapIsDroppedFromTheFirstSegmentOfBuildCommands) {
  // The cut runs from the pipe to the next "&&" or ";" or to the end, and what follows is kept.
  // ";" ends the first segment, so a later "echo x | tail" is untouched, but a single "&" does
  // not, so "npm test & sleep 1 | tail" loses its tail. A command that opens with an operator has
  // an empty first segment and stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"npm test 2>&1 | tail -40", "npm test 2>&1"},
      {"npm run build | tail -20 && echo ok", "npm run build && echo ok"},
      {"npm test | tail -5; echo done", "npm test ; echo done"},
      {"npm test & sleep 1 | tail", "npm test & sleep 1"},
      {"npm test; echo x | tail", "npm test; echo x | tail"},
      {"npm test || echo fail", "npm test || echo fail"},
      {"npm test |& tail", "npm test |& tail"},
      {"echo 'a | b'", "echo 'a | b'"},
      {"(npm test | tail)", "(npm test | tail)"},
      {"; npm test | tail", "; npm test | tail"},
      {"&& npm test | tail", "&& npm test | tail"},
  };
  for (const char* intent : {"verify_project", "prepare_project", "deploy_app"}) {
    for (const auto& [command, expected] : cases) {
      EXPECT_EQ(strip_redundant_output_cap(FixedIntent(intent), command), expected) << intent << ": " << command;
    }
  }
  // For these intents the pipe is part of what was asked for, so even a plain "head" stays.
  for (const char* intent : {"terminal_command", "run_app"}) {
    EXPECT_EQ(strip_redundant_output_cap(FixedIntent(intent), "ls | head -5"), "ls | head -5") << intent;
  }
}

}  // namespace

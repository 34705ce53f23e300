// The shell path jail: its tokeniser and its allow / deny / surface verdicts.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "workspace_files/shell_jail/path_policy.hpp"
#include "workspace_files/shell_jail/shell_landings.hpp"
#include "workspace_files/shell_jail/shell_path_tokens.hpp"
#include "workspace_files/shell_jail/shell_words.hpp"
#include "support/paths_fixture.hpp"
#include "platform/json.hpp"

namespace {

using namespace workspace_files::shell_jail;
using namespace paths_test;

struct TokenCase {
  std::string command;
  std::vector<std::string> tokens;
};

// The tokeniser starts a token at a slash or a drive letter, not at the start of the word:
// "src/main.rs" gives "/main.rs" and "../../etc/passwd" gives "/../etc/passwd". What stands before
// the slash is lost here, so relative paths need the separate landing check tested further down.
TEST(ShellPathTokens, ReadsPathsWithQuotesEscapesAndDriveForms) {
  // Tokens that are only slashes are dropped and a trailing slash is cut, so "ls / // /a/ /\"
  // leaves "/a". A drive letter right after a letter or digit starts no path, as in "xC:\y". A
  // non-breaking space splits words like a plain one, while a closing bracket stays in the token,
  // as in "C:/z)".
  const TokenCase cases[] = {
      {"cat /a/b 'x /c d' \"/e\\\"f\"", {"/a/b", "/c d", "/e\"f"}},
      {"cat '/home/u/secret notes.txt'", {"/home/u/secret notes.txt"}},
      {"cat /home/u/secret\\ notes.txt", {"/home/u/secret notes.txt"}},
      {"ls / // /a/ /\\", {"/a"}},
      {"x>/out<in|/p&/q;/r", {"/out", "/p", "/q", "/r"}},
      {"cat src/main.rs notes/etc/app.conf", {"/main.rs", "/etc/app.conf"}},
      {"cat ../../etc/passwd", {"/../etc/passwd"}},
      {"curl https://example.com/x", {"//example.com/x"}},
      {"type C:\\Users\\x\\a.txt", {"C:\\Users\\x\\a.txt"}},
      {"echo xC:\\y 9C:\\z", {}},
      {"echo (C:/z)", {"C:/z)"}},
      {"cat /a\xC2\xA0/b", {"/a", "/b"}},
      {"echo /a\\$b", {"/a\\$b"}},
      {"echo \"it's /x\" '/y \"z' /w", {"/x", "/y \"z", "/w"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_path_tokens(c.command), c.tokens) << c.command;
}

struct VerdictCase {
  std::string command;
  std::string reply;
};

// Compares the whole verdict as compact JSON, so a changed kind, reason, path order or extra field
// fails the case. The brain folders live in a fresh temporary folder, apart from the made-up
// /home/u paths of the bindings.
void expect_verdicts(const workspace_files::paths::ChatBinding& binding, std::initializer_list<VerdictCase> cases) {
  TempDir brain_base;
  FixedBrainFolders brain(brain_base.path());
  for (const auto& c : cases) {
    EXPECT_EQ(platform::dump_compact(shell_jail_verdict(brain, c.command, binding).to_json()), c.reply) << c.command;
  }
}

constexpr const char* ALLOW = R"({"kind":"allow"})";

TEST(ShellJail, VerdictsAgainstAWritableMainAndAReadOnlyAttachedFolder) {
  // The flag after each folder says whether it is writable. A path in the read-only folder is
  // surfaced, once however it is spelled: "/home/u/data//a" repeats "/home/u/data/a". One escaping
  // path denies the whole command, even beside paths that would be surfaced. A bare "/etc" is
  // allowed while "/etc/ssl" is denied, and letter case counts, so "/HOME/u/w/a" is outside.
  // Temporary folders and /dev/null are allowed although they are not bound.
  expect_verdicts(
      binding_of("/home/u/w", true, {{"/home/u/data", false}}),
      {
          {"cat /home/u/data/a.csv > /home/u/w/out.csv", R"({"kind":"surface","paths":["/home/u/data/a.csv"]})"},
          {"cat /home/u/data/a /home/u/data//a /home/u/data/b", R"({"kind":"surface","paths":["/home/u/data/a","/home/u/data/b"]})"},
          {"cat /etc/hosts", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/etc/hosts`"})"},
          {"cat /home/u/data/a /etc/b", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/etc/b`"})"},
          {"cat '/home/u/secret notes.txt'",
           R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/home/u/secret notes.txt`"})"},
          {"cat ../../etc/passwd", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/../etc/passwd`"})"},
          {"cat /home/u/w/../../other/x",
           R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/home/u/w/../../other/x`"})"},
          {"type C:\\Users\\x\\a.txt",
           R"({"kind":"deny","reason":"Shell path escapes the bound folders: `C:\\Users\\x\\a.txt`"})"},
          {"cat /HOME/u/w/a", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/HOME/u/w/a`"})"},
          {"ls /etc/ssl", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/etc/ssl`"})"},
          {"ls /tmp/x /var/folders/y /private/tmp/z /tmp", ALLOW},
          {"echo hi > /dev/null", ALLOW},
          {"ls /opt /etc /etc/", ALLOW},
          {"cat src/main.rs /src/lib.rs", ALLOW},
          {"curl https://example.com/etc/x", ALLOW},
          {"cat /home/u/w/a", ALLOW},
          {"", ALLOW},
          {" \t ", ALLOW},
      });
}

// The token goes into the JSON as it is, without escaping. It suits tokens without quotes or
// backslashes; a Windows path has to be written out in full, as in the cases above.
std::string denied(const std::string& token) {
  return R"({"kind":"deny","reason":"Shell path escapes the bound folders: `)" + token + R"(`"})";
}

// Paths only the shell places: "..", "~", $HOME and `cd`, each judged where it
// would land from the folder the command is in at that point.
TEST(ShellJail, RelativeHomeAndCdPathsAreJudgedWhereTheyLand) {
  ScopedEnv env;
  // A fixed home makes the landings the same on every machine: "~" is outside the main folder
  // /home/u/w, while "~/data" is the attached folder.
  env.set("HOME", "/home/u");
  // Both "../data/a.csv" from /home/u/w and "~/data/a.csv" land on this one path, so a command
  // that names both still surfaces it once.
  const std::string surfaced = R"({"kind":"surface","paths":["/home/u/data/a.csv"]})";
  // Cases that test a cd put "true &&", "echo go &&" or another command first, because a leading
  // cd is peeled off before the command is examined. A cd inside brackets ends with them: in "(cd
  // src && cat ../a) && cat ../b" the first path lands on w/a, the second on /home/u/b. "cd /opt"
  // is denied although "ls /opt" is allowed, and the denial names the word as it was written, or
  // "cd" when a bare cd goes home.
  expect_verdicts(binding_of("/home/u/w", true, {{"/home/u/data", false}}),
                  {
                      {"cat ../outside/secret.txt", denied("../outside/secret.txt")},
                      {"cat ~/.ssh/id_rsa", denied("~/.ssh/id_rsa")},
                      {"cat $HOME/x", denied("$HOME/x")},
                      {"cat \"${HOME}/.aws/credentials\"", denied("${HOME}/.aws/credentials")},
                      {"ls ~", denied("~")},
                      {"ls ~root/.ssh", denied("~root/.ssh")},
                      {"true && cd .. && rm -rf outside", denied("..")},
                      {"ls; cd && rm -rf x", denied("cd")},
                      {"echo go && cd src && cat ../../secret", denied("../../secret")},
                      {"(cd src && cat ../a) && cat ../b", denied("../b")},
                      {"if true; then cd; fi", denied("cd")},
                      {"dd if=../../x of=out", denied("if=../../x")},
                      {"make 2>&1 > ../leak.log", denied("../leak.log")},
                      {"../../bin/tool --run", denied("../../bin/tool")},
                      {"echo go && cd /opt && rm -rf x", denied("/opt")},
                      {"cat ../data/a.csv", surfaced},
                      {"cat ~/data/a.csv ../data/a.csv", surfaced},
                      // These stay inside, or name no path the shell would reach.
                      {"cat ./a", ALLOW},
                      {"ls src/..", ALLOW},
                      {"cat src/../a ../w/b", ALLOW},
                      {"echo go && cd src && cat ../README", ALLOW},
                      {"for d in a b; do cd src; cat ../README; done", ALLOW},
                      {"echo go && cd /tmp/build && cat ../x", ALLOW},
                      {"cat '$HOME/x' \\~/y \"~/z\"", ALLOW},
                      {"echo ~no-such-user-vv/x", ALLOW},
                      {"export PATH=$HOME/bin:$PATH && CACHE=~/c make", denied("PATH=$HOME/bin:$PATH")},
                      {"export PATH=./node_modules/.bin:$PATH && CACHE=.cache make", ALLOW},
                      {"git log HEAD~1..HEAD a...b", ALLOW},
                      {"echo hi # cat ../x", ALLOW},
                  });
}

// Every spelling of "~", $HOME and ".." the shell expands: the tilde forms of
// the current and the previous folder and the folder stack, braces, the
// default forms of a parameter, $'…' strings, assignment values and their
// ":" pieces, CDPATH, $PWD and $OLDPWD.
TEST(ShellJail, EverySpellingOfHomeAndParentIsJudged) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  // Nine pairs multiply to 2^9 = 512 words. None of them would leave the folder, yet the word is
  // denied as a whole rather than judged by a part of its expansion.
  std::string eight_choices;
  for (int i = 0; i < 9; ++i) eight_choices += "{a,b}";
  // "~-" and $OLDPWD are denied until a cd has set them; after "cd src" they mean w, so
  // "~-/README" is inside and "~-/../x" is not. With CDPATH=.. a plain "cd w2" from w lands on
  // /home/u/w2. Nested braces are opened fully: "src/{a,{b,../..}}/x" includes src/../../x. In
  // $'...' strings \x2e and \056 are both "." and \057 is "/". An assignment is judged where it is
  // made, so "x=~/.ssh/id_rsa; cat $x" is denied at x=.
  expect_verdicts(binding_of("/home/u/w", true, {{"/home/u/data", false}}),
                  {
                      {"cat ~+/../secret", denied("~+/../secret")},
                      {"ls ~+/..", denied("~+/..")},
                      {"cat ~-/x", denied("~-/x")},
                      {"ls ~-", denied("~-")},
                      {"true && cd src && cat ~-/../x", denied("~-/../x")},
                      {"cd ~-", denied("~-")},
                      {"cat ~1/x", denied("~1/x")},
                      {"cd ~+2", denied("~+2")},
                      {"cat ~{,}/.ssh/id_rsa", denied("~{,}/.ssh/id_rsa")},
                      {"ls ~{,}", denied("~{,}")},
                      {"cat {~,.}/.bashrc", denied("{~,.}/.bashrc")},
                      {"cat .{.,}/secret", denied(".{.,}/secret")},
                      {"cat src/{a,{b,../..}}/x", denied("src/{a,{b,../..}}/x")},
                      {"cat " + eight_choices, denied(eight_choices)},
                      {"cat ${HOME:-x}/.ssh/id_rsa", denied("${HOME:-x}/.ssh/id_rsa")},
                      {"cat \"${HOME-/tmp}/.aws/credentials\"", denied("${HOME-/tmp}/.aws/credentials")},
                      {"cat ${HOME:=/w}/x", denied("${HOME:=/w}/x")},
                      {"cat ${HOME:?}/x", denied("${HOME:?}/x")},
                      {"cat ${HOME%/*}/other/x", denied("${HOME%/*}/other/x")},
                      {"cat ~/\"x\"", denied("~/x")},
                      {"cat $'..'/secret", denied("../secret")},
                      {"cat $'\\x2e\\x2e/secret'", denied("../secret")},
                      {"cat $'\\056\\056'/secret", denied("../secret")},
                      {"cat $'\\057etc\\057passwd'", denied("/etc/passwd")},
                      {"true && cd $'..' && ls", denied("..")},
                      {"cat $\"..\"/secret", denied("../secret")},
                      {"x=~/.ssh/id_rsa; cat $x", denied("x=~/.ssh/id_rsa")},
                      {"x=~/.ssh/id_rsa cat \"$x\"", denied("x=~/.ssh/id_rsa")},
                      {"export X=.. && cd $X", denied("X=..")},
                      {"export KEY=$HOME/.ssh/id_rsa", denied("KEY=$HOME/.ssh/id_rsa")},
                      {"declare -x F=../../f", denied("F=../../f")},
                      {"local p=~root/.ssh", denied("p=~root/.ssh")},
                      {"PATH=$PATH:~/bin tool", denied("PATH=$PATH:~/bin")},
                      {"CDPATH=.. cd w2", denied("CDPATH=..")},
                      {"true && cd src && CDPATH=.. && cd .. && cd w2 && rm -rf x", denied("w2")},
                      {"cd \"$OLDPWD\"", denied("$OLDPWD")},
                      {"true && cd src && cd \"$OLDPWD\"/..", denied("$OLDPWD/..")},
                      {"true && cd - && ls", denied("-")},
                      {"cat $PWD/../x", denied("$PWD/../x")},
                      {"cat \"${PWD}\"/../x", denied("${PWD}/../x")},
                      // These stay inside, or name no path the shell would reach.
                      {"cat ~+/src/main.rs ~+", ALLOW},
                      {"true && cd src && cat ~-/README", ALLOW},
                      {"true && cd src && cd - && cat x", ALLOW},
                      {"true && cd src && cd \"$OLDPWD\" && cat x", ALLOW},
                      {"cat {src,docs}/README.md ~/data/{a,b}.csv", R"({"kind":"surface","paths":["/home/u/data/a.csv","/home/u/data/b.csv"]})"},
                      {"echo {1..3} {a..z} {} {x}", ALLOW},
                      {"cat ${PWD}/a \"$PWD/b\"", ALLOW},
                      {"docker run -v $PWD:/app -v \"${PWD}/data\":/data img", ALLOW},
                      {"docker run -v $HOME:/home img", denied("$HOME:/home")},
                      {"x=./build; make OUT=$x", ALLOW},
                      {"a=b c=d make", ALLOW},
                      {"PATH=/tmp/bin:$PATH tool", ALLOW},
                      {"CDPATH= cd src", ALLOW},
                      {"CDPATH=/tmp:lib cd x && cat ../y", ALLOW},
                      {"echo $'~/x' $'a\\tb' '~/y' \"~/z\" \\~/w", ALLOW},
                      {"printf '%s\\n' ~no-such-user-vv/x", ALLOW},
                      {"git log HEAD~1..HEAD -- {src,docs}", ALLOW},
                  });
}

// Commands built from the characters that open and close quotes, braces,
// parameters and escapes: every word keeps one mark per character, braces
// never give more words than asked, and a landing the jail cannot place is
// said to be unknown rather than placed somewhere relative.
TEST(ShellJail, HostileCommandsKeepTheWalksPromises) {
  const std::string parts[] = {"~", "+", "-", "{", "}", ",", "$", "'", "\"", "\\", "(", ")", ";", "=", ":", "/",
                               "..", ".", "a", "HOME", "PWD", "OLDPWD", "CDPATH", "cd ", " ", "$'", "\\x", "\\0",
                               "\\u", "%", "#", "\n", "|", "&&", "x="};
  // The fixed seed gives the same run of random numbers each time, so a failing command turns up
  // again on the next run.
  std::mt19937 random(85008);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
  // This counts parts, not characters. Zero is included, so the empty command is tried too.
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 20000; ++round) {
    std::string command;
    for (int n = length(random); n > 0; --n) command += parts[pick(random)];
    for (const ShellItem& item : shell_items(command)) {
      // "literal" runs in step with "text", one mark for each character. Code that reads both by
      // the same index would go out of range if quoting or an escape added to only one of them.
      ASSERT_EQ(item.word.text.size(), item.word.literal.size()) << command;
      // The low cap makes the limit easy to reach: four "{a,b}" pairs give exactly 16 words, a
      // fifth would give 32.
      const auto words = brace_expansions(item.word, 16);
      // No result is a valid answer here, for a word that cannot be expanded within the cap. What
      // is checked is that a result, when there is one, keeps to it.
      if (!words) continue;
      ASSERT_LE(words->size(), 16u) << command;
      for (const ShellWord& word : *words) ASSERT_EQ(word.text.size(), word.literal.size()) << command;
    }
    for (const ShellLanding& landing : shell_landings(command, "/home/u/w", "/home/u")) {
      // An unknown landing claims no place, so there is no path to check. Any other kind has to
      // name one that starts at the root, since a relative one could not be compared with the
      // bound folders.
      if (landing.kind == ShellLanding::Kind::unknown) continue;
      ASSERT_TRUE(landing.landing.starts_with('/')) << command << " placed " << landing.token << " at "
                                                    << landing.landing;
    }
  }
}

// A command runs where the chat's terminal stands, which may be below the
// main folder.
TEST(ShellJail, RelativePathsStartFromTheCommandsWorkingFolder) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  TempDir brain_base;
  FixedBrainFolders brain(brain_base.path());
  const auto binding = binding_of("/home/u/w");
  // From /home/u/w/sub, "../a" lands on /home/u/w/a and is inside, though the same text from the
  // main folder would leave it. "../../a" lands on /home/u/a. "../../../w/a" lands on /home/w/a,
  // which only looks like the main folder.
  const std::pair<std::string, std::string> cases[] = {
      {"cat ../a", ALLOW},
      {"cat ../../a", denied("../../a")},
      {"cat ../../../w/a", denied("../../../w/a")},
  };
  for (const auto& [command, reply] : cases) {
    EXPECT_EQ(platform::dump_compact(shell_jail_verdict(brain, command, binding, "/home/u/w/sub").to_json()), reply)
        << command;
  }
}

TEST(ShellJail, PathsOutsideTheVocabularyAreNeverExamined) {
  // /data is bound read-only, yet "/data/a" is allowed and not surfaced, because paths that start
  // this way are not looked at. /home/u/w2 shows that a folder is matched by whole names: it
  // begins with the text of /home/u/w but is not inside it.
  expect_verdicts(binding_of("/home/u/w", true, {{"/data", false}}),
                  {{"cat /data/a", ALLOW}, {"cat /home/u/w2/a", R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/home/u/w2/a`"})"}});
}

TEST(ShellJail, SingleRootActsAsOneWritableFolder) {
  TempDir brain_base;
  FixedBrainFolders brain(brain_base.path());
  // The root is given with a trailing slash here and without one below; both have to mean the same
  // folder.
  EXPECT_EQ(shell_jail_verdict_for_root(brain, "cat /home/u/w/a", "/home/u/w/").kind, ShellJailVerdict::Kind::allow);
  const auto denied = shell_jail_verdict_for_root(brain, "cat /home/u/other", "/home/u/w");
  EXPECT_EQ(denied.kind, ShellJailVerdict::Kind::deny);
  EXPECT_EQ(denied.reason, "Shell path escapes the bound folders: `/home/u/other`");
}

TEST(ShellJailIntegration, ALeadingCdIsPeeledBeforeTheCommandIsExamined) {
  TempDir tmp;
  FixedBrainFolders brain(tmp.path() / "brain");
  // Makes w and w/sub in one call and keeps the parent. They have to exist on disk, because the
  // peel accepts a cd only into a real folder.
  const std::string w = tmp.folder("w/sub").parent_path().string();
  const auto binding = binding_of(w);
  // After a peeled "cd sub" only the rest is examined, so "cat /etc/hosts" is denied just as it
  // would be alone. "cd $HOME" cannot be peeled, so the command is examined whole. HOME is not set
  // by this test, and the expected reply names /etc/hosts, which does not depend on where $HOME
  // leads.
  expect_verdicts(binding, {
                               // Refused: the command paths report it themselves and run nothing.
                               {"cd /etc/nginx && cat /etc/hosts", ALLOW},
                               {"cd nope && cat /etc/hosts", ALLOW},
                               {"cd sub && cat " + w + "/sub/a", ALLOW},
                               {"cd sub && cat /etc/hosts",
                                R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/etc/hosts`"})"},
                               {"cd sub", ALLOW},
                               {"cd $HOME && cat /etc/hosts",
                                R"({"kind":"deny","reason":"Shell path escapes the bound folders: `/etc/hosts`"})"},
                           });
}

// A leading `cd` into a read-only folder of the chat is surfaced like a path
// named in it, by where it lands, through a link too.
TEST(ShellJailIntegration, ACdIntoAReadOnlyFolderIsSurfacedByWhereItLands) {
  TempDir tmp;
  const std::string w = tmp.folder("w/sub").parent_path().string();
  // The read-only folder lies inside the writable main folder, so its own binding has to win over
  // that of the folder around it.
  const std::string vendor = tmp.folder("w/vendor").string();
  tmp.link("w/ro", tmp.path() / "w/vendor");
  // Both "cd ro" and "cd vendor" give this reply: the path shown is the folder reached, not the
  // name of the link.
  const std::string surfaced = R"({"kind":"surface","paths":[")" + vendor + R"("]})";
  expect_verdicts(binding_of(w, true, {{vendor, false}}), {
                                                             {"cd ro && make", surfaced},
                                                             {"cd vendor && make", surfaced},
                                                             {"cd sub && make", ALLOW},
                                                             {"make", ALLOW},
                                                         });
}

}  // namespace

// Property: whatever text a caller sends, a path that resolves lies inside
// one of the bound folders (or the brain data folder behind the portal) once
// every symbolic link is followed, and a write never lands in a read-only one.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "workspace_files/paths/resolution.hpp"
#include "support/paths_fixture.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/name_escape.hpp"

namespace {

using namespace workspace_files::paths;
using namespace paths_test;

constexpr int ROUNDS = 20000;
constexpr std::uint32_t SEED = 20240611;

bool lies_in(const stdfs::path& path, const stdfs::path& folder) {
  auto canonical_path = platform::fs::canonicalize_existing_prefix(path);
  auto canonical_folder = platform::fs::canonicalize_existing_prefix(folder);
  if (!canonical_path || !canonical_folder) return false;
  auto p = canonical_path->begin();
  for (const auto& part : *canonical_folder) {
    if (p == canonical_path->end() || *p != part) return false;
    ++p;
  }
  return true;
}

TEST(PathResolutionFuzzIntegration, NoTextResolvesOutsideTheBoundFolders) {
  TempHome home;
  FixedBrainFolders brain(home.dir().path() / "brain");
  TempDir tmp;
  const stdfs::path w = tmp.folder("w");
  const stdfs::path lib = tmp.folder("lib");
  const stdfs::path outside = tmp.folder("outside");
  tmp.folder("w/src");
  tmp.file("outside/secret");
  tmp.link("w/out", outside);
  tmp.link("w/leak", outside / "secret");
  tmp.link("w/dangling", outside / "later");
  tmp.link("w/inner", w / "src");
  tmp.link("w/src/up", "../..");
  tmp.link("w/loop", w / "loop");
  tmp.link("lib/back", w);
  tmp.file("w/n\nl");
  tmp.file("w/\xFF");
  tmp.link("w/\x1b", outside);
  const stdfs::path brain_dir = *brain.data_dir_for_root(w);
  stdfs::create_directories(brain_dir / "skills");
  stdfs::create_symlink(outside, brain_dir / "skills/evil");

  const auto binding = binding_of(w.string(), true, {{lib.string(), false}});
  const std::vector<std::string> fragments = {
      "/", "/", "\\", "..", "..", ".", " ", "a", "src", "out", "leak", "dangling", "inner", "up", "loop",
      "back", "evil", "/.WorkspaceBrain/skills", "/.WorkspaceBrain/memories", "/.WorkspaceBrain", w.string(),
      lib.string(), outside.string(), tmp.text(), "/etc", "/tmp/", "/home/", "C:\\", "c:/", std::string(1, '\0'),
      "~", "//", "\t", "\xC2\xA0", "\xFF", "secret",
      // Names shown escaped are decoded where they name something: escapes
      // that spell "..", "/", a NUL, a backslash or a link must not lead out.
      "\\x2e", "\\x2e\\x2e", "\\x2f", "\\x00", "\\x5c", "\\n", "\\u002e", "\\xff", "\xEF\xBF\xBD",
      "o\\x75t", "n\\nl"};

  std::mt19937 random(SEED);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 9);
  int resolved_count = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    std::string path;
    for (int n = length(random); n > 0; --n) path += fragments[pick(random)];
    const bool write = round % 2 == 1;

    const auto by_binding = resolve_path_under_bindings(brain, binding, path, write);
    if (by_binding) {
      ++resolved_count;
      const stdfs::path& got = by_binding->resolved;
      const bool in_main = lies_in(got, w) || lies_in(got, brain_dir);
      ASSERT_TRUE(in_main || (!write && lies_in(got, lib)))
          << "seed " << SEED << " round " << round << ": \"" << path << "\" -> " << got;
      ASSERT_EQ(got.native().find('\0'), std::string::npos) << path;
    }
    const auto by_root = resolve_path_under_root(brain, w, path);
    if (by_root) {
      ASSERT_TRUE(lies_in(*by_root, w) || lies_in(*by_root, brain_dir))
          << "seed " << SEED << " round " << round << ": \"" << path << "\" -> " << *by_root;
    }
  }
  // The generator must reach both outcomes, or the property says nothing.
  EXPECT_GT(resolved_count, ROUNDS / 20);
  EXPECT_LT(resolved_count, ROUNDS);
}

// Property: the printed spelling of every name leads back to exactly that
// name, however many of its neighbours print alike under a looser reading
// (a literal "\\xff" beside the byte 0xff, "\\n" beside a newline, a "\\"
// beside its slash twin), and the printed spellings of two names differ.
TEST(PathResolutionFuzzIntegration, EveryPrintedNameResolvesToItsOwnBytes) {
  TempHome home;
  FixedBrainFolders brain(home.dir().path() / "brain");
  TempDir tmp;
  const stdfs::path w = tmp.folder("w");
  const std::vector<std::string> pieces = {"a", "\\", "x", "f", "F", "n", "t", "u", "0", "4", "1",
                                           "\xff", "\n", "\t", ".c", "\\xff", "\\n", "\xc3\xa9", " ", "-"};
  std::mt19937 random(SEED);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 6);
  std::vector<std::string> names;
  for (int round = 0; round < 400; ++round) {
    std::string name;
    for (int n = length(random); n > 0; --n) name += pieces[pick(random)];
    // Blanks around a path are not part of it, so no name here starts or
    // ends with one.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    if (blank(name.front()) || blank(name.back())) continue;
    if (stdfs::exists(stdfs::symlink_status(w / name))) continue;
    tmp.file("w/" + name);
    names.push_back(name);
  }
  ASSERT_GT(names.size(), 200u);
  std::set<std::string> printed;
  for (const std::string& name : names) {
    const std::string shown = "/" + platform::text::escape_name(name);
    ASSERT_TRUE(printed.insert(shown).second) << "two names print as " << shown;
    const auto got = resolve_path_under_root(brain, w, shown);
    ASSERT_TRUE(got.has_value()) << shown << ": " << got.error();
    EXPECT_EQ(got->native(), (w / name).native()) << shown;
  }
}

}  // namespace

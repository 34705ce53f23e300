// The index of a workspace holding a folder the person may not read
// (another user's, mode 700), built as an ordinary user: the build goes on
// with the rest and keeps which folder it passed over, and why.
#include <gtest/gtest.h>

#include <string>

#include "code_index/map/mint.hpp"
#include "code_index/store/build.hpp"
#include "index_fixture.hpp"
#include "platform/json.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged_child.hpp"

namespace unreadable_folder_index_test {

using namespace code_index::store;
using code_index_test::Workspace;
using platform::Json;

Json not_read_of(const std::filesystem::path& database) {
  auto folders = folders_not_read(database);
  if (!folders) return Json(folders.error());
  Json shown = Json::array();
  for (const auto& folder : folders->shown) shown.push_back(Json{{"path", folder.path}, {"reason", folder.reason}});
  return Json{{"shown", shown}, {"total", folders->total}};
}

// One build as an ordinary user: its error, or the paths indexed and the
// folders kept as not read.
Json build_as_seen(Workspace& ws, bool readiness) {
  auto built = readiness ? ensure_workspace_index_ready(ws.root, ws.database) : build_workspace_index(ws.root, ws.database);
  if (!built) return Json{{"error", built.error()}};
  return Json{{"paths", ws.paths()}, {"notRead", not_read_of(ws.database)}};
}

struct IndexWithUnreadableFolder : ::testing::TestWithParam<bool> {
  Workspace ws;
  IndexWithUnreadableFolder() {
    ws.write("src/app.ts", "export const app = 1;\n");
    ws.write("pgdata/base/dump.sql", "select 1;\n");
    ws.write("src/deep/locked/x.ts", "export const x = 1;\n");
  }
  ~IndexWithUnreadableFolder() override {
    support::give_back(ws.root / "pgdata");
    support::give_back(ws.root / "src/deep/locked");
  }
};

// A first build, by the index command or by the readiness a query asks for.
TEST_P(IndexWithUnreadableFolder, AFirstBuildIndexesTheRestAndKeepsWhichFoldersItPassedOver) {
  support::lock_away(ws.root / "pgdata");
  support::lock_away(ws.root / "src/deep/locked");
  auto text = support::in_unprivileged_child(ws.root / "pgdata", [&] { return build_as_seen(ws, GetParam()).dump(); });
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  const Json seen = Json::parse(*text, nullptr, false);
  ASSERT_TRUE(seen.is_object() && seen.contains("paths")) << *text;
  EXPECT_EQ(seen["paths"], Json::array({"/src/app.ts"}));
  EXPECT_EQ(seen["notRead"]["total"], 2);
  EXPECT_EQ(seen["notRead"]["shown"],
            Json::parse(R"([{"path":"/pgdata","reason":"Permission denied"},)"
                        R"({"path":"/src/deep/locked","reason":"Permission denied"}])"));
}

INSTANTIATE_TEST_SUITE_P(CommandAndReadiness, IndexWithUnreadableFolder, ::testing::Bool());

TEST(IndexWithUnreadableFolderAgain, BuildAgainDropsWhatItCannotReadAndForgetsTheFolderOnceReadable) {
  Workspace ws;
  ws.write("src/app.ts", "export const app = 1;\n");
  ws.write("pgdata/seed.ts", "export const seed = 1;\n");
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  ASSERT_EQ(ws.paths(), (std::vector<std::string>{"/pgdata/seed.ts", "/src/app.ts"}));

  support::lock_away(ws.root / "pgdata");
  auto text = support::in_unprivileged_child(ws.root / "pgdata", [&] { return build_as_seen(ws, false).dump(); });
  support::give_back(ws.root / "pgdata");
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  const Json seen = Json::parse(*text, nullptr, false);
  ASSERT_TRUE(seen.is_object() && seen.contains("paths")) << *text;
  EXPECT_EQ(seen["paths"], Json::array({"/src/app.ts"}));
  EXPECT_EQ(seen["notRead"]["total"], 1);

  // Readable again, the next build reads it and names nothing.
  ASSERT_TRUE(build_workspace_index(ws.root, ws.database));
  EXPECT_EQ(ws.paths(), (std::vector<std::string>{"/pgdata/seed.ts", "/src/app.ts"}));
  EXPECT_EQ(not_read_of(ws.database), (Json{{"shown", Json::array()}, {"total", 0}}));
}

TEST(IndexWithUnreadableFolderAgain, AnUnreadableRootStillFailsTheBuild) {
  Workspace ws;
  ws.write("src/app.ts", "export const app = 1;\n");
  support::lock_away(ws.root);
  auto text = support::in_unprivileged_child(ws.root, [&] { return build_as_seen(ws, false).dump(); });
  support::give_back(ws.root);
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  const Json seen = Json::parse(*text, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << *text;
  EXPECT_EQ(seen.value("error", std::string()), "Permission denied") << *text;
}

// The map the model reads names each folder it could not read, where the
// folder tree lists it and, deeper, after it.
TEST(MapWithUnreadableFolder, TheMapIsMadeAndNamesEachFolderNotRead) {
  support::TempHome home;
  Workspace ws;
  ws.write("src/app.ts", "export const app = 1;\n");
  ws.write("pgdata/base/dump.sql", "select 1;\n");
  ws.write("src/a/b/locked/x.ts", "export const x = 1;\n");
  support::lock_away(ws.root / "pgdata");
  support::lock_away(ws.root / "src/a/b/locked");
  auto text = support::in_unprivileged_child(ws.root / "pgdata", [&] {
    code_index::map::WorkspaceMapMintOpts opts;
    opts.folder_name = "ws";
    auto minted = code_index::map::mint_workspace_map_result(ws.root, "app", "", opts);
    return minted ? minted->workspace_file_tree : "failed: " + minted.error();
  });
  support::give_back(ws.root / "pgdata");
  support::give_back(ws.root / "src/a/b/locked");
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  EXPECT_NE(text->find("\n/ (1 file)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n/pgdata (not read: Permission denied)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n/src (1 file)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n/src/a/b/locked (not read: Permission denied)\n"), std::string::npos) << *text;
}

// Folders with odd names are kept as the tree prints them, so the Index
// panel shows "/nl\\ndir" and "/pg\\xffdata" as the tree and the map do.
TEST(IndexWithOddlyNamedUnreadableFolders, AreKeptAsTheTreePrintsThem) {
  Workspace ws;
  ws.write("src/app.ts", "export const app = 1;\n");
  ws.write("nl\ndir/a.ts", "export const a = 1;\n");
  ws.write("pg\xff" "data/b.ts", "export const b = 1;\n");
  support::lock_away(ws.root / "nl\ndir");
  support::lock_away(ws.root / "pg\xff" "data");
  auto text = support::in_unprivileged_child(ws.root / "nl\ndir", [&] { return build_as_seen(ws, false).dump(); });
  support::give_back(ws.root / "nl\ndir");
  support::give_back(ws.root / "pg\xff" "data");
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  const Json seen = Json::parse(*text, nullptr, false);
  ASSERT_TRUE(seen.is_object() && seen.contains("notRead")) << *text;
  EXPECT_EQ(seen["notRead"]["shown"],
            Json::parse(R"([{"path":"/nl\\ndir","reason":"Permission denied"},)"
                        R"({"path":"/pg\\xffdata","reason":"Permission denied"}])"));
}

}  // namespace unreadable_folder_index_test

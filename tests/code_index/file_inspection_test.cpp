/*
 * Exercises reading one workspace file by the path a caller gives, from path resolution to the
 * JSON answer and the index row behind it. The fixture lays out files and links, builds the index
 * once, and the cases then change the disk and ask again, so an answer can be checked against both
 * the current bytes and the stored row. Later cases add pressure: a held index lock, parallel
 * readers, pipes and devices, and a folder being swapped for a link. Suffix look-ups and the small
 * row helpers are called directly, without going through an inspection.
 */
#include "code_index/inspect/file_inspection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "code_index/inspect/rows.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/file_rules.hpp"
#include "index_fixture.hpp"
#include "platform/json.hpp"
#include "support/folder_swap.hpp"
#include "support/special_files.hpp"
#include "workspace_files/watcher/index_locks.hpp"

namespace {

namespace fs = std::filesystem;
using code_index::inspect::inspect_file;
using code_index_test::Workspace;
using platform::Json;

// Each test gets a new workspace, index and outside folder. The links cover a target inside the
// root, one outside it and one that does not exist, for files, and the first two for folders.
struct FileInspectionIntegration : ::testing::Test {
  support::TempHome home;
  Workspace ws;
  support::TempDir outside{"vv-outside"};

  void SetUp() override {
    ws.write("src/a.ts", "export const a = 1;\n");
    ws.write("notes.md", "# notes\n");
    std::ofstream(outside.path() / "secret.txt") << "secret\n";
    fs::create_directories(outside.path() / "dir");
    std::ofstream(outside.path() / "dir" / "inner.txt") << "inner\n";
    fs::create_symlink(outside.path() / "secret.txt", ws.root / "link_out.txt");
    fs::create_symlink(outside.path() / "dir", ws.root / "out_dir");
    // Nothing creates gone.txt, and making a link does not require its target to exist.
    fs::create_symlink(ws.root / "gone.txt", ws.root / "dangling.txt");
    fs::create_symlink(ws.root / "src" / "a.ts", ws.root / "link_in.ts");
    fs::create_symlink(ws.root / "src", ws.root / "link_dir");
    // Built last so that the index sees the finished tree. What a test writes afterwards has no
    // row, or an outdated one, until something indexes it. A failure here is fatal, and the test
    // body is then not run.
    ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  }

  // A miss is still a successful response, so the error branch means that the call itself failed.
  // That is recorded without stopping, and a default Json goes back to the caller.
  Json inspect(const std::string& raw) {
    auto response = inspect_file(ws.database, raw, ws.root, ws.root.string());
    EXPECT_TRUE(response) << raw << ": " << response.error();
    return response ? *response : Json();
  }
};

TEST_F(FileInspectionIntegration, PathFormsResolveInsideTheRootOrMiss) {
  const std::string root = ws.root.string();
  // The path column is what the answer echoes, not a resolved path. With the root in front, root +
  // "/src/../src/a.ts" loses only the root, keeps its ".." and reads the file, while the relative
  // "src/../src/a.ts" is a miss. Backslashes come back as slashes, and a leading slash means the
  // workspace root, which is why /etc/passwd is looked for inside it.
  struct Case {
    std::string raw;
    std::string status;
    std::string reason;  // empty: no reason key
    std::string path;
  } cases[] = {
      {"src/a.ts", "file", "", "src/a.ts"},
      {"/src/a.ts", "file", "", "/src/a.ts"},
      {"src\\a.ts", "file", "", "src/a.ts"},
      {root + "/src/../src/a.ts", "file", "", "/src/../src/a.ts"},
      {"", "miss", "directory", ""},
      {".", "miss", "directory", "."},
      {"src", "miss", "directory", "src"},
      {"src/../src/a.ts", "miss", "no_such_file", "src/../src/a.ts"},
      {"../ws/src/a.ts", "miss", "no_such_file", "../ws/src/a.ts"},
      {root + "/../outside.txt", "miss", "no_such_file", "/../outside.txt"},
      {"/etc/passwd", "miss", "no_such_file", "/etc/passwd"},
      {"missing.ts", "miss", "no_such_file", "missing.ts"},
      // Links: inside to inside reads; anything that leads out is the miss.
      {"link_in.ts", "file", "", "link_in.ts"},
      {"link_dir", "miss", "directory", "link_dir"},
      {"link_out.txt", "miss", "no_such_file", "link_out.txt"},
      {"out_dir/inner.txt", "miss", "no_such_file", "out_dir/inner.txt"},
      {"out_dir", "miss", "no_such_file", "out_dir"},
      {"dangling.txt", "miss", "no_such_file", "dangling.txt"},
  };
  for (const auto& c : cases) {
    const Json response = inspect(c.raw);
    EXPECT_EQ(response["status"], c.status) << c.raw;
    // An absent key is compared as the empty string, so rows with an empty reason also fail if a
    // reason turns up.
    EXPECT_EQ(response.contains("reason") ? response["reason"].get<std::string>() : "", c.reason) << c.raw;
    EXPECT_EQ(response["path"], c.path) << c.raw;
    if (c.status == "miss") {
      EXPECT_EQ(response["found"], false) << c.raw;
      // No raw path in the table contains this word, so finding it would mean that the body of the
      // outside file got into the answer.
      EXPECT_EQ(response["text"].get<std::string>().find("secret"), std::string::npos) << c.raw;
    } else {
      // The file rows all lead to src/a.ts, so one body fits them all. The block leaves out the
      // final newline.
      EXPECT_EQ(response["blocks"][0]["content"], "export const a = 1;") << c.raw;
    }
  }
}

TEST_F(FileInspectionIntegration, BodiesAboveTwoMebibytesAreNamedNotLoaded) {
  // The limit is inclusive: exactly MAX_TEXT_BYTES is still read, and one byte more is not. A body
  // without any newline counts as one line.
  ws.write("at_limit.txt", std::string(code_index::store::MAX_TEXT_BYTES, 'a'));
  ws.write("over_limit.txt", std::string(code_index::store::MAX_TEXT_BYTES + 1, 'a'));
  const Json at = inspect("at_limit.txt");
  EXPECT_EQ(at["status"], "file");
  EXPECT_EQ(at["line_count"], 1);
  const Json over = inspect("over_limit.txt");
  EXPECT_EQ(over["status"], "ok");
  // 2 * 1024 * 1024 + 1, written out so that a change to the constant shows up here.
  EXPECT_EQ(over["byte_count"], 2097153);
  // Since the body is not loaded, the fingerprint carries the byte count instead of a value taken
  // from the content.
  EXPECT_EQ(over["content_fingerprint"], "name:2097153");
  EXPECT_EQ(over["found"], true);
  EXPECT_EQ(over["text"],
            "FILE PRESENT: over_limit.txt\n2097153 bytes. The name is in the catalog. The body is not indexed and "
            "was not loaded. Use the terminal to read it.");
  EXPECT_TRUE(over["blocks"].empty());
}

TEST_F(FileInspectionIntegration, LockfilesAreGeneratedArtifactsWhetherOrNotTheyExist) {
  ws.write("package-lock.json.bak", "{}\n");
  ws.write("web/yarn.lock", "# lock\n");
  // Only web/yarn.lock is on disk; the other two are answered from the name alone, one of them
  // through a backslash path.
  for (const char* raw : {"package-lock.json", "web/yarn.lock", "web\\pnpm-lock.yaml"}) {
    const Json response = inspect(raw);
    EXPECT_EQ(response["status"], "ok") << raw;
    // The answer makes no claim about whether the file exists.
    EXPECT_FALSE(response.contains("found")) << raw;
    EXPECT_NE(response["text"].get<std::string>().find("This file is a generated artifact"), std::string::npos);
  }
  // The whole file name has to match, so a lockfile name with a further extension is read as
  // ordinary text.
  EXPECT_EQ(inspect("package-lock.json.bak")["status"], "file");
}

TEST_F(FileInspectionIntegration, EmptyBlankAndBinaryFiles) {
  ws.write("empty.txt", "");
  ws.write("blank.txt", "\n\n  \n");
  // The byte 0x89 cannot start a UTF-8 sequence, so this content is not valid text. It gets the
  // same status as a file with nothing in it.
  ws.write("image.png", "\x89PNG\r\n");
  const Json empty = inspect("empty.txt");
  EXPECT_EQ(empty["status"], "empty_file");
  EXPECT_EQ(empty["line_count"], 0);
  EXPECT_EQ(empty["contentFingerprint"], code_index::store::content_fingerprint_for_bytes(""));
  const Json blank = inspect("blank.txt");
  EXPECT_EQ(blank["status"], "empty_file");
  // Blank lines still count: two empty ones and one of spaces give 3, although the status is the
  // one for an empty file.
  EXPECT_EQ(blank["line_count"], 3);
  EXPECT_EQ(inspect("image.png")["status"], "empty_file");
}

TEST_F(FileInspectionIntegration, AStaleOrMissingRowIsReindexedBeforeTheResponse) {
  ws.write("src/a.ts", "export const a = 2;\nexport const b = 3;\n");
  ws.write("src/new.ts", "export const fresh = true;\n");
  const std::string changed =
      code_index::store::content_fingerprint_for_bytes("export const a = 2;\nexport const b = 3;\n");
  const Json response = inspect("src/a.ts");
  EXPECT_EQ(response["contentFingerprint"], changed);
  EXPECT_EQ(response["line_count"], 2);
  // The row is read after the response, which shows that the inspection itself brought it up to
  // date. Stored paths begin with a slash.
  EXPECT_EQ(ws.scalar("SELECT content_fingerprint FROM workspace_source_files WHERE path = '/src/a.ts'"), changed);

  // Zero rows before the inspection proves that the row counted below was added by it and not by
  // the build.
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE path = '/src/new.ts'"), "0");
  const Json fresh = inspect("/src/new.ts");
  EXPECT_EQ(fresh["language"], "typescript");
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE path = '/src/new.ts'"), "1");
}

// While the index is built again for a checkout (its lock held all the
// while), a read of a file changed on disk answers at once from the text it
// read, and leaves the row to that build.
TEST_F(FileInspectionIntegration, AReadDuringARebuildDoesNotWaitForIt) {
  ws.write("src/a.ts", "export const a = 2;\nexport const b = 3;\n");
  const std::string changed =
      code_index::store::content_fingerprint_for_bytes("export const a = 2;\nexport const b = 3;\n");
  // Still the fingerprint of the text from SetUp, because the write above did not touch the index.
  const std::string stored = ws.scalar("SELECT content_fingerprint FROM workspace_source_files WHERE path = '/src/a.ts'");
  auto lock = workspace_files::watcher::desktop_block_index_lock(ws.root);
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task, so if the check below fails and returns, the lock must be released first; otherwise
  // a reader stuck on the lock would hang the test instead of failing it.
  std::future<Json> answer;
  {
    auto held = lock->lock();
    ASSERT_TRUE(held);
    const code_index::store::IndexRebuildMark rebuilding(ws.root);
    answer = std::async(std::launch::async, [&] { return inspect("src/a.ts"); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited for the lock";
  }
  const Json response = answer.get();
  EXPECT_EQ(response["contentFingerprint"], changed);
  EXPECT_EQ(response["line_count"], 2);
  // The answer had the new text while the row kept the old fingerprint, so the read wrote nothing
  // to it.
  EXPECT_EQ(ws.scalar("SELECT content_fingerprint FROM workspace_source_files WHERE path = '/src/a.ts'"), stored);
}

TEST_F(FileInspectionIntegration, ConcurrentReadsThatReindexAllSucceed) {
  constexpr int READERS = 8;
  for (int i = 0; i < READERS; ++i)
    ws.write("c" + std::to_string(i) + ".ts", "const v" + std::to_string(i) + " = 0;\n");
  // Sized before the threads start and never resized; each thread writes only its own element, so
  // no lock is needed.
  std::vector<std::string> errors(READERS);
  std::vector<std::thread> threads;
  for (int i = 0; i < READERS; ++i) {
    threads.emplace_back([&, i] {
      // Errors are collected as strings and checked after the join, so each reader's message is
      // reported. None of these files has a row yet, so every reader has to add one.
      auto response = inspect_file(ws.database, "c" + std::to_string(i) + ".ts", ws.root, ws.root.string());
      if (!response) errors[i] = response.error();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(ws.scalar("SELECT COUNT(*) FROM workspace_source_files WHERE path LIKE '/c%.ts'"), "8");
}

TEST_F(FileInspectionIntegration, SuffixLookupsMatchTheLiteralPathShortestFirst) {
  ws.write("a_b/x.ts", "export const one = 1;\n");
  ws.write("aXb/x.ts", "export const two = 2;\n");
  ws.write("deep/src/a.ts", "export const deep = 1;\n");
  ws.write("p%q.ts", "export const pct = 1;\n");
  // The look-ups below get a connection and read rows, so the new files must be indexed first.
  ASSERT_TRUE(code_index::store::build_workspace_index(ws.root, ws.database));
  auto connection = code_index::inspect::open_blocks_db(ws.database);
  ASSERT_TRUE(connection);
  auto path_of = [&](std::string_view request) {
    auto row = code_index::inspect::get_file_mise_by_suffix(*connection, request);
    return row ? row->path : std::string("none");
  };
  // In an SQL LIKE pattern "_" would match any character and "/aXb/x.ts" would fit too; only the
  // literal path may be returned.
  EXPECT_EQ(path_of("a_b/x.ts"), "/a_b/x.ts");
  EXPECT_EQ(path_of("A_B/x.ts"), "none");
  // Both /src/a.ts and /deep/src/a.ts end this way, and the shorter path wins.
  EXPECT_EQ(path_of("src/a.ts"), "/src/a.ts");
  EXPECT_EQ(path_of("p%q.ts"), "/p%q.ts");
  EXPECT_EQ(path_of("%.ts"), "none");
  // No path ends in "nope", so the row has to come from the last argument.
  auto found = code_index::inspect::lookup_file_mise(*connection, ws.root, "nope", "/deep/src/a.ts");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->language, "typescript");
}

TEST(IndexRowHelpers, EditSurfacesAndLockfileNames) {
  // Only the top-level key counts, and the last one wins when it is repeated: "semantic" followed
  // by "line_chunk" gives line_chunk, and the reverse order is in the list below. An escaped
  // underscore in the value is decoded before the comparison.
  for (const char* text : {R"({"edit_surface":"line_chunk"})", R"( {"kind":{"edit_surface":"semantic"},"edit_surface":"line_chunk"} )",
                           R"({"edit_surface":"semantic","edit_surface":"line_chunk"})", R"({"edit_surface":"line\u005fchunk"})",
                           R"({"a":[{"edit_surface":1}],"edit_surface":"line_chunk","b":null})"}) {
    EXPECT_EQ(code_index::store::edit_surface_from_mise_json(text), "line_chunk") << text;
  }
  // Anything else falls back to "semantic": a missing key, a value that is not a string, a nested
  // key, or text that is not one complete JSON object.
  for (const char* text : {"{}", R"({"edit_surface":"semantic"})", R"({"edit_surface":1})", "not json", "",
                           R"({"edit_surface":"line_chunk","edit_surface":"semantic"})",
                           R"({"edit_surface":"line_chunk"} trailing)", R"({"edit_surface":"line_chunk")",
                           R"({"edit_surface":["line_chunk"]})", R"({"edit_surface":{"edit_surface":"line_chunk"}})",
                           R"({"inner":{"edit_surface":"line_chunk"}})", R"(["line_chunk"])", R"("line_chunk")",
                           R"({"edit_surface":"line_chunk",})"}) {
    EXPECT_EQ(code_index::store::edit_surface_from_mise_json(text), "semantic") << text;
  }
  using code_index::inspect::is_generated_artifact_path;
  // A separator must come before the name, so a file at the root matches only with its leading
  // slash. Case matters as well.
  EXPECT_TRUE(is_generated_artifact_path("web\\yarn.lock"));
  EXPECT_TRUE(is_generated_artifact_path("/bun.lockb"));
  EXPECT_FALSE(is_generated_artifact_path("yarn.lock"));
  EXPECT_FALSE(is_generated_artifact_path("/Yarn.lock"));
  EXPECT_FALSE(is_generated_artifact_path("/bun.lock"));
  EXPECT_FALSE(is_generated_artifact_path(""));
}

}  // namespace

namespace {

// A pipe with no writer would hold the agent's read for good; a socket or
// device is no text to read. Each is a miss that says so, at once.
TEST_F(FileInspectionIntegration, PipesSocketsAndDevicesAreAMissWithoutWaiting) {
  for (const auto& kind : special_files::kinds()) {
    SCOPED_TRACE(kind.name);
    if (!kind.make(ws.root / kind.name)) {
      ADD_FAILURE() << "cannot make a " << kind.name << " here";
      continue;
    }
    // Two layers of result: the outer one is empty if the call did not finish by the deadline, the
    // inner one is the inspection's own success or error.
    auto response = special_files::within<platform::Result<Json>>(
        special_files::DEADLINE, [&] { return inspect_file(ws.database, kind.name, ws.root, ws.root.string()); });
    ASSERT_TRUE(response) << "the read did not return";
    ASSERT_TRUE(*response) << response->error();
    EXPECT_EQ((**response)["status"], "miss");
    EXPECT_EQ((**response)["reason"], "not_regular_file");
    EXPECT_EQ((**response)["text"], "FILE INSPECTED: " + kind.name + "\n\n" +
                                        std::string(code_index::inspect::NOT_REGULAR_FILE_MESSAGE));
    // The store's text reader is checked separately: it takes a full path and reports an error
    // where an inspection answers with a miss.
    auto text = special_files::within<platform::Result<std::optional<std::string>>>(
        special_files::DEADLINE, [&] { return code_index::store::read_workspace_text_file(ws.root, ws.root / kind.name); });
    ASSERT_TRUE(text) << "the text read did not return";
    EXPECT_EQ(text->error(), "Not a regular file: " + (ws.root / kind.name).string() + ".");
  }
}

}  // namespace

namespace {

// A folder of the workspace is swapped for a link to an outside folder
// holding a file of the same name, over and over, while the model's path into
// it is inspected thousands of times: no response ever carries the outside
// file's text, neither from the read nor from the index row it refreshes.
TEST_F(FileInspectionIntegration, AFolderSwappedForALinkNeverLeadsAnInspectionOutside) {
  constexpr std::string_view MARKER = "OUTSIDE-SECRET-MARKER";
  ws.write("swapped/secret.txt", "inside\n");
  // Replaces the fixture's outside file of the same name, so that a path followed through the link
  // would find a real file.
  std::ofstream(outside.path() / "secret.txt") << MARKER << "\n";
  constexpr int READS = 4000;
  // Ends the loop on a slow machine; fewer reads are then made, and the checks stay the same.
  constexpr auto TIME_LIMIT = std::chrono::seconds(5);
  code_index::inspect::IndexConnection index(ws.database);
  int leaked = 0;
  int inside = 0;
  {
    support::FolderSwapper swapper(ws.root / "swapped", outside.path());
    const auto until = std::chrono::steady_clock::now() + TIME_LIMIT;
    for (int i = 0; i < READS && std::chrono::steady_clock::now() < until; ++i) {
      auto response = code_index::inspect::inspect_file_on(index, "swapped/secret.txt", ws.root, ws.root.string());
      // The whole response is searched as text, errors included, so the marker is noticed in
      // whichever field it appears.
      const std::string text = response ? platform::dump_compact(*response) : response.error();
      if (text.find(MARKER) != std::string::npos) ++leaked;
      if (text.find("inside") != std::string::npos) ++inside;
    }
  }
  EXPECT_EQ(leaked, 0) << "inspections returned the outside file";
  // Reads that meet the link may miss, but at least one must reach the real file; otherwise zero
  // leaks would prove nothing.
  EXPECT_GT(inside, 0);
}

}  // namespace

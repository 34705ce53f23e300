// The inspect seating service over a real chat folder: the workspace read
// tool reads the files through the code index and each path is seated.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "house_tools/inspect/seat_paths.hpp"
#include "house_tools/inspect/receipts.hpp"
#include "house_tools/inspect/seats.hpp"
#include "support/descriptors.hpp"
#include "support/lanes_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using house_tools::inspect::InspectSeatBatch;
using house_tools::inspect::seat_inspect_paths;
using platform::Json;

constexpr std::string_view THREAD = "thread-0123456789abcdef0123456789abcdef";

class InspectSeatPathsIntegration : public lanes_test::LanesTest {
 protected:
  void SetUp() override {
    app_.state().manage(host_);
    fs::create_directories(folder_.path() / "src");
    std::ofstream(folder_.path() / "src" / "app.ts") << "export const a = 1;\nexport const b = 2;\n";
    std::ofstream(outside_.path() / "secret.txt") << "outside words\n";
    fs::create_symlink(outside_.path() / "secret.txt", folder_.path() / "leak.txt");
  }
  void bind() { ASSERT_TRUE(host_->bind_chat(THREAD, folder_.text())); }

  static std::string status_of(const InspectSeatBatch& batch, std::string_view path) {
    for (const auto& seat : batch.seats) {
      if (seat.path == path) return seat.status;
    }
    return "<no seat>";
  }

  support::TempDir folder_{"seat-folder"};
  support::TempDir outside_{"seat-outside"};
  app_shell::AppHandle app_ = make_app();
  std::shared_ptr<chat_lanes::ChatLaneHost> host_ = chat_lanes::ChatLaneHost::create();
};

TEST_F(InspectSeatPathsIntegration, SeatsFilesAndSaysWhyOthersHaveNoBody) {
  bind();
  auto batch =
      seat_inspect_paths(app_, THREAD, {" src\\app.ts", "src", "gone.ts", "/src/app.ts", "leak.txt"}, std::nullopt);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->seats.size(), 4u);
  const auto& file = batch->seats[0];
  EXPECT_EQ(file.path, "/src/app.ts");
  EXPECT_EQ(file.status, "complete");
  EXPECT_EQ(file.appended_start, 1);
  EXPECT_EQ(file.appended_end, 2);
  EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(file),
            "/src/app.ts: appended lines 1-2 of 2 — complete.");
  ASSERT_EQ(batch->blocks.size(), 1u);
  const Json& block = batch->blocks[0];
  EXPECT_EQ(block["path"], "/src/app.ts");
  EXPECT_EQ(block["completeFile"], true);
  EXPECT_NE(block["content"].get<std::string>().find("export const b = 2;"), std::string::npos);
  EXPECT_TRUE(block.contains("contentFingerprint"));
  EXPECT_EQ(status_of(*batch, "/src"), "directory");
  EXPECT_EQ(status_of(*batch, "/gone.ts"), "missing");
  // A link that leads out of the chat's folder never brings its text back.
  const std::string leak = status_of(*batch, "/leak.txt");
  EXPECT_TRUE(leak == "missing" || leak == "failed") << leak;
  for (const auto& one : batch->blocks) EXPECT_EQ(one.dump().find("outside words"), std::string::npos);
}

// A path the read refuses (outside the folder) fails alone; the file next
// to it in the same request is still seated.
TEST_F(InspectSeatPathsIntegration, ARefusedPathFailsAloneAndTheOthersAreSeated) {
  bind();
  const std::string outside = (outside_.path() / "secret.txt").string();
  auto batch = seat_inspect_paths(app_, THREAD, {"../seat-outside/secret.txt", outside, "src/app.ts"}, std::nullopt);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(status_of(*batch, "/src/app.ts"), "complete");
  ASSERT_EQ(batch->blocks.size(), 1u);
  EXPECT_EQ(batch->blocks[0]["path"], "/src/app.ts");
  int failed = 0;
  for (const auto& seat : batch->seats) {
    if (seat.path != "/src/app.ts") EXPECT_TRUE(seat.status == "failed" || seat.status == "missing") << seat.path;
    if (seat.status != "failed") continue;
    ++failed;
    // The receipt says why, also after the seat's round trip as a record.
    const std::string receipt = seat.path + ": inspect failed. " + seat.reason + ".";
    EXPECT_NE(seat.reason.find("Path cannot escape the workspace"), std::string::npos) << seat.reason;
    EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(seat), receipt);
    EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(
                  house_tools::inspect::inspect_path_seat_from_typed(house_tools::inspect::seat_record(seat))),
              receipt);
  }
  EXPECT_GT(failed, 0);
  for (const auto& one : batch->blocks) EXPECT_EQ(one.dump().find("outside words"), std::string::npos);
}

// Without free descriptors the read fails, and each failed seat says why.
TEST_F(InspectSeatPathsIntegration, ReadsWithoutDescriptorsSayWhyInTheirSeats) {
  if (!support::CAN_TAKE_ALL_DESCRIPTORS) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  bind();
  std::ofstream(folder_.path() / "src" / "two.ts") << "export const c = 3;\n";
  platform::Result<InspectSeatBatch> batch = platform::fail(std::string("not run"));
  {
    support::DescriptorsTaken taken;
    batch = seat_inspect_paths(app_, THREAD, {"src/app.ts", "src/two.ts"}, std::nullopt);
  }
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->seats.size(), 2u);
  for (const auto& seat : batch->seats) {
    EXPECT_EQ(seat.status, "failed") << seat.path;
    const std::string receipt = house_tools::inspect::format_inspect_path_receipt(seat);
    EXPECT_TRUE(receipt.starts_with(seat.path + ": inspect failed. ")) << receipt;
    EXPECT_NE(receipt.find("Too many open files"), std::string::npos) << receipt;
  }
}

// A name that is not UTF-8, asked for as the program prints it, is read and
// its block keeps that spelling; a "\" the disk does not back is still a
// separator, and spellings that decode to nothing on disk are no file.
TEST_F(InspectSeatPathsIntegration, APrintedNameIsReadBackAsThatFile) {
  bind();
  std::ofstream(folder_.path() / "bad\xff\xfe.c") << "int bad;\n";
  auto batch = seat_inspect_paths(
      app_, THREAD, {"/bad\\xff\\xfe.c", "src\\app.ts", "\\x00evil", "\\", "/\\xZZ", "bad\\xff"}, std::nullopt);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(status_of(*batch, "/bad\\xff\\xfe.c"), "complete");
  EXPECT_EQ(status_of(*batch, "/src/app.ts"), "complete");
  EXPECT_EQ(status_of(*batch, "/x00evil"), "missing");
  EXPECT_EQ(status_of(*batch, "/xZZ"), "missing");
  EXPECT_EQ(status_of(*batch, "/bad/xff"), "missing");
  ASSERT_EQ(batch->blocks.size(), 2u);
  EXPECT_EQ(batch->blocks[0]["path"], "/bad\\xff\\xfe.c");
  EXPECT_EQ(batch->blocks[0]["content"], "int bad;");
  EXPECT_EQ(batch->blocks[1]["path"], "/src/app.ts");
}

// Names that print alike under a loose reading are two seats: each asked
// path is keyed by the file it opens and its line names that file as the
// tree prints it. A slash twin read whole earlier does not cover a name
// holding the backslash, and an escape written in upper case seats the file
// it stands for.
TEST_F(InspectSeatPathsIntegration, EachFileIsItsOwnSeatNamedAsPrinted) {
  bind();
  std::ofstream(folder_.path() / "src\\app.ts") << "export const windows = 1;\n";
  std::ofstream(folder_.path() / "a\\xff.c") << "int literal;\n";
  std::ofstream(folder_.path() / "a\xff.c") << "int byte;\n";
  std::ofstream(folder_.path() / "c\xfe.c") << "int fe;\n";
  struct Case {
    std::vector<std::string> asked;
    std::optional<Json> coverage;
    std::vector<std::pair<std::string, std::string>> lines_and_bodies;
  } cases[] = {
      {{"/src\\app.ts", "/src/app.ts"},
       std::nullopt,
       {{"/src\\\\app.ts: appended lines 1-1 of 1 \u2014 complete.", "export const windows = 1;"},
        {"/src/app.ts: appended lines 1-2 of 2 \u2014 complete.", "export const a = 1;\nexport const b = 2;"}}},
      {{"/src\\app.ts"},
       Json::parse(R"({"/src/app.ts":{"complete":true}})"),
       {{"/src\\\\app.ts: appended lines 1-1 of 1 \u2014 complete.", "export const windows = 1;"}}},
      {{"/a\\xff.c", "/a\\\\xff.c"},
       std::nullopt,
       {{"/a\\xff.c: appended lines 1-1 of 1 \u2014 complete.", "int byte;"},
        {"/a\\\\xff.c: appended lines 1-1 of 1 \u2014 complete.", "int literal;"}}},
      {{"c\\xFE.c", "src/app.ts"},
       std::nullopt,
       {{"/c\\xfe.c: appended lines 1-1 of 1 \u2014 complete.", "int fe;"},
        {"/src/app.ts: appended lines 1-2 of 2 \u2014 complete.", "export const a = 1;\nexport const b = 2;"}}},
  };
  for (const auto& c : cases) {
    auto batch = seat_inspect_paths(app_, THREAD, c.asked, c.coverage);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->seats.size(), c.lines_and_bodies.size()) << c.asked[0];
    ASSERT_EQ(batch->blocks.size(), c.lines_and_bodies.size()) << c.asked[0];
    for (std::size_t i = 0; i < c.lines_and_bodies.size(); ++i) {
      EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(batch->seats[i]), c.lines_and_bodies[i].first);
      EXPECT_EQ(batch->blocks[i]["content"], c.lines_and_bodies[i].second) << c.lines_and_bodies[i].first;
      EXPECT_EQ(batch->blocks[i]["path"], batch->seats[i].path);
    }
  }
}

// A file over the body limit is seated as too large, with its size, and the
// model's line says how to read it; one of exactly the limit is seated whole.
TEST_F(InspectSeatPathsIntegration, AFileOverTheLimitIsToldByItsSize) {
  bind();
  std::ofstream(folder_.path() / "big.log") << std::string(2'097'153, 'x');
  std::ofstream(folder_.path() / "edge.log") << std::string(2'097'151, 'y') << "\n";
  auto batch = seat_inspect_paths(app_, THREAD, {"big.log", "edge.log"}, std::nullopt);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->seats.size(), 2u);
  EXPECT_EQ(batch->seats[0].status, "too_large");
  EXPECT_TRUE(batch->seats[0].blocks.empty());
  const std::string line = "/big.log: 2097153 bytes, over the 2 MiB read limit. The body is not indexed and was not "
                           "loaded. Use the terminal to read it.";
  EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(batch->seats[0]), line);
  EXPECT_EQ(house_tools::inspect::format_inspect_path_receipt(house_tools::inspect::inspect_path_seat_from_typed(
                house_tools::inspect::seat_record(batch->seats[0]))),
            line);
  EXPECT_EQ(batch->seats[1].status, "complete");
  ASSERT_EQ(batch->blocks.size(), 1u);
  EXPECT_EQ(batch->blocks[0]["path"], "/edge.log");
}

TEST_F(InspectSeatPathsIntegration, CompletelyCoveredPathIsNotReadAgain) {
  bind();
  // "gone.ts" does not exist: read, it would be missing; covered, it is not
  // read.
  const Json coverage = Json::parse(R"({"/gone.ts":{"complete":true},"/src/app.ts":{"complete":false}})");
  auto batch = seat_inspect_paths(app_, THREAD, {"gone.ts", "src/app.ts"}, coverage);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->seats.size(), 2u);
  EXPECT_EQ(batch->seats[0].status, "complete");
  EXPECT_TRUE(batch->seats[0].blocks.empty());
  EXPECT_FALSE(batch->seats[0].appended_start);
  EXPECT_EQ(batch->seats[1].blocks.size(), 1u);
  EXPECT_EQ(batch->blocks.size(), 1u);
}

TEST_F(InspectSeatPathsIntegration, UnboundChatIsAnErrorAndNoPathsAnEmptyBatch) {
  auto batch = seat_inspect_paths(app_, THREAD, {"src/app.ts"}, std::nullopt);
  EXPECT_FALSE(batch);
  auto empty = seat_inspect_paths(app_, THREAD, {" ", "/"}, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->seats.empty());
  EXPECT_TRUE(empty->blocks.empty());
  auto no_lanes = seat_inspect_paths(make_app(), THREAD, {"src/app.ts"}, std::nullopt);
  ASSERT_FALSE(no_lanes);
  EXPECT_EQ(no_lanes.error(), house_tools::inspect::SEAT_NO_LANES_TEXT);
}

}  // namespace

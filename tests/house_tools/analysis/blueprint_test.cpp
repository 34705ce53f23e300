#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "house_tools/analysis/blueprint.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using analysis_test::write_zip;
using analysis_test::ZipEntry;
using house_tools::analysis::BlueprintCaps;
using house_tools::analysis::extract_blueprint_zip;
using house_tools::analysis::line_value_after_prefix;
using house_tools::analysis::list_deposit_files;
using house_tools::analysis::parse_analyze_response;
using house_tools::analysis::replace_deposit_with_blueprint;
using house_tools::analysis::strip_virelo_deposit_section;

TEST(AnalysisReply, LinkLinesAndSummary) {
  const struct {
    const char* reply;
    std::optional<std::string> zip;
    std::optional<std::string> view;
    const char* summary;
  } cases[] = {
      {"Layered app.\n---\nBlueprint zip: https://x/b.zip\nHuman HTML view: https://x/v", "https://x/b.zip",
       "https://x/v", "Layered app."},
      {"Prose only\r\nBlueprint zip: https://x/b.zip\r\n", "https://x/b.zip", std::nullopt, "Prose only"},
      {"A\nBlueprint zip:    \nB", std::nullopt, std::nullopt, "A\nBlueprint zip:    \nB"},
      {"A\nBlueprint zip:  https://x/b.zip", "https://x/b.zip", std::nullopt, "A\nBlueprint zip:  https://x/b.zip"},
      {"Blueprint zip: https://x/b.zip", "https://x/b.zip", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_analyze_response(c.reply);
    EXPECT_EQ(parsed.blueprint_zip_url, c.zip) << c.reply;
    EXPECT_EQ(parsed.human_html_view_url, c.view) << c.reply;
    EXPECT_EQ(parsed.summary, c.summary) << c.reply;
  }
  EXPECT_EQ(line_value_after_prefix("x: \nx:  v \nx: w", "x:"), "v");
}

TEST(AnalysisReply, DepositSectionIsCut) {
  EXPECT_EQ(strip_virelo_deposit_section("# O\nbody\n---\n## Virelo deposit\nfolder: x\n"), "# O\nbody");
  EXPECT_EQ(strip_virelo_deposit_section("# O\nbody\n\n## Virelo deposit\nx"), "# O\nbody");
  EXPECT_EQ(strip_virelo_deposit_section("# O\nno section\n"), "# O\nno section\n");
}

class BlueprintExtract : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(deposit_); }
  platform::Result<void> extract(const std::vector<ZipEntry>& entries, const BlueprintCaps& caps = {}) {
    std::ofstream(archive_, std::ios::binary) << write_zip(entries);
    return extract_blueprint_zip(archive_, deposit_, caps);
  }
  support::TempDir dir_{"blueprint"};
  fs::path archive_ = dir_.path() / "b.zip";
  fs::path deposit_ = dir_.path() / "ws" / "_quorvex_blueprints";
};

TEST_F(BlueprintExtract, FlattensFilesIntoTheDeposit) {
  ASSERT_TRUE(extract({{"OVERVIEW.md", "# Overview"},
                       {"files/a.md", "A"},
                       {"files/src/b.md", "B"},
                       {"docs/", "", AE_IFDIR},
                       {"more\\c.md", "C"}}));
  auto names = list_deposit_files(deposit_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"OVERVIEW.md", "a.md", "b.md", "c.md"}));
  EXPECT_EQ(*platform::fs::read_file(deposit_ / "b.md"), "B");
}

TEST_F(BlueprintExtract, HostileEntriesAreRefusedAndNothingLandsOutside) {
  const struct {
    ZipEntry entry;
    const char* error;
  } cases[] = {
      {{"../x.md", "x"}, "quorvex.analyze: refused unsafe zip path: ../x.md"},
      {{"a/../../x.md", "x"}, "quorvex.analyze: refused unsafe zip path: a/../../x.md"},
      {{"a..b.md", "x"}, "quorvex.analyze: refused unsafe zip path: a..b.md"},
      {{"/etc/x.md", "x"}, "quorvex.analyze: refused unsafe zip path: /etc/x.md"},
      {{"..\\x.md", "x"}, "quorvex.analyze: refused unsafe zip path: ../x.md"},
      {{"link.md", "/etc/passwd", AE_IFLNK}, "quorvex.analyze: refused unsafe zip path: link.md"},
  };
  for (const auto& c : cases) {
    auto result = extract({{"ok.md", "fine"}, c.entry});
    ASSERT_FALSE(result) << c.entry.name;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(dir_.path() / "x.md")) << c.entry.name;
    EXPECT_FALSE(fs::exists(dir_.path() / "ws" / "x.md")) << c.entry.name;
    EXPECT_FALSE(fs::is_symlink(deposit_ / "link.md")) << c.entry.name;
  }
}

TEST_F(BlueprintExtract, SizeCapsHold) {
  BlueprintCaps caps;
  caps.max_entry_bytes = 100;
  auto big = extract({{"big.md", std::string(101, 'x')}}, caps);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "quorvex.analyze: blueprint zip entry too large: big.md");

  BlueprintCaps total;
  total.max_total_bytes = 150;
  auto many = extract({{"a.md", std::string(100, 'a')}, {"b.md", std::string(100, 'b')}}, total);
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().starts_with("quorvex.analyze: blueprint zip larger than")) << many.error();

  BlueprintCaps entries;
  entries.max_entries = 2;
  EXPECT_FALSE(extract({{"a.md", "a"}, {"b.md", "b"}, {"c.md", "c"}}, entries));
}

// A deposit that was swapped for a link is replaced as the link it is: the
// folder it points at keeps its files.
TEST_F(BlueprintExtract, ADepositLinkIsReplacedNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.md") << "keep";
  fs::remove(deposit_);
  fs::create_directory_symlink(outside, deposit_);
  std::ofstream(archive_, std::ios::binary) << write_zip({{"OVERVIEW.md", "# New"}});
  ASSERT_TRUE(replace_deposit_with_blueprint(archive_, deposit_, {}, [](const fs::path&) -> platform::Result<void> {
    return {};
  }));
  EXPECT_FALSE(fs::is_symlink(deposit_));
  EXPECT_EQ(*list_deposit_files(deposit_), std::vector<std::string>{"OVERVIEW.md"});
  EXPECT_EQ(*list_deposit_files(outside), std::vector<std::string>{"keep.md"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "ws" / "_quorvex_blueprints.incoming")));
}

TEST_F(BlueprintExtract, NotAZipFails) {
  std::ofstream(archive_, std::ios::binary) << "not a zip";
  auto result = extract_blueprint_zip(archive_, deposit_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("quorvex.analyze: ")) << result.error();
}

}  // namespace

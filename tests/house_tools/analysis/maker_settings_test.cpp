#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "house_tools/analysis/maker_settings.hpp"
#include "support/temp_home.hpp"

namespace {

using house_tools::analysis::load_maker_settings;
using house_tools::analysis::MakerSettings;
using house_tools::analysis::update_maker_settings;
using platform::Json;

TEST(MakerSettingsFile, WhatIsReadAndWhatIsKept) {
  support::TempDir dir{"maker-settings"};
  const auto file = dir.path() / "maker-settings.json";
  // No file: uploads wait for the person, analytics are on.
  EXPECT_EQ(load_maker_settings(dir.path()), (MakerSettings{false, true}));
  const struct {
    const char* text;
    MakerSettings read;
  } cases[] = {
      {R"({"analysisUploadAllowed": true, "analyticsEnabled": false})", {true, false}},
      {R"({"analysisUploadAllowed": "yes"})", {false, true}},
      // A file that does not parse may have said "off": both stay off.
      {"{not json", {false, false}},
      {"[true, true]", {false, false}},
  };
  for (const auto& c : cases) {
    std::ofstream(file) << c.text;
    EXPECT_EQ(load_maker_settings(dir.path()), c.read) << c.text;
  }

  std::filesystem::remove(file);
  auto stored = update_maker_settings(dir.path(), Json{{"analyticsEnabled", false}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (MakerSettings{false, false}));
  stored = update_maker_settings(dir.path(), Json{{"analysisUploadAllowed", true}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(load_maker_settings(dir.path()), (MakerSettings{true, false}));
  EXPECT_FALSE(update_maker_settings(dir.path(), Json{{"analyticsEnabled", "on"}}));
  EXPECT_FALSE(update_maker_settings(dir.path(), Json::array()));
  EXPECT_EQ(load_maker_settings(dir.path()), (MakerSettings{true, false}));
}

}  // namespace

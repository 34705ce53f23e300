#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "house_tools/analysis/upload_zip.hpp"
#include "platform/fs/fs.hpp"
#include "support/temp_home.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using house_tools::analysis::build_workspace_zip;
using house_tools::analysis::is_secret_file_name;
using house_tools::analysis::should_include_relative;
using house_tools::analysis::UploadOptions;

void put_upload_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& archive) {
  std::vector<std::string> names;
  for (const auto& entry : analysis_test::read_zip(*platform::fs::read_file(archive))) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AnalysisUploadRule, FixedExclusions) {
  const struct {
    const char* path;
    bool included;
  } cases[] = {
      {"", true},
      {"/", true},
      {"src/main.cpp", true},
      {"/src/main.cpp", true},
      {"_quorvex_blueprints", false},
      {"_quorvex_blueprints/OVERVIEW.md", false},
      {"quorvex-blueprint.md", false},
      {".virelo-quorvex-upload.zip", false},
      {"deep/.virelo-quorvex-upload.zip", false},
      {"deep/.virelo-quorvex-blueprints.zip", false},
      {".git", false},
      {".git/config", false},
      {"node_modules/x.js", false},
      {"a/node_modules/x.js", false},
      {"docs/_quorvex_blueprints.md", true},
      {".github/workflows/ci.yml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_include_relative(c.path), c.included) << c.path;
}

TEST(AnalysisUploadRule, SecretsFiles) {
  for (const char* name : {".env", ".env.local", "prod.env", "id_rsa", "id_ed25519.pub", "server.pem", "tls.KEY",
                           "store.p12", ".netrc", ".npmrc", "credentials.json"}) {
    EXPECT_TRUE(is_secret_file_name(name)) << name;
  }
  for (const char* name : {"main.cpp", "environment.md", "keys.ts", "README.md", "envoy.yaml"}) {
    EXPECT_FALSE(is_secret_file_name(name)) << name;
  }
}

class UploadZip : public ::testing::Test {
 protected:
  support::TempDir root_{"analysis-root"};
  support::TempDir elsewhere_{"analysis-out"};
  fs::path archive_ = elsewhere_.path() / "upload.zip";
};

TEST_F(UploadZip, PacksWhatTheAgentMaySeeAndNoSecrets) {
  const fs::path& r = root_.path();
  put_upload_file(r / "src/main.cpp", "int main() {}\n");
  put_upload_file(r / "README.md", "# hi\n");
  put_upload_file(r / ".gitignore", "*.log\nbuild/\n");
  put_upload_file(r / "run.log", "noise");
  put_upload_file(r / "build/out.o", "obj");
  put_upload_file(r / ".env", "API_KEY=secret");
  put_upload_file(r / "config/.env.production", "TOKEN=secret");
  put_upload_file(r / "certs/server.pem", "-----BEGIN PRIVATE KEY-----");
  put_upload_file(r / "ssh/id_ed25519", "key");
  put_upload_file(r / "private/plan.md", "hidden by the person");
  put_upload_file(r / ".git/config", "[core]");
  put_upload_file(r / "node_modules/x/index.js", "x");
  put_upload_file(r / "_quorvex_blueprints/OVERVIEW.md", "old");
  put_upload_file(r / "sub/.virelo-quorvex-upload.zip", "old");
  put_upload_file(r / "big.bin", std::string(2048, 'b'));
  put_upload_file(elsewhere_.path() / "outside.txt", "outside");
  fs::create_symlink(elsewhere_.path() / "outside.txt", r / "link.txt");
  fs::create_directory_symlink(elsewhere_.path(), r / "linked-dir");

  UploadOptions options;
  options.policy.hidden_paths = {"/private"};
  options.caps.max_file_bytes = 1024;
  auto count = build_workspace_zip(r, archive_, options);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(names_in(archive_), (std::vector<std::string>{".gitignore", "README.md", "src/main.cpp"}));
  for (const auto& entry : analysis_test::read_zip(*platform::fs::read_file(archive_))) {
    EXPECT_EQ(entry.perm, 0644) << entry.name;
    EXPECT_EQ(entry.year, 1980) << entry.name;
    if (entry.name == "src/main.cpp") EXPECT_EQ(entry.content, "int main() {}\n");
  }
}

TEST_F(UploadZip, NothingLeftFailsAndLeavesNoArchive) {
  put_upload_file(root_.path() / ".git/config", "[core]");
  put_upload_file(root_.path() / "_quorvex_blueprints/a.md", "old");
  put_upload_file(root_.path() / ".env", "K=v");
  auto count = build_workspace_zip(root_.path(), archive_, {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "quorvex.analyze: no files to analyze after excludes.");
  EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(UploadZip, CapsAndUnreadablePolicyRefuseTheUpload) {
  put_upload_file(root_.path() / "a.txt", std::string(600, 'a'));
  put_upload_file(root_.path() / "b.txt", std::string(600, 'b'));
  UploadOptions total;
  total.caps.max_total_bytes = 1000;
  auto over_total = build_workspace_zip(root_.path(), archive_, total);
  ASSERT_FALSE(over_total);
  EXPECT_TRUE(over_total.error().starts_with("quorvex.analyze: workspace too large to upload")) << over_total.error();
  EXPECT_FALSE(fs::exists(archive_));

  UploadOptions files;
  files.caps.max_files = 1;
  EXPECT_FALSE(build_workspace_zip(root_.path(), archive_, files));

  UploadOptions unreadable;
  unreadable.policy.unreadable = true;
  auto refused = build_workspace_zip(root_.path(), archive_, unreadable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("quorvex.analyze: ")) << refused.error();
}

}  // namespace

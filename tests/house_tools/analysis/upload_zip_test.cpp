#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "house_tools/analysis/upload_zip.hpp"
#include "platform/fs/fs.hpp"
#include "support/folder_chain.hpp"
#include "support/folder_swap.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged_child.hpp"
#include "workspace_files/paths/texts.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using house_tools::analysis::build_workspace_zip;
using house_tools::analysis::hard_links_note;
using house_tools::analysis::is_credential_content;
using house_tools::analysis::is_credential_path;
using house_tools::analysis::left_out_note;
using house_tools::analysis::LeftOutFiles;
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
      {"_quorvex_blueprints.incoming", false},
      {"_quorvex_blueprints.incoming/OVERVIEW.md", false},
      {"_quorvex_blueprints.outgoing/a.md", false},
      {"_quorvex_blueprints.md", true},
      {".github/workflows/ci.yml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_include_relative(c.path), c.included) << c.path;
}

TEST(AnalysisUploadRule, CredentialFiles) {
  const struct {
    const char* path;
    bool left_out;
  } cases[] = {
      // Files that tools write their credentials to.
      {".env", true},
      {".env.local", true},
      {"config/.env.production", true},
      {".envrc", true},
      {"prod.env", true},
      {".netrc", true},
      {".npmrc", true},
      {"web/.npmrc", true},
      {".yarnrc.yml", true},
      {".pypirc", true},
      {".git-credentials", true},
      {".vault-token", true},
      {".docker/config.json", true},
      {"home/.docker/config.json", true},
      {"sub/.git/config", true},
      {"vendor/lib/.git/config", true},
      {".kube/config", true},
      {".config/gh/hosts.yml", true},
      {".terraformrc", true},
      {".s3cfg", true},
      {"deploy/kubeconfig.yaml", true},
      {"infra/terraform.tfstate", true},
      {"infra/terraform.tfstate.backup", true},
      {"infra/prod.tfstate", true},
      {".ssh/config", true},
      {".ssh/known_hosts", true},
      {"home/.ssh/authorized_keys", true},
      {".aws/credentials", true},
      {".aws/config", true},
      {".gnupg/pubring.kbx", true},
      {"gcloud/application_default_credentials.json", true},
      {".config/gcloud/access_tokens.db", true},
      {".config/gcloud/legacy_credentials/me@example.com/adc.json", true},
      {"credentials.json", true},
      {"id_rsa", true},
      {"ssh/id_ed25519", true},
      {"certs/server.pem", true},
      {"tls.KEY", true},
      {"store.p12", true},
      {"db_password.txt", true},
      {"passwords.json", true},
      {"passwords.txt", true},
      {".my.cnf", true},
      {".boto", true},
      {".passwd-s3fs", true},
      {"htpasswd", true},
      {"terraform.tfvars", true},
      {"prod.auto.tfvars", true},
      {"auth.json", true},
      {"composer/auth.json", true},
      {"service_account.json", true},
      {"my-app-firebase-adminsdk-ab12c-0123456789.json", true},
      {".config/hub", true},
      {"client.ovpn", true},
      {"wallet.dat", true},
      {".m2/settings.xml", true},
      {"gradle.properties", true},
      {"k3s.yaml", true},
      {".bash_history", true},
      {".zsh_history", true},
      // Data files whose name says what they hold.
      {"api_key.txt", true},
      {"apiKey.json", true},
      {"APIKey", true},
      {"github-token", true},
      {"client_secret.json", true},
      {"config/secrets.yaml", true},
      {"SECRET_KEY", true},
      // Source and documents named after what they handle, and words that
      // only contain one of those words.
      {"src/main.cpp", false},
      {"environment.md", false},
      {"keys.ts", false},
      {"README.md", false},
      {"envoy.yaml", false},
      {"src/keyboard.ts", false},
      {"keyboard.json", false},
      {"tokenizer.py", false},
      {"models/tokenizer.json", false},
      {"models/special_tokens_map.json", false},
      {"design/tokens.json", false},
      {"monkey.c", false},
      {"go/token/token.go", false},
      {"src/SecretStore.ts", false},
      {"auth/api_key.py", false},
      {"docs/secrets.md", false},
      {"config.json", false},
      {"deploy/config", false},
      {"hosts.yml", false},
      {"docker/config.json", false},
      {"sub/.git/HEAD", false},
      {"git/config", false},
      {"ssh/known_hosts", false},
      {"terraform.tf", false},
      {"package.json", false},
      {"key-bindings.json", false},
      {"translation_keys.yaml", false},
      {"primary_key_index.json", false},
      {".env.example", false},
      {"id_rsa.pub", false},
      {"id_ed25519.pub", false},
      {"password_policy.json", false},
      {"settings.xml", false},
      {"config/hub", false},
      {"terraform.tfvars.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_path(c.path), c.left_out) << c.path;
}

constexpr std::string_view SERVICE_ACCOUNT_KEY = R"({
  "type": "service_account",
  "project_id": "demo-project",
  "private_key_id": "4f2e",
  "private_key": "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n",
  "client_email": "ci@demo-project.iam.gserviceaccount.com"
})";
constexpr std::string_view DOCKER_LOGINS = R"({"auths": {"registry.example.com": {"auth": "dXNlcjpwYXNz"}}})";

TEST(AnalysisUploadRule, CredentialsToldByContent) {
  const std::string padded_key = std::string(SERVICE_ACCOUNT_KEY).insert(1, std::string(300 * 1024, ' '));
  // Nested as deep as fits under the bound, the telling words inside.
  const std::string nested = std::string(120 * 1024, '[') + R"("service_account","private_key")" +
                             std::string(120 * 1024, ']');
  const struct {
    const char* path;
    std::string_view bytes;
    bool left_out;
  } cases[] = {
      {"gcp-sa-4f2e.json", SERVICE_ACCOUNT_KEY, true},
      {"deploy/CI-Key.JSON", SERVICE_ACCOUNT_KEY, true},
      {"docker/config.json", DOCKER_LOGINS, true},
      {".config/docker/config.json", DOCKER_LOGINS, true},
      // The same words in a file that is not one of them.
      {"gcp-sa-4f2e.txt", SERVICE_ACCOUNT_KEY, false},
      {"docs/iam.json", R"({"type": "service_account", "note": "rotate each private_key yearly"})", false},
      {"docs/iam.json", R"({"kinds": ["service_account", "user"], "fields": ["private_key"]})", false},
      {"schema.json", R"({"type": "service_account", "private_key": {"type": "string"}})", false},
      {"docker/config.json", R"({"credsStore": "desktop", "auths": {}})", false},
      {"docker/config.json", R"({"image": "app", "ports": [8080]})", false},
      {"app/settings.json", DOCKER_LOGINS, false},
      {"broken.json", R"({"type": "service_account", "private_key": )", false},
      {"nested.json", nested, false},
      // Past what is read as such a file.
      {"padded.json", padded_key, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_content(c.path, c.bytes), c.left_out) << c.path;
}

TEST(AnalysisUploadRule, LeftOutNoteIsCapped) {
  LeftOutFiles none;
  EXPECT_EQ(left_out_note(none), "");
  LeftOutFiles two;
  two.add(".env");
  two.add(".ssh/config");
  EXPECT_EQ(left_out_note(two), "Left out of the upload as credentials: .env and .ssh/config.");
  LeftOutFiles many;
  for (int i = 0; i < 13; ++i) many.add("k" + std::to_string(i) + ".pem");
  EXPECT_EQ(many.shown.size(), LeftOutFiles::MAX_SHOWN);
  EXPECT_EQ(left_out_note(many),
            "Left out of the upload as credentials: k0.pem, k1.pem, k2.pem, k3.pem, k4.pem, k5.pem, k6.pem, k7.pem, "
            "k8.pem, k9.pem and 3 more.");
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
  auto packed = build_workspace_zip(r, archive_, options);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->files, 3u);
  EXPECT_EQ(names_in(archive_), (std::vector<std::string>{".gitignore", "README.md", "src/main.cpp"}));
  for (const auto& entry : analysis_test::read_zip(*platform::fs::read_file(archive_))) {
    EXPECT_EQ(entry.perm, 0644) << entry.name;
    EXPECT_EQ(entry.year, 1980) << entry.name;
    if (entry.name == "src/main.cpp") EXPECT_EQ(entry.content, "int main() {}\n");
  }
}

TEST_F(UploadZip, CredentialFilesStayAndAreNamed) {
  const fs::path& r = root_.path();
  put_upload_file(r / "src/main.cpp", "int main() {}\n");
  put_upload_file(r / ".gitignore", "ignored.key\n");
  const std::vector<std::string> credentials = {
      ".docker/config.json", ".kube/config", ".ssh/config", ".vault-token", ".yarnrc.yml",
      "gcloud/application_default_credentials.json", "infra/terraform.tfstate"};
  for (const auto& path : credentials) put_upload_file(r / path, "CREDENTIAL-MARKER");
  // Credentials told by what they hold, beside files of the same names that
  // are not.
  put_upload_file(r / "docker/config.json", DOCKER_LOGINS);
  // A nested repository's config, whose remote may carry a token: every
  // ".git" folder is kept back already, so it is not named either.
  put_upload_file(r / "sub/.git/config", "[remote \"origin\"]\n\turl = https://ci:ghp_token@example.com/r.git\n");
  put_upload_file(r / "gcp-sa-4f2e.json", SERVICE_ACCOUNT_KEY);
  put_upload_file(r / "app/config.json", R"({"port": 8080})");
  put_upload_file(r / "docs/iam.json", R"({"type": "service_account", "note": "no key here"})");
  // The person's own ignore and hide rules already keep these back; they
  // are not named again.
  put_upload_file(r / "ignored.key", "CREDENTIAL-MARKER");
  put_upload_file(r / "private/token.txt", "CREDENTIAL-MARKER");

  UploadOptions options;
  options.policy.hidden_paths = {"/private"};
  auto packed = build_workspace_zip(r, archive_, options);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(names_in(archive_),
            (std::vector<std::string>{".gitignore", "app/config.json", "docs/iam.json", "src/main.cpp"}));
  std::vector<std::string> named = packed->left_out.shown;
  std::sort(named.begin(), named.end());
  std::vector<std::string> expected = credentials;
  expected.insert(expected.end(), {"docker/config.json", "gcp-sa-4f2e.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);
  EXPECT_EQ(packed->left_out.total, expected.size());
}

// The upload reads the folders the file tree reads: a file at the bottom of
// a chain as deep as a path may go is packed, one two levels deeper is not.
TEST_F(UploadZip, NothingBelowAFolderPastTheDepthLimitIsPacked) {
  constexpr std::size_t LIMIT = workspace_files::paths::MAX_FOLDER_DEPTH;
  for (const std::size_t chain : {LIMIT, LIMIT + 2}) {
    SCOPED_TRACE(chain);
    const fs::path r = root_.path() / std::to_string(chain);
    std::string folder;
    for (std::size_t at = 0; at < chain; ++at) folder += "d/";
    put_upload_file(r / (folder + "leaf.rs"), "fn deep() {}\n");
    put_upload_file(r / "top.rs", "fn top() {}\n");
    auto packed = build_workspace_zip(r, archive_, UploadOptions{});
    ASSERT_TRUE(packed) << packed.error();
    const std::vector<std::string> expected =
        chain <= LIMIT ? std::vector<std::string>{folder + "leaf.rs", "top.rs"} : std::vector<std::string>{"top.rs"};
    EXPECT_EQ(names_in(archive_), expected);
  }
}

// Chains as a runaway script or a generator can make: thousands of folders
// deep, or long names whose path is longer than the system takes in one
// open. The upload packs what lies within the depth limit, follows no link
// at the bottom, and holds a few descriptors, not one per level.
TEST_F(UploadZip, AVeryDeepOrLongChainIsPackedToTheDepthLimitWithFewDescriptors) {
  const std::string long_name(200, 'n');
  const struct {
    const char* label;
    std::string name;
    std::size_t depth;
    bool leaf_packed;
  } cases[] = {
      {"5000 levels", "d", 5000, false},
      // 30 x 201 bytes: past PATH_MAX below the root, well within the limit.
      {"long names", long_name, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path r = root_.path() / c.label;
    fs::create_directories(r);
    support::make_folder_chain(r, c.name.c_str(), c.depth);
    const support::FolderChainGone chain_gone{r, c.name.c_str()};
    put_upload_file(r / "top.rs", "fn top() {}\n");
    std::string bottom;
    for (std::size_t at = 0; at < c.depth; ++at) bottom += c.name + "/";
    // Links to outside in a folder past those the walk keeps open: in one
    // 17 long names down (still a path the system takes in one go).
    std::string linked;
    for (std::size_t at = 0; at < 17 && c.leaf_packed; ++at) linked += c.name + "/";
    put_upload_file(elsewhere_.path() / "outside/secret.rs", "OUTSIDE-MARKER");
    struct LinksGone {
      std::vector<fs::path> links;
      ~LinksGone() {
        for (const auto& link : links) fs::remove(link);
      }
    } links_gone;
    if (c.leaf_packed) {
      links_gone.links = {r / (linked + "out"), r / (linked + "secret.rs")};
      fs::create_directory_symlink(elsewhere_.path() / "outside", links_gone.links[0]);
      fs::create_symlink(elsewhere_.path() / "outside/secret.rs", links_gone.links[1]);
    }

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(support::open_descriptor_count() + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto packed = build_workspace_zip(r, archive_, UploadOptions{});
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(packed) << packed.error();
    const std::vector<std::string> expected =
        c.leaf_packed ? std::vector<std::string>{bottom + "leaf.rs", "top.rs"} : std::vector<std::string>{"top.rs"};
    EXPECT_EQ(names_in(archive_), expected);
    if (c.leaf_packed) {
      for (const auto& entry : analysis_test::read_zip(*platform::fs::read_file(archive_))) {
        EXPECT_NE(entry.content, "OUTSIDE-MARKER") << entry.name;
      }
    }
  }
}

// A file outside linked into the workspace under a second name looks like a
// file of the workspace; one whose names are all inside is the workspace's.
TEST_F(UploadZip, AHardLinkToAFileOutsideStaysAndIsNamed) {
  const fs::path& r = root_.path();
  put_upload_file(r / "src/main.cpp", "int main() {}\n");
  put_upload_file(r / "notes/a.md", "both names inside");
  fs::create_hard_link(r / "notes/a.md", r / "notes/b.md");
  put_upload_file(elsewhere_.path() / "private.txt", "OUTSIDE-MARKER");
  fs::create_directories(r / "docs");
  fs::create_hard_link(elsewhere_.path() / "private.txt", r / "docs/linked.txt");
  // A credential under one name is not sent under another.
  put_upload_file(r / ".env", "API_KEY=secret");
  fs::create_hard_link(r / ".env", r / "docs/settings.txt");

  auto packed = build_workspace_zip(r, archive_, {});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(names_in(archive_), (std::vector<std::string>{"notes/a.md", "notes/b.md", "src/main.cpp"}));
  EXPECT_EQ(hard_links_note(packed->hard_links),
            "Left out of the upload as hard links to a file outside the workspace or one it keeps back: "
            "docs/linked.txt and docs/settings.txt.");
}

// A folder of the workspace is swapped for a link to a folder outside, and
// back, over and over while archives are built: none holds the outside file.
TEST_F(UploadZip, AFolderSwappedForALinkNeverPacksAnOutsideFile) {
  const fs::path& r = root_.path();
  put_upload_file(r / "src/main.cpp", "int main() {}\n");
  put_upload_file(r / "swapped/inside.txt", "inside");
  const fs::path outside = elsewhere_.path() / "outside";
  put_upload_file(outside / "inside.txt", "OUTSIDE-MARKER");
  put_upload_file(outside / "secret.txt", "OUTSIDE-MARKER");
  constexpr int ARCHIVES = 2000;
  constexpr auto TIME_LIMIT = std::chrono::seconds(6);
  int built = 0;
  int leaked = 0;
  {
    support::FolderSwapper swapper(r / "swapped", outside);
    const auto until = std::chrono::steady_clock::now() + TIME_LIMIT;
    for (; built < ARCHIVES && std::chrono::steady_clock::now() < until; ++built) {
      auto packed = build_workspace_zip(r, archive_, {});
      ASSERT_TRUE(packed) << packed.error();
      for (const auto& entry : analysis_test::read_zip(*platform::fs::read_file(archive_))) {
        if (entry.content == "OUTSIDE-MARKER") ++leaked;
      }
    }
    swapper.stop();
    EXPECT_GT(swapper.swaps(), 0);
  }
  EXPECT_GT(built, 0);
  EXPECT_EQ(leaked, 0) << "in " << built << " archives";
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

namespace unreadable_upload {

using house_tools::analysis::unnamed_note;
using house_tools::analysis::unreadable_note;

// Another user's folder and files beside the person's own, and a name that
// is not UTF-8: the rest goes, and each left behind is named with why.
TEST_F(UploadZip, WhatCannotBeReadOrNamedStaysBehindNamedAndTheRestGoes) {
  const fs::path& r = root_.path();
  put_upload_file(r / "src/main.c", "int main() {}\n");
  put_upload_file(r / "pgdata/base/1/data", "rows");
  put_upload_file(r / "dump.sql", "insert into t values (1);\n");
  put_upload_file(r / ".gitignore", "*.log\n");
  put_upload_file(r / "server.log", "noise");
  put_upload_file(r / "bad\xff\xfe.c", "int bad;\n");
  put_upload_file(r / "odd\xff/inside.c", "int odd;\n");
  put_upload_file(r / ".env", "API_KEY=secret");
  put_upload_file(r / "nl\ndir/x.c", "int nl;\n");
  support::lock_away(r / "nl\ndir");
  support::lock_away(r / "pgdata");
  support::lock_away(r / "dump.sql");
  support::lock_away(r / ".gitignore");
  auto text = support::in_unprivileged_child(r / "pgdata", [&] {
    auto packed = build_workspace_zip(r, archive_, UploadOptions{});
    if (!packed) return "error: " + packed.error();
    std::string out;
    for (const auto& name : packed->unreadable.shown) out += "unreadable: " + name + "\n";
    for (const auto& name : packed->unnamed.shown) out += "unnamed: " + name + "\n";
    for (const auto& name : packed->left_out.shown) out += "credential: " + name + "\n";
    out += unreadable_note(packed->unreadable) + "\n" + unnamed_note(packed->unnamed) + "\n";
    return out;
  });
  support::give_back(r / "pgdata");
  support::give_back(r / "nl\ndir");
  support::give_back(r / "dump.sql", 0644);
  support::give_back(r / ".gitignore", 0644);
  if (!text) GTEST_SKIP() << "no child here could be kept from reading another user's folder";
  EXPECT_EQ(*text,
            "unreadable: .gitignore (Permission denied)\n"
            "unreadable: dump.sql (Permission denied)\n"
            "unreadable: nl\\ndir/ (Permission denied)\n"
            "unreadable: pgdata/ (Permission denied)\n"
            "unnamed: bad\\xff\\xfe.c\n"
            "unnamed: odd\\xff/\n"
            "credential: .env\n"
            "Left out of the upload as unreadable: .gitignore (Permission denied), dump.sql (Permission denied), "
            "nl\\ndir/ (Permission denied) and pgdata/ (Permission denied).\n"
            "Left out of the upload as names that are not UTF-8: bad\\xff\\xfe.c and odd\\xff/.\n");
  // The rules of the ignore file it could not read are not applied.
  EXPECT_EQ(names_in(archive_), (std::vector<std::string>{"server.log", "src/main.c"}));
}

}  // namespace unreadable_upload

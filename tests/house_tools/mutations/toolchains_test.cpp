/*
 * Checks the toolchain notes that follow an edit: which language the changed paths call for, which
 * version the project declares, which version the program on the search path reports, and which
 * command would verify the work. Most tests put declaration files in the project root and small
 * fake programs in a separate bin folder, then compare the whole formatted note. One test makes
 * sure that asking for a version does not run a program chosen by the project. The last one covers
 * the version parser and the package manager choice directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "house_tools/mutations/outcomes.hpp"
#include "house_tools/mutations/toolchains.hpp"
#include "house_tools/mutations/mutations_fixture.hpp"

namespace {

using house_tools::mutations::architecture_toolchains_from_result;
using house_tools::mutations::format_architecture_toolchain_notes;
using house_tools::mutations::node_package_manager;
using house_tools::mutations::parse_major_minor;
using mutations_test::fake_program;
using mutations_test::MutationTest;
using platform::Json;
namespace stdfs = std::filesystem;

// The bin folder is the one absolute entry on the probe path, so the programs a test puts there
// decide what is found. It is declared last but is built before the constructor body runs, which
// is why the body may use it.
class MutationToolchains : public MutationTest {
 protected:
  // Empty and relative entries are passed over.
  MutationToolchains() { services.probe_search_path = "::relative/bin:" + bin.text() + ":"; }

  // Takes the full way a real result takes: completed edit records go into mutation_ok, the
  // toolchains are read back from its courier, and these are formatted. The tests name sources
  // such as src/a.ts without writing them, since the path alone selects the language.
  std::string notes_after(const std::vector<std::string>& paths) {
    std::vector<Json> completed;
    for (const auto& path : paths) completed.push_back(Json{{"path", path}, {"kind", "edit"}});
    auto out = house_tools::mutations::mutation_ok(
        scope(), house_tools::dispatch::fixture::call("files_make_edits", "{}", "c1"), completed, {});
    return format_architecture_toolchain_notes(architecture_toolchains_from_result(out.courier));
  }

  support::TempDir bin{"vv-mut-tools"};
};

// With ">=18", 20.11.1 is inside, 16.20.0 is marked outside, and 18.0.0 is inside because the
// bound itself counts. A "v" in front of the printed version is dropped. "^18" is shown but not
// compared, so 16.0.0 gets no mark. In that last case the "typecheck" script is blank, so
// "type-check" supplies the verify command.
TEST_F(MutationToolchains, DeclaredRangesAgainstTheVersionsFound) {
  struct Case {
    const char* name;
    std::string package_json;
    std::string node_version;
    std::string expected;
  };
  const std::string at = "  " + (bin.path() / "node").string() + "  default";
  const Case cases[] = {
      {"in range", R"({"engines":{"node":">=18"}})", "v20.11.1",
       "━━━ HOST TOOLCHAIN ━━━\nnode: declared >=18 (package.json)\nnode → "
       "20.11.1" +
           at + "\nverify: npx -p typescript tsc --noEmit"},
      {"below the bound", R"({"engines":{"node":">=18"}})", "v16.20.0",
       "━━━ HOST TOOLCHAIN ━━━\nnode: declared >=18 (package.json)\nnode → "
       "16.20.0" +
           at + ", outside declared\nverify: npx -p typescript tsc --noEmit"},
      {"exactly the bound", R"({"engines":{"node":">=18"}})", "18.0.0",
       "━━━ HOST TOOLCHAIN ━━━\nnode: declared >=18 (package.json)\nnode → "
       "18.0.0" +
           at + "\nverify: npx -p typescript tsc --noEmit"},
      {"caret ranges are never outside", R"({"engines":{"node":"^18"},"scripts":{"typecheck":" ","type-check":"tsc"}})",
       "v16.0.0",
       "━━━ HOST TOOLCHAIN ━━━\nnode: declared ^18 (package.json)\nnode → "
       "16.0.0" +
           at + "\nverify: npm run type-check"},
  };
  // Both files are written anew for each case, so no declaration or version is left from the one
  // before.
  for (const auto& c : cases) {
    root.file("package.json", c.package_json);
    fake_program(bin.path(), "node", c.node_version);
    EXPECT_EQ(notes_after({"src/a.ts"}), c.expected) << c.name;
  }
}

// The notes list python before rust although lib.rs comes first in the paths, and README.md adds
// nothing.
TEST_F(MutationToolchains, PythonAndRustDeclarationsAndStderrVersions) {
  fake_program(bin.path(), "python3", "Python 3.11.4", true);
  fake_program(bin.path(), "rustc", "rustc 1.75.0 (82e1608df 2023-12-21)");
  // The classifiers are out of order on purpose of the range: the note shows the lowest and
  // highest, 3.8–3.12, compared as numbers, since as text "3.12" would sort before "3.8". The "3
  // :: Only" entry adds no version.
  root.file("setup.cfg",
            "[metadata]\nclassifiers =\n    Programming Language :: Python :: "
            "3.8\n    Programming Language :: Python "
            ":: 3.12\n    Programming Language :: Python :: 3.10\n    "
            "Programming Language :: Python :: 3 :: Only\n");
  // The verify line comes from the plain [testenv] section and not from [testenv:py38]. Its
  // changedir is joined to the script, which gives /tests/runtests.py.
  root.file("tox.ini",
            "[testenv:py38]\ncommands = other\n[testenv]\nchangedir "
            "= tests\ncommands = python runtests.py\n");
  root.file("rust-toolchain.toml", "[toolchain]\nchannel = \"1.75.0\"\n");
  const std::string python = "  " + (bin.path() / "python3").string() + "  default";
  const std::string rust = "  " + (bin.path() / "rustc").string() + "  default";
  EXPECT_EQ(notes_after({"lib.rs", "main.py", "README.md"}),
            "━━━ HOST TOOLCHAIN ━━━\npython: declared 3.8–3.12 "
            "(setup.cfg)\npython3 → 3.11.4" +
                python +
                ", outside declared\nverify: /tests/runtests.py\nrust: "
                "declared 1.75.0 (rust-toolchain.toml)\nrustc → "
                "1.75.0" +
                rust);

  // With the first two declaration files gone, python's range comes from pyproject.toml.
  // Cargo.toml names no version here, so rust is listed without a declared part.
  stdfs::remove(root.path() / "setup.cfg");
  stdfs::remove(root.path() / "rust-toolchain.toml");
  root.file("Cargo.toml", "[package]\n");
  root.file("pyproject.toml", "[project]\nrequires-python = \">=3.9\"\n");
  EXPECT_EQ(notes_after({"a.py", "b.rs"}),
            "━━━ HOST TOOLCHAIN ━━━\npython: declared >=3.9 "
            "(pyproject.toml)\npython3 → "
            "3.11.4" +
                python + "\nverify: /tests/runtests.py\nrust\nrustc → 1.75.0" + rust);
  // A key given twice is not valid TOML, and neither value reaches the note: python is listed with
  // its found version only.
  root.file("pyproject.toml", "requires-python = \"~=3.10\"\nrequires-python = \">=3.9\"\n");
  EXPECT_EQ(notes_after({"a.py"}),
            "━━━ HOST TOOLCHAIN ━━━\npython\npython3 → 3.11.4" + python + "\nverify: /tests/runtests.py");
}

// Standing in the project while the version is asked, like the rustup proxy
// the probe would hand over to the program a rust-toolchain.toml there names.
TEST_F(MutationToolchains, AVersionProbeNeverRunsAProgramTheProjectNames) {
  // This file comes into being only if the project's own rustc is run, so its absence is the
  // proof.
  const stdfs::path marker = bin.path() / "project-rustc-ran";
  // Acts as a proxy: when the current folder has a rust-toolchain.toml, it hands over to bin/rustc
  // under the path named there, and otherwise it prints 1.80.0.
  std::ofstream(bin.path() / "rustc")
      << "#!/bin/sh\n"
         "if [ -f rust-toolchain.toml ]; then\n"
         "  exec \"$(sed -n 's/^path = \"\\(.*\\)\"$/\\1/p' rust-toolchain.toml)/bin/rustc\" \"$@\"\n"
         "fi\n"
         "echo 'rustc 1.80.0 (051478957 2024-07-21)'\n";
  // A stream creates the file without the execute bit, so the probe could not start it without
  // this step.
  stdfs::permissions(bin.path() / "rustc", stdfs::perms::owner_all);
  root.file("rust-toolchain.toml", "[toolchain]\npath = \"" + (root.path() / "tc").string() + "\"\n");
  root.file("tc/bin/rustc", "#!/bin/sh\ntouch '" + marker.string() + "'\necho 'rustc 0.0.1'\n");
  stdfs::permissions(root.path() / "tc/bin/rustc", stdfs::perms::owner_all);

  const stdfs::path before = stdfs::current_path();
  // A probe that inherited this folder would meet the project's rust-toolchain.toml. The current
  // folder belongs to the whole process, so it is put back before the checks.
  stdfs::current_path(root.path());
  const std::string notes = notes_after({"src/lib.rs"});
  stdfs::current_path(before);

  EXPECT_FALSE(stdfs::exists(marker));
  // The version shows that the probe did run and got the answer from bin, not the 0.0.1 of the
  // project's program.
  EXPECT_NE(notes.find("rustc → 1.80.0"), std::string::npos) << notes;
}

// package.json declares node throughout, yet a declaration alone yields no note: the path must
// call for a language, and a program must be found and print a version.
TEST_F(MutationToolchains, NothingIsAttachedWithoutALanguageOrAProgram) {
  root.file("package.json", R"({"engines":{"node":">=18"}})");
  EXPECT_EQ(notes_after({"notes.md"}), "");
  EXPECT_EQ(notes_after({"view.jsx"}), "");
  EXPECT_EQ(notes_after({"app.js"}), "");  // no node on the search path
  fake_program(bin.path(), "node", "");
  EXPECT_EQ(notes_after({"app.js"}), "");  // a probe that prints nothing
}

// A missing minor counts as 0 and a patch number is ignored, but other text behind the number is
// refused, as in "3.8,<4". A leading "v" is refused here too, though the fake node above prints
// one.
TEST(MutationToolchainReaders, VersionsAndPackageManagers) {
  EXPECT_EQ(parse_major_minor("20"), (std::optional<house_tools::mutations::MajorMinor>{{20, 0}}));
  EXPECT_EQ(parse_major_minor("18.17.0"), (std::optional<house_tools::mutations::MajorMinor>{{18, 17}}));
  EXPECT_FALSE(parse_major_minor("3.8,<4"));
  EXPECT_FALSE(parse_major_minor("v20"));
  support::TempDir folder("vv-mut-pm");
  // No lock file means npm. The lock files are empty, so their presence alone counts, and with
  // both there pnpm goes before yarn.
  EXPECT_EQ(node_package_manager(folder.path()), "npm");
  std::ofstream(folder.path() / "yarn.lock") << "";
  std::ofstream(folder.path() / "pnpm-lock.yaml") << "";
  EXPECT_EQ(node_package_manager(folder.path()), "pnpm");
}

}  // namespace

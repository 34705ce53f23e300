// Compiler markers from real compilers and from fixed texts of the others.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/command.hpp"
#include "platform/process/run.hpp"
#include "support/temp_home.hpp"
#include "terminal/markers/markers.hpp"

namespace {

using terminal::markers::detect_compiler_markers;
using terminal::markers::RunAppBuildError;

// Fills the kind, path and line in the order the aggregate declares them. The kind is fixed, so
// tests that use this helper expect parse_error only.
RunAppBuildError marker(std::string path, std::uint32_t line) { return {"parse_error", std::move(path), line}; }

TEST(CompilerMarkers, FormatsOfBundlersAndTypeCheckers) {
  const std::pair<std::string, std::vector<RunAppBuildError>> cases[] = {
      {"error[E0425]: cannot find value\n --> src/main.rs:10:5\n", {marker("src/main.rs", 10)}},
      {"src/App.tsx(12,5): error TS2304: Cannot find name 'x'.", {marker("src/App.tsx", 12)}},
      {"  \u256D\u2500[ src/index.ts:3:7 ]\n  \u256D\u2500[ src/index.ts:3:7 ]\n", {marker("src/index.ts", 3)}},
      {"file.js:0:1 nothing", {}},
      {"a.ts:99999999999:1", {}},
      {"a.ts:1:1 and a.ts:2:1", {marker("a.ts", 1), marker("a.ts", 2)}},
      {"./a.ts:4:1\na.ts:4:1", {marker("./a.ts", 4), marker("a.ts", 4)}},
      {"Local: http://localhost:5173/", {}},
      {"example.test:8080:1", {marker("example.test", 8080)}},
      {"", {}},
      // Framed markers come first, whatever their place in the text.
      {"b.ts(2,1)\n--> c.rs:3:1\n\u256D\u2500[ d.ts:4:1 ]",
       {marker("d.ts", 4), marker("c.rs", 3), marker("b.ts", 2)}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(detect_compiler_markers(text), expected) << text;
}

TEST(CompilerMarkers, JsonKeepsKindPathLineInOrder) {
  EXPECT_EQ(terminal::markers::to_json(marker("a.ts", 3)).dump(), R"({"kind":"parse_error","path":"a.ts","line":3})");
}

TEST(CompilerMarkers, ScanOfLongOutputStaysFast) {
  std::string text;
  // Paths repeat every 50 lines but line numbers do not, so all 20000 pairs are distinct and none
  // may be merged.
  for (int i = 0; i < 20000; ++i) text += "warning: src/file" + std::to_string(i % 50) + ".ts:" + std::to_string(i + 1) + ":2 x\n";
  // A long run that almost forms a marker but has no line number. A scan that started afresh at
  // each character would take quadratic time here.
  text += std::string(200000, 'a') + ".b:";
  const auto start = std::chrono::steady_clock::now();
  const auto found = detect_compiler_markers(text);
  EXPECT_EQ(found.size(), 20000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

std::string compiler_output(const std::filesystem::path& dir, const std::string& file, const std::string& source,
                            std::vector<std::string> argv) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler reads it.
  std::ofstream(dir / file) << source;
  // The argument list must not be empty, since its first element names the program.
  platform::process::Command command(argv.front());
  argv.erase(argv.begin());
  // Running inside the directory lets the bare file name resolve and keeps the reported path
  // relative.
  command.args(argv).current_dir(dir);
  auto output = platform::process::run(command);
  // A failed start is returned as text, so the caller's expectation fails and prints the cause.
  if (!output) return "could not run: " + output.error();
  return output->out + output->err;
}

TEST(CompilerMarkersIntegration, RealGccAndPythonOutput) {
  support::TempDir dir("vv-markers");
  const std::string gcc = compiler_output(dir.path(), "bad.c", "int main(void) {\n  int x = ;\n  return y;\n}\n",
                                          {"gcc", "-fdiagnostics-color=never", "-c", "bad.c"});
  EXPECT_EQ(detect_compiler_markers(gcc), (std::vector{marker("bad.c", 2), marker("bad.c", 3)})) << gcc;

  // Python names places as `File "bad.py", line 1`, which no pattern reads.
  const std::string python =
      compiler_output(dir.path(), "bad.py", "def f(:\n    pass\n", {"python3", "-m", "py_compile", "bad.py"});
  // Shows that Python really reported the error; otherwise an empty output would satisfy the next
  // check.
  EXPECT_NE(python.find("SyntaxError"), std::string::npos) << python;
  EXPECT_TRUE(detect_compiler_markers(python).empty()) << python;
}

}  // namespace

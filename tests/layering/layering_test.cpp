// Keeps the libraries' dependencies one way: a file of src/<lib> or
// tests/<lib> may include the headers of <lib> itself and of the libraries
// the build declares for <lib>, with what those may use in turn. The
// declarations come from the build (one "lib: dep dep" line each).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Graph = std::map<std::string, std::vector<std::string>>;

// The name before the first colon becomes a key and each word after it a dependency; a line with
// no colon is skipped. A file that cannot be opened gives an empty graph instead of an error, so
// callers have to check for a library they know is declared.
Graph read_declarations(const fs::path& file) {
  Graph graph;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The subscript creates the key even when no words follow. A library without dependencies must
    // still be in the graph, because crossings looks only at folders and includes that are keys.
    auto& deps = graph[line.substr(0, colon)];
    std::istringstream words(line.substr(colon + 1));
    for (std::string dep; words >> dep;) deps.push_back(dep);
  }
  return graph;
}

// Walks the declarations from the library outwards and returns everything reached, the library
// itself included. With "high: low" and "low: base", high gets high, low and base.
std::set<std::string> allowed_for(const Graph& graph, const std::string& library) {
  std::set<std::string> seen{library};
  std::vector<std::string> todo{library};
  while (!todo.empty()) {
    auto next = todo.back();
    todo.pop_back();
    auto found = graph.find(next);
    if (found == graph.end()) continue;
    for (const auto& dep : found->second) {
      // Only a name not seen before is queued, so the walk ends even when the declarations form a
      // cycle.
      if (seen.insert(dep).second) todo.push_back(dep);
    }
  }
  return seen;
}

// The first folder of every quoted include, with its line number.
std::vector<std::pair<int, std::string>> included_libraries(const fs::path& file) {
  std::vector<std::pair<int, std::string>> out;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
    auto open = line.find('"', start);
    if (open == std::string::npos) continue;
    // The slash has to come before the closing quote, so "b.hpp" names no library. A path such as
    // "../fixture.hpp" yields "..", which crossings then ignores because it is not a key.
    auto slash = line.find('/', open);
    auto close = line.find('"', open + 1);
    if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
    // In #include "low/b.hpp" the quote is at 9 and the slash at 13, so three characters from 10
    // are taken: low.
    out.emplace_back(number, line.substr(open + 1, slash - open - 1));
  }
  return out;
}

// Every include that crosses a line, as "file:line includes <lib>".
std::vector<std::string> crossings(const fs::path& root, const Graph& graph) {
  std::vector<std::string> out;
  for (const char* top : {"src", "tests"}) {
    // The iterator throws if the folder is missing, so root must hold both src and tests.
    for (const auto& folder : fs::directory_iterator(root / top)) {
      if (!folder.is_directory()) continue;
      const std::string library = folder.path().filename().string();
      if (!graph.contains(library)) continue;
      const auto allowed = allowed_for(graph, library);
      for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) continue;
        for (const auto& [line, included] : included_libraries(entry.path())) {
          // An include whose first folder is not a declared library passes, since it may be a
          // system or third-party header.
          if (!graph.contains(included) || allowed.contains(included)) continue;
          out.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(line) + " includes " +
                        included + ", which " + library + " does not declare");
        }
      }
    }
  }
  return out;
}

TEST(Layering, EveryIncludeStaysWithinTheDeclaredLibraries) {
  const auto graph = read_declarations(VV_LAYERING_FILE);
  // With an empty graph crossings would skip every folder and the test would pass without checking
  // anything.
  ASSERT_TRUE(graph.contains("platform")) << "no declarations in " << VV_LAYERING_FILE;
  const auto found = crossings(VV_SOURCE_DIR, graph);
  std::string report;
  for (const auto& crossing : found) report += crossing + "\n";
  EXPECT_TRUE(found.empty()) << report;
}

TEST(Layering, TheDeclarationsHaveNoCycle) {
  const auto graph = read_declarations(VV_LAYERING_FILE);
  for (const auto& [library, deps] : graph) {
    for (const auto& dep : deps) {
      // The walk from dep includes dep itself and all it leads to, so this catches a library that
      // lists itself as well as longer loops.
      EXPECT_FALSE(allowed_for(graph, dep).contains(library)) << library << " and " << dep << " use each other";
    }
  }
}

TEST(Layering, ACrossingIncludeIsReported) {
  const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
  fs::create_directories(root / "src" / "low");
  fs::create_directories(root / "src" / "high" / "part");
  fs::create_directories(root / "tests" / "low");
  std::ofstream(root / "src" / "high" / "part" / "a.hpp") << "#include \"low/b.hpp\"\n#include <vector>\n";
  std::ofstream(root / "src" / "low" / "b.hpp") << "#include \"low/c.hpp\"\n  #include \"high/part/a.hpp\"\n";
  std::ofstream(root / "tests" / "low" / "b_test.cpp") << "#include \"support/x.hpp\"\n#include \"high/a.hpp\"\n";
  const Graph graph{{"low", {}}, {"high", {"low"}}};

  auto found = crossings(root, graph);
  // Directory iteration has no fixed order, so the reports are sorted before they are compared
  // with a list.
  std::sort(found.begin(), found.end());
  fs::remove_all(root);
  EXPECT_EQ(found, (std::vector<std::string>{"src/low/b.hpp:2 includes high, which low does not declare",
                                             "tests/low/b_test.cpp:2 includes high, which low does not declare"}));
}

}  // namespace

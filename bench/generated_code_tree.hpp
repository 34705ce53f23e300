#pragma once

// A generated tree of TypeScript files in folders of 50, the same for every
// seed: each file spells one frame ("unit", "value", "table" are in every
// file), a name of its own (unit_N), a rare word in one file of 25,000
// ("ledgerline"), and 30 lines of words from a vocabulary whose few head
// words are in most files and whose tail is in few.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline constexpr const char* RARE_TREE_WORD = "ledgerline";

inline const std::vector<std::string>& tree_vocabulary() {
  static const std::vector<std::string> WORDS = [] {
    std::vector<std::string> out;
    const char* syllables[] = {"ka", "lo", "mi", "ner", "po", "ras", "ti", "vu", "zen", "qua"};
    for (const char* a : syllables) {
      for (const char* b : syllables) {
        for (const char* c : syllables) out.push_back(std::string(a) + b + c);
      }
    }
    return out;
  }();
  return WORDS;
}

inline std::string generated_file_text(std::size_t i, std::mt19937& random) {
  const auto& words = tree_vocabulary();
  std::geometric_distribution<std::size_t> tail(0.004);
  const auto word = [&] { return words[std::min(tail(random), words.size() - 1)]; };
  std::string text = "// unit " + std::to_string(i) + " of the value table\n";
  if (i % 25000 == 3) text += "// keeps the " + std::string(RARE_TREE_WORD) + " in step\n";
  text += "export function unit_" + std::to_string(i) + "(value: number, table: Table) {\n";
  for (int line = 0; line < 30; ++line) {
    text += "  const " + word() + " = " + word() + "(value, " + word() + ", table." + word() + ");\n";
  }
  text += "  return value;\n}\n";
  return text;
}

inline void write_generated_tree(const std::filesystem::path& root, std::size_t files) {
  std::mt19937 random(7);
  for (std::size_t i = 0; i < files; ++i) {
    const std::filesystem::path file =
        root / ("pkg" + std::to_string(i / 50)) / ("unit_" + std::to_string(i) + ".ts");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << generated_file_text(i, random);
  }
}

}  // namespace bench

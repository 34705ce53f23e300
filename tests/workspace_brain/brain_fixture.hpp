/*
 * Gives each test a fresh folder as its home and a few helpers for working on SQLite files below
 * it. Set-up points the process's environment at the folder, and tear-down restores the old values
 * and deletes it. The helpers turn failed results into exceptions, which GoogleTest reports as a
 * failure of the running test, so callers can use the values directly.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/sqlite.hpp"

namespace brain_test {

namespace fs = std::filesystem;
using platform::Json;
using platform::sqlite::Connection;

// Takes the result by value and moves the content out, so it also works for types that can't be
// copied.
template <class T>
T value_of(platform::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

inline void ok(const platform::Result<void>& result) {
  if (!result) throw std::runtime_error(result.error());
}

// A private HOME and XDG folders for one test, so nothing touches the real
// user's cache; removed with everything in it afterwards.
class BrainTest : public ::testing::Test {
 protected:
  // A derived fixture that has its own SetUp must call this one first, since db_path() is relative
  // to the root set here.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brain-test-XXXXXX").string();
    // mkdtemp writes the final name over the six X in place, which is why it gets the string's own
    // buffer. The root is taken from the string only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = getenv(name);
      // An unset variable is saved as nullopt and not as an empty string, so that TearDown can
      // unset it again.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    setenv("HOME", root_.c_str(), 1);
    // Only the root exists at this point; the three folders below it are named but not created.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    // The overload with an error code doesn't throw, so a leftover file can't fail a test that has
    // passed.
    fs::remove_all(root_, ignored);
  }

  fs::path db_path(std::string_view name = "brain/workspace-history.sqlite") const { return root_ / name; }

  // A plain connection that bypasses the brain's opener, for building
  // fixtures and checking rows.
  static Connection raw(const fs::path& path) {
    auto connection = Connection::open(path);
    if (!connection) throw std::runtime_error(connection.error().message);
    return std::move(*connection);
  }

  static void exec(Connection& connection, std::string_view sql) {
    auto done = connection.execute(sql);
    if (!done) throw std::runtime_error(done.error().message + " in: " + std::string(sql));
  }

  // Reads the first column of the first row and throws when there is none. A SELECT COUNT(*)
  // without grouping gives one row even on an empty table.
  static std::int64_t count(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().message);
    auto row = statement->step();
    if (!row || !*row) throw std::runtime_error("no row");
    return statement->column_int64(0).value();
  }

  // A query without rows gives nullopt, while a failed one throws, so a test can tell a missing
  // row from an error.
  static std::optional<std::string> text(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().message);
    auto row = statement->step();
    if (!row) throw std::runtime_error(row.error().message);
    if (!*row) return std::nullopt;
    return statement->column_optional_text(0).value();
  }

  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace brain_test

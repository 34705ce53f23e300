/*
 * Gives database tests a throwaway home folder and short helpers for SQLite fixtures. Failures in
 * the helpers are thrown as runtime_error with the underlying message, so a broken fixture ends
 * its test at once and the test bodies need no checks of their own.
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
#include "platform/sqlite/sqlite.hpp"
#include "support/temp_home.hpp"

namespace brain_test {

namespace fs = std::filesystem;
using platform::Json;
using platform::sqlite::Connection;

// Takes the result by value so that its content can be moved out; move-only types such as a
// connection work too.
template <class T>
T value_of(platform::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

// A JSON value written as text, for fixtures.
inline Json j(const char* text) { return Json::parse(text); }

inline void ok(const platform::Result<void>& result) {
  if (!result) throw std::runtime_error(result.error());
}

// A private HOME and XDG folders for one test, so nothing touches the real
// user's cache; removed with everything in it afterwards.
class BrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("brain-test");
    root_ = home_->root();
  }

  void TearDown() override { home_.reset(); }

  // Only builds the path; neither the file nor its parent folder is created here.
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

  static std::int64_t count(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().message);
    auto row = statement->step();
    // An error while stepping and an empty result both end here, so the query must yield a row, as
    // SELECT COUNT(*) does.
    if (!row || !*row) throw std::runtime_error("no row");
    return statement->column_int64(0).value();
  }

  static std::optional<std::string> text(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().message);
    auto row = statement->step();
    if (!row) throw std::runtime_error(row.error().message);
    // A missing row gives nullopt, and so does an empty optional from the column, so callers
    // cannot tell the two apart.
    if (!*row) return std::nullopt;
    return statement->column_optional_text(0).value();
  }

  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Optional because the folder is created in SetUp, not with the fixture object, and is dropped
  // in TearDown.
  std::optional<support::TempHome> home_;
  fs::path root_;
};

}  // namespace brain_test

#pragma once

// A workspace folder bound to "thread-1", the fixed neighbours the file
// mutation tools resolve paths through, and a call helper.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "house_tools/dispatch/dispatch_fixture.hpp"
#include "house_tools/mutations/apply.hpp"
#include "house_tools/mutations/services.hpp"
#include "platform/fs/fs.hpp"
#include "support/paths_fixture.hpp"

namespace mutations_test {

namespace stdfs = std::filesystem;
using house_tools::mutations::MutationApplyOut;
using house_tools::mutations::MutationScope;
using house_tools::mutations::MutationServices;
using platform::Json;

class MutationTest : public ::testing::Test {
 protected:
  MutationTest() {
    lanes->bindings["thread-1"] = paths_test::binding_of(root.text());
    services.lanes = lanes;
    services.brain = std::make_shared<paths_test::FixedBrainFolders>(brain.path());
    // No interpreters unless a test puts some on the path.
    services.check_search_path = "";
    services.probe_search_path = "";
  }

  MutationScope scope() const { return MutationScope{services, nullptr, "thread-1"}; }

  MutationApplyOut run(std::string name, std::string arguments, const std::vector<std::string>& seated = {},
                       std::string id = "c1") {
    return house_tools::mutations::apply_mutation_call(
        scope(), house_tools::dispatch::fixture::call(std::move(name), std::move(arguments), std::move(id)), seated);
  }

  std::string read(const std::string& relative) const {
    auto bytes = platform::fs::read_file(root.path() / relative);
    return bytes ? *bytes : std::string("<missing>");
  }

  paths_test::TempDir root;
  support::TempDir brain{"vv-mut-brain"};
  std::shared_ptr<paths_test::FixedLanes> lanes = std::make_shared<paths_test::FixedLanes>();
  MutationServices services;
};

// A program for the search path that prints `text` on stdout or stderr and
// exits with `code`.
inline stdfs::path fake_program(const stdfs::path& folder, const std::string& name, const std::string& text,
                                bool on_stderr = false, int code = 0) {
  stdfs::create_directories(folder);
  const stdfs::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' '" << text << "'" << (on_stderr ? " >&2" : "") << "\nexit " << code
                      << "\n";
  stdfs::permissions(path, stdfs::perms::owner_all);
  return path;
}

}  // namespace mutations_test

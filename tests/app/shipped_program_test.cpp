// The program a user runs carries none of the test build's hooks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/fs.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ShippedProgram, KnowsNoProbeVariable) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error) << error.message();
  auto shipped = platform::fs::read_file(self.parent_path() / "vudovoveviz");
  auto probe = platform::fs::read_file(self.parent_path() / "vudovoveviz_probe");
  ASSERT_TRUE(shipped) << shipped.error();
  ASSERT_TRUE(probe) << probe.error();
  for (const std::string variable :
       {"VUDOVOVEVIZ_GUI_PROBE", "VUDOVOVEVIZ_GUI_PROBE_FOREIGN_URL", "VUDOVOVEVIZ_EXIT_AFTER_FIRST_PAINT"}) {
    EXPECT_EQ(shipped->find(variable), std::string::npos) << variable;
    // The probe build is the control: the search would find the name.
    EXPECT_NE(probe->find(variable), std::string::npos) << variable;
  }
}

}  // namespace

// The main() of every test executable.

#include <gmock/gmock.h>

#include "platform/process/keeper.hpp"
#include "support/outside_addresses.hpp"

int main(int argc, char** argv) {
  // A session started by a test runs below this executable started again
  // as its keeper, which must do nothing else.
  platform::process::run_process_keeper_if_requested(argc, argv);
  // Before any test builds the program's state: the state reads the
  // addresses once, on first use.
  support::point_outside_addresses_at_closed_port();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

/*
 * Offers the arguments to the process keeper before the program proper starts, without a probe
 * maker.
 */
#include "platform/process/keeper.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  platform::process::run_process_keeper_if_requested(argc, argv);
  return app::run(argc, argv);
}

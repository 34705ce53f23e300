// The benchmarks' main: a benchmark that starts terminal sessions starts its
// own executable as each session's keeper, so that role is taken first.

#include <benchmark/benchmark.h>

#include "platform/process/keeper.hpp"

int main(int argc, char** argv) {
  platform::process::run_process_keeper_if_requested(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

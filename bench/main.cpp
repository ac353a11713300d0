// Benchmarks run with logging at ERROR: a warning per call (flood's) would swamp the figures.
#include <benchmark/benchmark.h>

#include "hl_core/log.hpp"

int main(int argc, char** argv) {
  hl_core::set_root_level(spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

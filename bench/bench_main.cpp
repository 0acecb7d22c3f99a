// The benchmarks' entry: every bench/*.cpp registers its benchmarks. A run
// with "--first-instance HOME" is the child process of the first-instance
// benchmark (bench/instance_bench.cpp), not a benchmark run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-instance") == 0)
    return velostrin::bench::firstInstanceChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

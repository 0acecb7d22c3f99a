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
  // Every instance a benchmark makes starts in an empty data folder, where it
  // writes the default Settings.ini; the operation and kernel benchmarks call
  // the engine's functions directly and read no settings.
  benchmark::AddCustomContext("settings",
                              "instances run with the default Settings.ini (as the plug-in writes it)");
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

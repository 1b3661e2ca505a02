#pragma once
// Runs the registered benchmarks with the usual console output, then prints
// one summary line of ratios, each measurement against its baseline from the
// same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace murla::testing {

struct RatioPair {
  std::string measured;
  std::string baseline;
};

inline int run_benchmarks_and_print_ratios(int argc, char** argv, const char* title,
                                           const std::vector<RatioPair>& pairs) {
  class RatioReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
          seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
      }
    }
    std::map<std::string, double> seconds;
  };

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("%s:", title);
  for (const auto& pair : pairs) {
    const auto measured = reporter.seconds.find(pair.measured);
    const auto baseline = reporter.seconds.find(pair.baseline);
    if (measured == reporter.seconds.end() || baseline == reporter.seconds.end() || baseline->second <= 0) continue;
    std::printf(" %s %.2fx", pair.measured.c_str(), measured->second / baseline->second);
  }
  std::printf("\n");
  return 0;
}

}  // namespace murla::testing

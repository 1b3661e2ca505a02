#pragma once
// Runs the registered benchmarks with the usual console output, then prints
// one line per ratio: the measurement, its floor from the same run, and the
// ratio. A benchmark registered more than once (a measurement and its floor
// taking turns, so that both meet the machine's load of the same seconds)
// counts with the median of its runs.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A time in seconds in the unit that keeps it readable.
inline std::string readable_time(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  }
  return text;
}

inline int run_benchmarks_and_print_ratios(int argc, char** argv, const char* title,
                                           const std::vector<RatioPair>& pairs) {
  class RatioReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
          // A benchmark of several sizes counts each size apart ("BM_Name/100").
          std::string name = run.run_name.function_name;
          if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
          samples[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        }
      }
    }
    // The median of the runs of each benchmark (the upper one of an even count).
    std::map<std::string, std::pair<double, std::size_t>> medians() {
      std::map<std::string, std::pair<double, std::size_t>> out;
      for (auto& [name, values] : samples) {
        std::sort(values.begin(), values.end());
        out[name] = {values[values.size() / 2], values.size()};
      }
      return out;
    }
    std::map<std::string, std::vector<double>> samples;
  };

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // One line per ratio, the measurement beside its floor, so that a reader
  // of the whole run sees each figure with what it is compared to.
  const auto seconds = reporter.medians();
  const auto figure = [](const std::pair<double, std::size_t>& median) {
    std::string text = readable_time(median.first);
    if (median.second > 1) text += " (median of " + std::to_string(median.second) + " turns)";
    return text;
  };
  for (const auto& pair : pairs) {
    const auto measured = seconds.find(pair.measured);
    const auto baseline = seconds.find(pair.baseline);
    if (measured == seconds.end() || baseline == seconds.end() || baseline->second.first <= 0) {
      std::printf("%s: %s against %s: no figure (a run failed or was left out)\n", title, pair.measured.c_str(),
                  pair.baseline.c_str());
      continue;
    }
    std::printf("%s: %s %s, floor %s %s, ratio %.2fx\n", title, pair.measured.c_str(), figure(measured->second).c_str(),
                pair.baseline.c_str(), figure(baseline->second).c_str(),
                measured->second.first / baseline->second.first);
  }
  return 0;
}

}  // namespace murla::testing

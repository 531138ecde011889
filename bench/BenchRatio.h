// Runs the benchmarks of one executable and then prints, for each pair
// declared by the file, the ratio of a measured run to its baseline measured
// in the same run (or to a fixed reference time), beside the target the
// project sets for it. The usual console table comes first. A benchmark run
// in repetitions is compared by the median of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

struct Ratio {
    std::string label;
    std::string subject;   // full run name, e.g. "BM_LibraryExchange/32"
    std::string baseline;  // full run name, or empty when referenceSeconds is used
    double referenceSeconds = 0;  // a fixed baseline time per iteration
    double target = 0;            // the ratio must stay at or below this (0: report only)
    bool realTime = false;        // compare real (or manual) time instead of CPU time
};

// Keeps the per-iteration times of every run (each repetition's) while the
// console prints them.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double iterations = static_cast<double>(run.iterations);
            m_cpu[run.benchmark_name()].push_back(run.cpu_accumulated_time / iterations);
            m_real[run.benchmark_name()].push_back(run.real_accumulated_time / iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The run's time per iteration; the median of its repetitions.
    bool seconds(const std::string& name, bool realTime, double* out) const {
        const auto& table = realTime ? m_real : m_cpu;
        auto found = table.find(name);
        if (found == table.end() || found->second.empty()) return false;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const size_t middle = times.size() / 2;
        *out = times.size() % 2 != 0 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
        return true;
    }

private:
    std::map<std::string, std::vector<double>> m_cpu;
    std::map<std::string, std::vector<double>> m_real;
};

// Prints every ratio; returns 0 when all were measured (a missed target is
// reported, not treated as an error: the figures go to the README).
inline int printRatios(const Collector& collector, const std::vector<Ratio>& ratios) {
    int missing = 0;
    std::printf("\n%-58s %12s %12s %8s %8s\n", "ratio", "measured", "baseline", "ratio", "target");
    for (const Ratio& ratio : ratios) {
        double subject = 0;
        double baseline = ratio.referenceSeconds;
        if (!collector.seconds(ratio.subject, ratio.realTime, &subject) ||
            (ratio.baseline.size() != 0 && !collector.seconds(ratio.baseline, ratio.realTime, &baseline)) ||
            baseline <= 0) {
            std::printf("%-58s %12s\n", ratio.label.c_str(), "not run");
            ++missing;
            continue;
        }
        const double value = subject / baseline;
        char target[32] = "-";
        if (ratio.target > 0)
            std::snprintf(target, sizeof target, "%s%.2f", value <= ratio.target ? "<=" : "MISSED ", ratio.target);
        std::printf("%-58s %10.3fus %10.3fus %8.3f %8s\n", ratio.label.c_str(), subject * 1e6, baseline * 1e6, value,
                    target);
    }
    std::fflush(stdout);
    return missing == 0 ? 0 : 1;
}

// The main of a benchmark executable that reports ratios.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return printRatios(collector, ratios);
}

}  // namespace benchratio

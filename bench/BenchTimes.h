#pragma once
// The common frame of the benchmark programs: the console report as usual,
// plus each benchmark's time, so that a program can print its ratio against
// the reference it is compared with after all of them ran.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CBenchTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // The real time per iteration in the benchmark's unit; 0 when it did not run.
    double Time(const std::string& name) const {
        auto it = m_Times.find(name);
        return it == m_Times.end() ? 0 : it->second;
    }
    const std::map<std::string, double>& Times() const { return m_Times; }

    // Prints "  label  ours/reference" when both ran.
    void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference) const {
        double a = Time(ours), b = Time(reference);
        if (a > 0 && b > 0)
            std::printf("  %-28s %.2f\n", label.c_str(), a / b);
    }

private:
    std::map<std::string, double> m_Times;
};

// Runs the benchmarks the command line selects, then hands the times to print.
inline int BenchMainWithRatios(int argc, char** argv, void (*print)(const CBenchTimes&)) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CBenchTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    print(times);
    benchmark::Shutdown();
    return 0;
}

#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The console report, then one line per pair of benchmarks that both ran:
// "ratio OURS: N.NNx as fast as THEIRS", from the medians when repetitions were asked for, and
// then the ratio of the first runs too, which pay for what later runs find ready.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        std::string ours;
        std::string theirs;
        // Said as "N.NNx the time of THEIRS" instead, for work that is a multiple of theirs,
        // such as an open against reading the same file.
        bool asTime = false;
    };

    explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    const double* Time(const std::string& name) const;
    const double* First(const std::string& name) const;

    std::vector<Pair> pairs_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> singles_;
    std::map<std::string, double> firsts_;
};

}  // namespace bench

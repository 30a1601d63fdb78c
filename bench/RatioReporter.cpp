#include "RatioReporter.h"

#include <cstdio>

namespace bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        } else {
            singles_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    for (const Pair& pair : pairs_) {
        const double* ours = Time(pair.ours);
        const double* theirs = Time(pair.theirs);
        if (ours != nullptr && theirs != nullptr && *ours > 0) {
            std::printf("ratio %s: %.2fx as fast as %s\n", pair.ours.c_str(), *theirs / *ours,
                        pair.theirs.c_str());
        }
    }
    std::fflush(stdout);
}

const double* RatioReporter::Time(const std::string& name) const {
    if (const auto it = medians_.find(name); it != medians_.end()) {
        return &it->second;
    }
    if (const auto it = singles_.find(name); it != singles_.end()) {
        return &it->second;
    }
    return nullptr;
}

}  // namespace bench

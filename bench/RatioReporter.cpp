/*
 * Prints the usual console report and gathers run times by benchmark name as results arrive, then
 * turns them into one ratio line for each pair with usable times. ReportRuns may be called many
 * times and only fills the maps. Finalize reads them through Time and First, so it must come after
 * the last batch.
 */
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
            // The last repetition overwrites singles_, while emplace leaves firsts_ at the
            // earliest run: times 9, 5, 6 leave 6 in the one and 9 in the other.
            singles_[run.run_name.str()] = run.GetAdjustedRealTime();
            firsts_.emplace(run.run_name.str(), run.GetAdjustedRealTime());
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    // Ours at 50 and theirs at 100 gives 2.00x as fast, or 0.50x the time with asTime. Both times
    // must be in the same unit.
    const auto ratio = [](const Pair& pair, double ours, double theirs) {
        return pair.asTime ? ours / theirs : theirs / ours;
    };
    for (const Pair& pair : pairs_) {
        const double* ours = Time(pair.ours);
        const double* theirs = Time(pair.theirs);
        if (ours == nullptr || theirs == nullptr || *ours <= 0 || *theirs <= 0) {
            continue;
        }
        std::printf("ratio %s: %.2fx %s %s", pair.ours.c_str(), ratio(pair, *ours, *theirs),
                    pair.asTime ? "the time of" : "as fast as", pair.theirs.c_str());
        // With repetitions the median is not the first run, which may differ much from it.
        const double* firstOurs = First(pair.ours);
        const double* firstTheirs = First(pair.theirs);
        if (medians_.count(pair.ours) != 0 && medians_.count(pair.theirs) != 0 &&
            firstOurs != nullptr && firstTheirs != nullptr && *firstOurs > 0 && *firstTheirs > 0) {
            std::printf("; first runs %.2fx", ratio(pair, *firstOurs, *firstTheirs));
        }
        std::printf("\n");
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

const double* RatioReporter::First(const std::string& name) const {
    const auto it = firsts_.find(name);
    return it != firsts_.end() ? &it->second : nullptr;
}

}  // namespace bench

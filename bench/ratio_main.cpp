// Main of every benchmark program: runs the benchmarks as usual, then prints, for each pair of benchmarks named
// <op>/halvex and <op>/baseline (further name parts, such as arguments, must match), the ratio of their real time
// per iteration. A ratio below 1 means our code is faster than the baseline.
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

/// Console output as usual, plus the mean real time of every benchmark run, by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                auto& [sum, count] = times_[run.benchmark_name()];
                sum += run.GetAdjustedRealTime() * seconds_per_unit(run.time_unit);
                ++count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Prints one line per pair found.
    void print_ratios()
    {
        std::map<std::string, std::pair<double, double>> pairs;  // key -> (halvex, baseline) seconds
        for (const auto& [name, entry] : times_) {
            const double seconds = entry.first / entry.second;
            if (auto key = pair_key(name, "halvex"); !key.empty()) {
                pairs[key].first = seconds;
            } else if (key = pair_key(name, "baseline"); !key.empty()) {
                pairs[key].second = seconds;
            }
        }
        auto& out = GetOutputStream();
        for (const auto& [key, times] : pairs) {
            if (times.first > 0.0 && times.second > 0.0) {
                out << "ratio " << key << ": halvex/baseline = " << times.first / times.second << " (halvex "
                    << times.first * 1e6 << " us, baseline " << times.second * 1e6 << " us)\n";
            }
        }
        out.flush();
    }

private:
    static double seconds_per_unit(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-9;
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        case benchmark::kSecond: return 1.0;
        }
        return 1.0;
    }

    /// The name with its part `role` replaced by "*", or empty when it has no such part.
    static std::string pair_key(const std::string& name, const std::string& role)
    {
        std::string key;
        bool found = false;
        std::size_t begin = 0;
        while (begin <= name.size()) {
            std::size_t end = name.find('/', begin);
            if (end == std::string::npos) {
                end = name.size();
            }
            const std::string part = name.substr(begin, end - begin);
            if (!key.empty()) {
                key += '/';
            }
            if (part == role && !found) {
                key += '*';
                found = true;
            } else {
                key += part;
            }
            begin = end + 1;
        }
        return found ? key : std::string();
    }

    std::map<std::string, std::pair<double, int>> times_;  ///< name -> (sum of seconds, runs)
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}

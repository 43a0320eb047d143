// Main of every benchmark program: runs the benchmarks as usual, then prints, for each pair of benchmarks named
// <op>/halvex and <op>/baseline (further name parts, such as arguments, must match), the ratio of their real time
// per iteration. A ratio below 1 means our code is faster than the baseline.
//
// Every run names the route it measured ("route: gpu" or "route: host"), which is the route a program of the
// library takes on this machine: the GPU route where a CUDA device is there, else the host route. The program's
// VUREX_BENCH_ROUTE (vurex_add_benchmark, bench_route.cpp) says what else it needs:
//   any            measures what it finds
//   both           on the GPU route, measures the host route too, in a second process without the device
//   host           measures host-route code only: where a device is there, it runs in a process without it
//   gpu            measures GPU work only; without a device it says so and measures nothing
//   stand_in       measures the CPU stand-in of the CUDA runtime itself, and so asks it for its device
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/common/cuda_probes.hpp>

extern "C" const char vurex_bench_route[];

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

namespace ratio_main_detail {

/// Runs this program again with the same arguments on the host route: the stand-in and the CUDA runtime both see no
/// device. Returns its exit status.
int run_on_host_route(char** argv)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "0", 1);
        ::setenv("CUDA_VISIBLE_DEVICES", "", 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        std::_Exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace ratio_main_detail

int main(int argc, char** argv)
{
    const std::string needs = vurex_bench_route;
    if (needs == "stand_in") {
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "1", 0);
    }
    std::vector<char*> arguments(argv, argv + argc + 1);  // kept for a second run; Initialize removes its own
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (needs == "host" && std::getenv("VUREX_BENCH_HOST_RUN") == nullptr) {
        // Decided before the library is asked, which would fix the route for the process.
        ::setenv("VUREX_BENCH_HOST_RUN", "1", 1);
        return ratio_main_detail::run_on_host_route(arguments.data());
    }
    const bool gpu = halvex::common::cudaUse(false);
    const char* route = gpu ? "gpu" : "host";
    if (needs == "gpu" && !gpu) {
        std::printf("route: host (no CUDA device): this program measures the GPU route only, so nothing is measured "
                    "(HALVEX_CUDA_DEVICE_COUNT=1 gives it the CPU stand-in's emulated device)\n");
        return 0;
    }
    std::printf("route: %s\n", route);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    std::printf("route: %s (measured above)\n", route);
    benchmark::Shutdown();
    if (needs == "both" && gpu) {
        std::printf("\nThe same benchmarks on the host route:\n");
        return ratio_main_detail::run_on_host_route(arguments.data());
    }
    return 0;
}

// The one-time choice of the computation device. Each case is its own process: the choice, the CUDA decision and
// the settings store are made once per process.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/userplugin/computation_target.hpp>

namespace {
// One row gives the surroundings of the choice (device, forced host mode, target property) and the
// answer expected from them. The test body turns the surroundings into a fake device count and a
// settings file before it asks for the choice.
struct TargetCase {
    const char* name;
    bool device;
    bool force_host;                    // "force_gpu_mode" reads "host"
    // No value leaves the property out, while an empty string writes value="". The two differ in
    // outcome: with a device, the absent property gives CUDA and the empty one the CPU.
    std::optional<std::string> target;  // the property of the target key: its value attribute, or none
    // Set just where target has no value; with both, settings_of would write the key twice.
    bool target_without_value;          // the property is there without a value attribute
    bool gpu;
};

// Values are pasted into the XML unescaped, so a row's target must not hold quotes, ampersands or
// angle brackets.
std::string settings_of(const TargetCase& row)
{
    std::string properties;
    if (row.force_host) {
        properties += "<property id=\"force_gpu_mode\" value=\"host\"/>";
    }
    if (row.target) {
        properties += "<property id=\"userplugins_computation_target_device\" value=\"" + *row.target + "\"/>";
    }
    if (row.target_without_value) {
        properties += "<property id=\"userplugins_computation_target_device\"/>";
    }
    return halvex::test::settings_document(properties);
}

class ComputationTarget : public ::testing::TestWithParam<TargetCase> {};

// The device and the settings must be in place before the first userpluginsUseCUDA call, because
// its answer stays fixed for the process.
TEST_P(ComputationTarget, IsChosenOnceFromTheCudaDecisionAndTheSetting)
{
    const TargetCase& row = GetParam();
    // The count query is set to succeed in each row, so the rows without a device stand for a
    // count of 0 and not for a failed query.
    halvex_cuda::set_device_count_failure(cudaSuccess);
    halvex_cuda::set_device_count(row.device ? 1 : 0);
    if (row.device) {
        halvex_cuda::set_device_properties(0, halvex_cuda::default_device_properties());
    }
    const halvex::test::temp_directory directory;
    // Written before settings_file::instance is given the directory, since the store is made once
    // per process.
    directory.write("core.settings", settings_of(row));
    halvex::set_global_loglevel(halvex::common::level::info);
    halvex::common::settings_file::instance(directory.path().string());

    // In place before the first call, which is the one expected to log the choice.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::userplugin::userpluginsUseCUDA(), row.gpu);
    // The second call must repeat the answer, and the counts below show that it logs nothing more.
    EXPECT_EQ(halvex::userplugin::userpluginsUseCUDA(), row.gpu);
    const auto lines = halvex::test::texts_at(sink, halvex::common::level::info);
    const std::string line = std::string("Userplugins will use ") + (row.gpu ? "CUDA" : "CPU") + " implementation.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    // Counts by prefix, so a line naming the other device is caught too: with one CUDA line and
    // one CPU line the count above would still be 1, but this one 2. rfind from position 0 matches
    // at the start of the text alone.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& text) { return text.rfind("Userplugins will use", 0) == 0; }),
              1);
}

// With a device and no forced host mode, CUDA is chosen for exactly "cuda" or for a property that
// is absent or has no value; capitals, surrounding blanks or an empty value give the CPU. Forced
// host mode or a missing device gives the CPU even when the target asks for "cuda".
INSTANTIATE_TEST_SUITE_P(Settings, ComputationTarget,
                         ::testing::Values(TargetCase{"cuda", true, false, "cuda", false, true},
                                           TargetCase{"capital_cuda", true, false, "CUDA", false, false},
                                           TargetCase{"cpu", true, false, "cpu", false, false},
                                           TargetCase{"empty", true, false, "", false, false},
                                           TargetCase{"blanks_around_cuda", true, false, " cuda ", false, false},
                                           TargetCase{"absent", true, false, std::nullopt, false, true},
                                           TargetCase{"without_value", true, false, std::nullopt, true, true},
                                           TargetCase{"host_forced_cuda", true, true, "cuda", false, false},
                                           TargetCase{"host_forced_absent", true, true, std::nullopt, false, false},
                                           TargetCase{"no_device_cuda", false, false, "cuda", false, false},
                                           TargetCase{"no_device_absent", false, false, std::nullopt, false, false}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace

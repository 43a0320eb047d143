/*
 * Checks the probes that ask the CUDA runtime what its devices can do, and the decision between
 * GPU and host that rests on them. Most tests first set up the emulated devices, then hang a
 * recording sink into the logger, then force the setting if needed, and only then call a probe.
 * That order matters, because the decision is made and logged at the first call and kept from then
 * on. For the same reason, tests that expect different decisions cannot share a process.
 */
#include <halvex/common/cuda_probes.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

namespace {
using namespace halvex::common;

// Records the text of every info record, so a test can tell which decision message was logged.
struct Records {
    std::mutex mutex;  // guards texts
    std::vector<std::string> texts;

    // Counts exact matches only, so the tests notice a message that is missing, reworded or logged
    // twice.
    std::size_t count(const std::string& text)
    {
        std::scoped_lock lock(mutex);
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
};

class RecordingSink : public sink {
public:
    explicit RecordingSink(std::shared_ptr<Records> records) : records_(std::move(records)) {}
    std::string get_name() const override { return "recording"; }
    // The level is ignored, so a record is kept whatever its level.
    void log(const std::string& text, level) override { add(text); }
    // Translatable records are stored by their message id, so the tests can compare English text
    // under any locale.
    void log(const halvex::wformat& format, level, const std::string&) override { add(halvex::get_msgid(format)); }
    void log(const halvex::wmessage& message, level, const std::string&) override { add(halvex::get_msgid(message)); }

private:
    void add(std::string text)
    {
        std::scoped_lock lock(records_->mutex);
        records_->texts.push_back(std::move(text));
    }
    // Shared with the test, because the logger owns the sink itself.
    std::shared_ptr<Records> records_;
};

// Must be called before the first probe, or the message of the decision has already gone by.
std::shared_ptr<Records> record_log()
{
    auto records = std::make_shared<Records>();
    halvex::get_logger()->add_sink(std::make_unique<RecordingSink>(records));
    return records;
}

/// One usable emulated device, whatever the route's environment says.
void one_usable_device()
{
    // Success lifts a simulated failure of the device count, which would otherwise hide the count
    // set next.
    halvex_cuda::set_device_count_failure(cudaSuccess);
    halvex_cuda::set_device_count(1);
    halvex_cuda::set_device_properties(0, halvex_cuda::default_device_properties());
}

// Has an effect only before the first call of cudaUse, which does not look at the setting again.
void force_gpu_mode(const std::string& value)
{
    settings_file::instance("").force_property("force_gpu_mode", value);
}
}  // namespace

TEST(CudaProbes, RouteFollowsTheDevicesOfTheEnvironment)
{
    int count = 0;
    // A failed count is treated like a count of zero, so the test holds on machines with and
    // without a device.
    const bool counted = cudaGetDeviceCount(&count) == cudaSuccess;
    EXPECT_EQ(cudaAvailable(), counted && count > 0);
    // No "force_gpu_mode" in the default settings: the GPU route exactly when a device is usable.
    EXPECT_EQ(cudaUse(false), cudaAvailable());
}

// One value of the setting, with the decision and the log message it must lead to.
struct ForcedMode {
    const char* name;
    std::optional<std::string> value;  // absent: the key is not set
    bool use;
    const char* message;
};

class CudaUseForcedMode : public ::testing::TestWithParam<ForcedMode> {};

TEST_P(CudaUseForcedMode, DecidesAndSaysWhy)
{
    one_usable_device();
    const auto records = record_log();
    // Leaving the key out differs from setting it to an empty text: the first takes the default
    // silently, the second is reported as an unknown option.
    if (GetParam().value) {
        force_gpu_mode(*GetParam().value);
    }
    EXPECT_EQ(cudaUse(true), GetParam().use);
    // Forcing the host route changes the decision only; the device is still reported as available.
    EXPECT_TRUE(cudaAvailable());
    EXPECT_EQ(records->count(GetParam().message), 1U);
    // Both calls above depend on the probe, yet its result is logged just once.
    EXPECT_EQ(records->count("CUDA device(s) found."), 1U);
}

// Values must match exactly, case included. "HOST" is therefore unknown and falls back to the
// default, which is the GPU.
INSTANTIATE_TEST_SUITE_P(
    Settings, CudaUseForcedMode,
    ::testing::Values(ForcedMode{"absent", std::nullopt, true, "Using default gpu mode 'cuda'."},
                      ForcedMode{"host", "host", false, "Using forced gpu mode 'host'."},
                      ForcedMode{"cuda", "cuda", true, "Using forced gpu mode 'cuda'."},
                      ForcedMode{"host_in_capitals", "HOST", true,
                                 "Unknown option for setting \"force_gpu_mode\". Using default gpu mode 'cuda'."},
                      ForcedMode{"empty", "", true,
                                 "Unknown option for setting \"force_gpu_mode\". Using default gpu mode 'cuda'."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CudaUse, DecisionIsFixedAtTheFirstCall)
{
    one_usable_device();
    force_gpu_mode("host");
    EXPECT_FALSE(cudaUse(false));
    force_gpu_mode("cuda");
    // The setting now says "cuda", but the first answer stands.
    EXPECT_FALSE(cudaUse(true));
}

// A forced "cuda" cannot bring in a device that is not there, so the host route is taken and the
// log gives the reason.
TEST(CudaUse, WithoutDeviceIgnoresTheSettingAndSaysSo)
{
    halvex_cuda::set_device_count(0);
    const auto records = record_log();
    force_gpu_mode("cuda");
    EXPECT_FALSE(cudaUse(true));
    EXPECT_EQ(records->count("CUDA not available. Using fallback gpu mode 'host'."), 1U);
    EXPECT_EQ(records->count("No CUDA device found."), 1U);
}

TEST(CudaUse, QuietByDefault)
{
    one_usable_device();
    const auto records = record_log();
    EXPECT_TRUE(cudaUse(false));
    // The argument false silences only the message about the decision; the probe's own message is
    // still logged.
    EXPECT_EQ(records->count("Using default gpu mode 'cuda'."), 0U);
    EXPECT_EQ(records->count("CUDA device(s) found."), 1U);
}

struct UnusableDevices {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*configure)();
};

class CudaProbesWithoutUsableDevice : public ::testing::TestWithParam<UnusableDevices> {};

TEST_P(CudaProbesWithoutUsableDevice, AnswerFalseWithoutThrowing)
{
    GetParam().configure();
    const auto records = record_log();
    EXPECT_FALSE(cudaAvailable());
    // Asked again on purpose: three questions in all may leave only one log record.
    EXPECT_FALSE(cudaAvailable());
    EXPECT_FALSE(cudaUse(false));
    EXPECT_EQ(records->count("No CUDA device found."), 1U);
    // cudaGetLastError hands out the stored error and clears it, so the probe has to take its own
    // failure out of the slot before it returns.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the probe's failed count is left for the caller's own checks";
    cudaPrepare();  // nothing to prepare, nothing thrown
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CudaProbesWithoutUsableDevice,
    ::testing::Values(UnusableDevices{"count_fails",
                                      [] { halvex_cuda::set_device_count_failure(cudaErrorInsufficientDriver); }},
                      UnusableDevices{"no_device", [] { halvex_cuda::set_device_count(0); }},
                      UnusableDevices{"emulation_placeholder",
                                      [] {
                                          halvex_cuda::set_device_count(1);
                                          cudaDeviceProp properties = halvex_cuda::default_device_properties();
                                          // One device is counted here, but this version makes it
                                          // unusable, so the probe has to read the properties and
                                          // not just the count. The other properties keep their
                                          // defaults.
                                          properties.major = 9999;
                                          properties.minor = 9999;
                                          halvex_cuda::set_device_properties(0, properties);
                                      }}),
    [](const auto& row) { return std::string(row.param.name); });

// A failed count must read as "no" here too, not as an exception.
TEST(CudaProbes, FailingDeviceCountAnswersFalseEverywhere)
{
    halvex_cuda::set_device_count_failure(cudaErrorInsufficientDriver);
    EXPECT_FALSE(cudaOverlap());
    EXPECT_FALSE(cudaUnifiedAddressing());
}

struct CopyAbilities {
    const char* name;
    int copy_engines;
    int unified;
    bool expect_overlap;
    bool expect_unified;
};

class CudaCopyProbes : public ::testing::TestWithParam<CopyAbilities> {};

TEST_P(CudaCopyProbes, ReadTheDeviceProperties)
{
    halvex_cuda::set_device_count_failure(cudaSuccess);
    halvex_cuda::set_device_count(2);
    cudaDeviceProp plain = halvex_cuda::default_device_properties();
    // The first device has neither ability, so a true answer can come only from the second one.
    plain.asyncEngineCount = 1;
    plain.unifiedAddressing = 0;
    cudaDeviceProp second = plain;
    second.asyncEngineCount = GetParam().copy_engines;
    second.unifiedAddressing = GetParam().unified;
    halvex_cuda::set_device_properties(0, plain);
    halvex_cuda::set_device_properties(1, second);  // any device counts, not only the first
    EXPECT_EQ(cudaOverlap(), GetParam().expect_overlap);
    EXPECT_EQ(cudaUnifiedAddressing(), GetParam().expect_unified);
}

// Overlap needs two copy engines; one is not enough. The last row has unified addressing without
// any engine, which shows that the two answers do not depend on each other.
INSTANTIATE_TEST_SUITE_P(Devices, CudaCopyProbes,
                         ::testing::Values(CopyAbilities{"two_engines", 2, 1, true, true},
                                           CopyAbilities{"one_engine", 1, 0, false, false},
                                           CopyAbilities{"no_engine", 0, 1, false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CudaPrepare, KeepsTwoGibibytesOfStreamOrderedMemory)
{
    one_usable_device();
    cudaPrepare();
    cudaMemPool_t pool = nullptr;
    // The default pool of device 0 is the one cudaPrepare must have changed.
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    // The runtime writes this attribute as a 64-bit value, so a narrower variable would be
    // overrun.
    std::uint64_t threshold = 0;
    ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
    // Two gibibytes are 2 * 1024 * 1024 * 1024 = 2147483648 bytes, one more than a signed 32-bit
    // number can hold.
    EXPECT_EQ(threshold, 2147483648ULL);
}

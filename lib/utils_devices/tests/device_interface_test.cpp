// The device interfaces through a minimal driver that keeps every default, and the narrowing of trigger ids.
#include <halvex/mods/cam.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/common/secure_cast.hpp>
#include <halvex/common/translation.hpp>

namespace {
using halvex::common::relayed_types::noop_promise;
using halvex::mods::setter_result;
using halvex::data::TriggerMode::TriggerMode;

// Implements what every driver must and nothing else; settings are taken at once.
class TestCam : public halvex::mods::ICam {
public:
    std::uint64_t trigger() override { return 0; }
    std::uint64_t get_NextTriggerID() const override { return 1; }
    double get_AcquisitionTime() const override { return integration_ms_; }
    double get_temperature() const override { return 0; }
    // Logs and touches no member, which is what SetNodeChangesNothing relies on.
    void setNode(int, bool) override { halvex::log_debug("TestCam: setNode is not implemented"); }
    halvex::mods::frame_data_map getData(std::uint64_t, int) override { return {}; }
    void flush() override {}
    std::string get_ID() const override { return "test"; }
    std::string get_DisplayName() const override { return "Test camera"; }
    std::string get_SensorInfo() const override { return ""; }
    std::string get_UserField() const override { return ""; }
    std::string get_Plugin() const override { return "test"; }
    bool get_IsBusy() const override { return false; }
    bool get_IsAvailable() const override { return true; }
    // Stored and replaced but not called anywhere in this class, since it makes no frames.
    void registerDataCallback(halvex::mods::frame_callback callback) override { callback_ = std::move(callback); }
    void unregisterDataCallback() override { callback_ = nullptr; }
    std::vector<TriggerMode> get_SupportedTriggerModes() const override
    {
        return {halvex::data::TriggerMode::Software};
    }
    TriggerMode get_TriggerMode() const override { return halvex::data::TriggerMode::Software; }
    // The mode passed in is dropped and get_TriggerMode() goes on answering Software. The same
    // holds for the other setters that only return noop_promise(): gain, pixel format and binning
    // keep their fixed answers.
    setter_result set_TriggerMode(TriggerMode) override { return noop_promise(); }
    bool get_Run() const override { return run_; }
    setter_result set_Run(bool run) override
    {
        // Stored before the result is made, so get_Run() shows the new value as soon as the setter
        // returns, whether or not the caller waits on the result.
        run_ = run;
        return noop_promise();
    }
    setter_result set_FPS(double fps) override
    {
        fps_ = fps;
        return noop_promise();
    }
    double get_FPS() const override { return fps_; }
    setter_result adjust_internalClock(int) override { return noop_promise(); }
    std::uint32_t get_bandwidth() const override { return 0; }
    setter_result set_IntegrationTime(double milliseconds) override
    {
        // Seen through two getters: get_IntegrationTime() and get_AcquisitionTime() both read this
        // member.
        integration_ms_ = milliseconds;
        return noop_promise();
    }
    double get_IntegrationTime() const override { return integration_ms_; }
    double get_IntegrationTimeFacts() const override { return 1.0; }
    setter_result set_IntegrationTimeFacts(double) override { return noop_promise(); }
    double get_Gain() const override { return 1.0; }
    setter_result set_Gain(double) override { return noop_promise(); }
    setter_result set_pixelFormat(const std::string&) override { return noop_promise(); }
    std::string get_pixelFormat() const override { return "Mono12"; }
    std::vector<std::string> get_availablePixelFormats() const override { return {"Mono12"}; }
    setter_result set_binning(bool) override { return noop_promise(); }
    // Answers id 0 and deviation 0 at once, without waiting for the deadline.
    std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point, time_point) const override
    {
        return {0, 0};
    }
    void dropOldBuffers(time_point) override {}
    std::uint64_t get_availableFramesCount() const override { return 0; }
    bool get_binning() const override { return false; }
    std::string get_channelName() const override { return "raw"; }

private:
    // The starting values differ from what SetNodeChangesNothing sets, so a fall back to them
    // would be noticed.
    bool run_ = false;
    double fps_ = 10.0;
    double integration_ms_ = 5.0;
    halvex::mods::frame_callback callback_;
};

std::shared_ptr<halvex::mods::IDevice> make_device()
{
    // Built with new because make_shared cannot take a deleter. The shared_ptr calls
    // static_release in place of a plain delete when its last owner goes.
    return std::shared_ptr<halvex::mods::IDevice>(new TestCam, &halvex::data::ForeignDelete::static_release);
}

// TestCam overrides none of the four queue methods, so the answers come from the interface itself:
// size 1 and 0 used, for the driver's queue and the hardware's alike.
TEST(DeviceInterface, QueueDefaultsReportOneSlotAndNothingUsed)
{
    const auto device = make_device();
    EXPECT_EQ(device->get_driver_queue_size(), 1u);
    EXPECT_EQ(device->get_hardware_queue_size(), 1u);
    EXPECT_EQ(device->get_driver_queue_used(), 0u);
    EXPECT_EQ(device->get_hardware_queue_used(), 0u);
    EXPECT_NE(std::dynamic_pointer_cast<halvex::mods::ICam>(device), nullptr);  // a camera is an ICam
}

TEST(DeviceInterface, SetNodeChangesNothing)
{
    const auto device = make_device();
    // get() waits for the setter's result, so both settings are in force before setNode() is
    // called.
    device->set_Run(true).get();
    device->set_FPS(25.0).get();
    // Two calls with different flags, one of them with a negative index; neither may throw or
    // alter the settings.
    device->setNode(3, false);
    device->setNode(-1, true);
    EXPECT_TRUE(device->get_Run());
    EXPECT_EQ(device->get_FPS(), 25.0);
    EXPECT_TRUE(device->get_IsAvailable());
}

struct CastRow {
    const char* name;
    std::uint64_t value;
    bool passes;
};

class SecureCast : public ::testing::TestWithParam<CastRow> {};

// The limit lies one lower than 32 bits would allow: 4294967294 passes, while 4294967295, the
// largest value of 32 bits, is refused. A passing value must come back unchanged.
TEST_P(SecureCast, PassesUpToTwoBelowTheLimitAndReportsTheCallersMessage)
{
    const auto message = halvex::to_wmsg("Trigger id of camera cam0 exceeds 32 bits.");
    if (GetParam().passes) {
        EXPECT_EQ(halvex::common::secure_cast_throwing(GetParam().value, message), GetParam().value);
        // Without this return a passing row would go on to the second call, get no exception there
        // and reach FAIL().
        return;
    }
    try {
        halvex::common::secure_cast_throwing(GetParam().value, message);
        FAIL() << "no exception";
    } catch (const halvex::common::exception_cast_error_underflow& error) {
        // The exception is of the underflow kind although the value is too large, and pretty()
        // puts the kind's own text before the caller's message.
        EXPECT_EQ(error.pretty(), "cast underflow exception: Trigger id of camera cam0 exceeds 32 bits.");
    }
}

// The two middle rows are neighbours on either side of the limit. In 2^40 the low 32 bits are all
// zero, so plain truncation would turn it into 0, which looks like a valid value; it has to be
// refused.
INSTANTIATE_TEST_SUITE_P(Values, SecureCast,
                         ::testing::Values(CastRow{"zero", 0, true}, CastRow{"largest_passing", 4294967294u, true},
                                           CastRow{"all_32_bits_set", 4294967295u, false},
                                           CastRow{"two_to_the_40", std::uint64_t{1} << 40, false}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace

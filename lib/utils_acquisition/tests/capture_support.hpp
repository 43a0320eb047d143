#pragma once
// Frames a test hands to scriptable devices, and what the capture tests read back from measurements.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/register.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/manual_clock.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/factory/module_registry.hpp>

#include "context_support.hpp"

namespace acquisition_test {

/// A manual clock in place while it lives, whose time moves by the sleeps of the code under test; build it before
/// the context.
struct advancing_clock {
    std::shared_ptr<halvex::common::ManualClock> clock = std::make_shared<halvex::common::ManualClock>(
        halvex::common::ManualClock::sleeping::advances);
    halvex::common::scoped_clock in_place{clock};
};

using measurement_ptr = std::shared_ptr<halvex::data::Measurement>;
using clock_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// Installs the calibration's preprocessor creator, once per process.
inline void register_preprocessing()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::acquisition::register_module(registry);
    });
}

/// The time on the clock a context built now would read.
inline clock_time clock_now()
{
    return halvex::common::Clock::current()->now();
}

/// A 4 x 2 frame of 16-bit `value` under `channel` and its camera record under `channel`_info, taken at `taken`.
inline halvex::mods::frame_data_map test_frame(const std::string& channel, std::uint16_t value,
                                               clock_time taken = clock_now(), double integration_time_ms = 10.0)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::Host;
    auto image = halvex::data::GenericData<std::uint16_t>::create(2, 4, 1, args);
    auto* out = static_cast<std::uint16_t*>(image->memory()->get_mutable());
    for (std::uint64_t i = 0; i < image->length(); ++i) {
        out[i] = value;
    }
    auto info = std::make_shared<halvex::data::CamDataInfo>();
    info->capture_time = taken;
    info->integration_time_ms = integration_time_ms;
    info->averaged_frames = 1;
    halvex::mods::frame_data_map frame;
    frame.emplace(channel, std::move(image));
    frame.emplace(channel + "_info", std::move(info));
    return frame;
}

/// Files a frame with the device of `control` and announces it through the primary callback, as a driver would.
inline void deliver(device_control& control, std::uint64_t trigger_id, std::uint16_t value,
                    double integration_time_ms = 10.0, clock_time taken = clock_now())
{
    control.add_frame(trigger_id, test_frame("raw_" + control.reported_id(), value, taken, integration_time_ms));
    control.announce(trigger_id, integration_time_ms);
}

/// The first element of the 16-bit item `name` of `measurement`; throws when there is none.
inline std::uint16_t first_value(const halvex::data::Measurement& measurement, const std::string& name)
{
    const auto& items = measurement.getData().at(name);
    const auto image = std::dynamic_pointer_cast<const halvex::data::GenericData<const std::uint16_t>>(items.front());
    if (!image) {
        throw std::runtime_error(name + " is no 16-bit image");
    }
    return static_cast<const std::uint16_t*>(image->memory()->get_const())[0];
}

/// The measurement of `future`, waited for generously.
inline measurement_ptr measurement_of(const std::shared_future<measurement_ptr>& future)
{
    if (future.wait_for(20s) != std::future_status::ready) {
        throw std::runtime_error("no measurement within 20 s");
    }
    return future.get();
}

/// Switches `context` to `mode` and waits for its script.
inline void switch_mode(halvex::acquisition::AcquisitionContext& context,
                        halvex::data::OperatingMode::OperatingMode mode)
{
    wait_answered(context.set_operation_mode(mode));
}

/// The text of the exception `future` holds; empty when it holds a value.
template <class Future>
std::string failure_of(const Future& future)
{
    try {
        future.get();
    } catch (const halvex::common::exception_base& failure) {
        return failure.pretty();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

}  // namespace acquisition_test

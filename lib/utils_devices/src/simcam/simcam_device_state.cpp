#include <halvex/mods/simcam/simcam_device_state.hpp>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>

#include "device_node_values.hpp"

namespace halvex::mods::simcam {

/// Simulated cameras constructed in this process; the count names each camera in its online line.
std::atomic<std::uint32_t> simcamcount{0};

namespace {
using common::pugixml::evaluate_attribute;
using common::pugixml::evaluate_id;
using common::pugixml::evaluate_id_optional;

// Every positive double: the limits a value has before the node narrows them.
common::clampy<double> positive(double value)
{
    common::clampy<double> number;
    number = value;
    return number;
}

}  // namespace

SimCamDeviceState::SimCamDeviceState(const pugi::xml_node& device) : clock(common::Clock::current())
{
    const pugi::xpath_node device_path(device);
    display_name = evaluate_attribute<std::string>(device.attribute("displayName"));
    mode = evaluate_id<std::string>(device_path, "mode");
    const pugi::xml_node settings = device.child("node");
    const pugi::xpath_node settings_path(settings);

    integration_times_t times;
    times.integration_time_factor = positive(
        std::strtod(settings.attribute("integrationTimeFact").as_string(), nullptr));
    times.integration_time_factor.set_limits(
        evaluate_id_optional<double>(settings_path, "integrationTimeFact_min").value_or(0.01),
        evaluate_id<int>(settings_path, "integrationTimeFact_max", 100));

    auto gain_value = positive(evaluate_attribute<double>(settings.attribute("gain")));
    narrow_limits(gain_value, evaluate_id_optional<double>(settings_path, "gain_min"),
                  evaluate_id_optional<double>(settings_path, "gain_max"));

    channel_name = settings.child("channel").attribute("id").as_string();
    clock_base = clock->now();

    const int size = evaluate_id<int>(device_path, "res_x", 1000);
    if (size <= 0) {
        throw common::exception_invalid_value(translate("SimCam image size must be positive."), 1);
    }
    image_rows = size;
    image_cols = size;

    auto frame_rate = positive(evaluate_id_optional<double>(device_path, "init_fps").value_or(1.0));
    narrow_limits(frame_rate, evaluate_id_optional<double>(settings_path, "fps_min"),
                  evaluate_id_optional<double>(settings_path, "fps_max"));

    times.integration_time = evaluate_id_optional<double>(device_path, "init_integrationTime").value_or(1.0);
    narrow_limits(times.effective_integration_time, evaluate_id_optional<double>(settings_path, "integrationTime_min"),
                  evaluate_id_optional<double>(settings_path, "integrationTime_max"));
    // From the start, so the first frames report the time they are taken with rather than the smallest double.
    times.recompute_effective();

    variables_scope_stopped_t scope;
    scope.pixel_format = evaluate_id<std::string>(device_path, "init_pixelFormat", "Mono8");
    scope.available_pixel_formats = split_list(
        evaluate_id<std::string>(device_path, "availpixelFormat", scope.pixel_format));
    scope.trigger_mode = data::TriggerMode::Software;

    // The settings start pending; the worker answers them on its first pass online.
    scope_stopped = std::move(scope);
    fps = frame_rate;
    integration = times;
    gain = gain_value;
    run = evaluate_id<bool>(device_path, "init_running", false);
    clock_adjust = 0;
    // `trigger_request` starts answered: a pending one would make a frame nobody asked for once the camera runs.

    const auto count = ++simcamcount;
    init_task = std::async(std::launch::async, [count, clock = clock, stop = init_stop.get_token()] {
        log_debug("SimCam start init thd (sleep 1s)");
        if (!clock->sleep_for(std::chrono::seconds(1), stop)) {  // a real camera's start-up
            return;                                              // the camera is being destroyed
        }
        log_debug("SimCam initialized (done, go 'online' now)");
        // A library writes to its log, never to the caller's standard output.
        log_info("Sim Cam online [" + std::to_string(count) + "]");
    });
}

SimCamDeviceState::~SimCamDeviceState()
{
    init_stop.request_stop();  // the future's destructor then waits for the task
}

bool SimCamDeviceState::online() const
{
    return init_task.valid() && init_task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace halvex::mods::simcam

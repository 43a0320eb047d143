#pragma once
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/clock.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>

namespace halvex::mods::simcam {

/// The settings and run-time values of one simulated camera, read from its calibration device node. The camera
/// keeps it in a `common::locked_type`: every access, by caller threads and by the camera's worker, holds that lock.
/// Values the worker applies are relayed: a setter stores them pending, the worker answers them.
struct HALVEX_EXPORT SimCamDeviceState {
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    /// What the camera reports about its format and trigger; copied whole by the operations that change one field.
    struct variables_scope_stopped_t {
        std::string pixel_format;
        std::vector<std::string> available_pixel_formats;
        data::TriggerMode::TriggerMode trigger_mode = data::TriggerMode::Software;
    };
    /// Integration times in ms; `effective_integration_time` (base times factor, clamped) goes into every frame.
    struct integration_times_t {
        common::clampy<double> integration_time;
        common::clampy<double> integration_time_factor;
        common::clampy<double> effective_integration_time;

        /// Base times factor, clamped into the limits of the effective time.
        void recompute_effective()
        {
            effective_integration_time = integration_time.value() * integration_time_factor.value();
        }
    };
    /// A software trigger request carries no value.
    struct trigger_request_t {};

    /// Reads the device node, takes the clock in place (`common::Clock::current()`) and starts the initialisation
    /// task, which brings the camera online a second later on that clock and logs "Sim Cam online [<n>]" at info.
    /// Throws exception_xml_error for a missing
    /// "displayName", "mode", "node" or "gain", exception_invalid_value for a pair of limits whose minimum is not
    /// below its maximum or an image size ("res_x") below 1.
    explicit SimCamDeviceState(const pugi::xml_node& device);
    /// Ends the start-up wait of an unfinished initialisation task and waits for the task.
    ~SimCamDeviceState();
    SimCamDeviceState(const SimCamDeviceState&) = delete;
    SimCamDeviceState& operator=(const SimCamDeviceState&) = delete;

    /// Whether the initialisation task has finished; never waits.
    bool online() const;

    std::string display_name;
    std::string mode;
    common::relayed<variables_scope_stopped_t> scope_stopped;
    common::relayed<common::clampy<double>> fps;
    common::relayed<integration_times_t> integration;
    common::relayed<common::clampy<double>> gain;
    common::relayed<bool> run;
    common::relayed<std::int32_t> clock_adjust;
    std::uint64_t frame_counter = 1;  ///< the id of the last frame; the first frame gets 2
    std::int32_t buffer_size = 10;
    time_point clock_base;
    std::string channel_name;
    common::relayed<trigger_request_t> trigger_request;
    std::int32_t image_rows = 0;
    std::int32_t image_cols = 0;
    std::shared_ptr<common::Clock> clock;  ///< the camera's time source; never changes
    std::stop_source init_stop;            ///< ends the start-up wait early; requested only by the destructor
    std::future<void> init_task;
    bool stop_requested = false;
};

}  // namespace halvex::mods::simcam

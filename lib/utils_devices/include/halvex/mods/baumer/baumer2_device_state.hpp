#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>

namespace halvex::mods::baumer {

namespace defaults {
inline const std::string pixel_format = "Mono8";
inline const std::string userField = "";
}  // namespace defaults

/// Everything the Baumer driver knows about one camera apart from the SDK objects: the settings of its calibration
/// device node, the values a caller changes at run time (relayed to the link's worker, which applies and answers
/// them) and the live values the link writes back. Shared by the device object and its link inside one
/// `common::locked_type`; every access holds that lock.
struct HALVEX_EXPORT Baumer2DeviceState {
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    /// Settings applied only while acquisition is stopped; relayed, applied and answered as one.
    struct variables_scope_stopped_t {
        std::string pixel_format;
        std::vector<std::string> available_pixel_formats;
        data::TriggerMode::TriggerMode trigger_mode = data::TriggerMode::Software;
        bool binning = false;
    };
    /// Integration times in ms; the camera gets `effective_integration_time`, the requested time times the factor
    /// within the camera's limits.
    struct integration_times_t {
        common::clampy<double> integration_time;
        common::clampy<double> integration_time_factor;
        common::clampy<double> effective_integration_time;
    };
    struct binning_t {
        std::uint32_t x = 1;
        std::uint32_t y = 1;
        bool average = false;  ///< binned pixels averaged instead of summed
    };
    enum timestamp_mode_t : std::int32_t {
        standard = 0,
        legacy_readout_start = 1,  ///< the camera stamps the start of the readout, after the exposure
    };

    /// Reads the device node. Throws exception_xml_error for a missing or unreadable "displayName", "model",
    /// "node" element, "flipX", "flipY", "gain", "sensor_type" or "deviceTimeFreq", exception_invalid_value for a
    /// pair of limits whose minimum is not below its maximum. Every relayed value starts pending.
    explicit Baumer2DeviceState(const pugi::xml_node& device);

    std::string display_name;
    std::string model;
    common::relayed<bool> flip_x;
    common::relayed<bool> flip_y;
    common::relayed<variables_scope_stopped_t> variables_scope_stopped;
    common::relayed<common::clampy<double>> fps;
    common::relayed<integration_times_t> integration_times;
    common::relayed<common::clampy<double>> gain;
    common::relayed<bool> running;
    double temperature = 0;
    std::uint32_t bandwidth = 0;
    double average_fps = 0;
    std::uint64_t hardware_queue_used = 0;
    common::relayed<int> clock_adjustment;
    std::uint64_t last_frame_id = 0;
    std::uint64_t frame_id_offset = 0;
    std::uint32_t driver_queue_size = 4096;
    time_point sync_host_time;
    std::uint64_t sync_device_timestamp = 0;
    std::uint64_t device_time_frequency = 0;  ///< device clock ticks per second
    bool allow_fragmentation = true;
    std::string channel_name;
    std::string sensor_type;
    std::optional<std::uint32_t> roi_offset_y;
    std::optional<std::uint32_t> roi_height;
    std::string user_field;
    std::optional<std::string> required_sensor_id;
    std::map<data::TriggerMode::TriggerMode, std::string> trigger_mode_names;
    std::optional<std::uint32_t> packet_delay;  ///< device ticks
    std::uint32_t software_trigger_count = 0;
    std::optional<std::uint32_t> transmission_delay;  ///< device ticks
    std::optional<std::string> trigger_out_source;
    std::optional<std::string> trigger_out_line;
    std::optional<std::string> trigger_in_source;
    std::optional<std::string> trigger_in_line;
    common::clampy<unsigned int> device_buffer_count;
    std::optional<std::string> stream_driver_model;
    std::optional<std::int64_t> forced_packet_size;
    timestamp_mode_t timestamp_mode = standard;
    std::uint64_t last_device_timestamp = 0;
    std::optional<binning_t> software_binning;
    binning_t hardware_binning;
};

namespace impl {
/// The legacy mode when the device property "TimeStampLegacyReadoutStart" is true.
HALVEX_EXPORT Baumer2DeviceState::timestamp_mode_t derive_timestamp_mode(const pugi::xml_node& device,
                                                                         const std::string& display_name);
}  // namespace impl

}  // namespace halvex::mods::baumer

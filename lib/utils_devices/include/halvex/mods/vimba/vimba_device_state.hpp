#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>

namespace halvex::mods::vimba {

namespace defaults {
inline const std::string pixel_format = "Mono8";
inline const std::string userField = "";
}  // namespace defaults

/// Everything the Allied Vision driver knows about one camera apart from the API objects: the settings of its
/// calibration device node, the values a caller changes at run time (relayed to the link's worker, which applies and
/// answers them) and the live values the link and the frame observer write back. Shared by the device object, its
/// link and the frame observer inside one `common::locked_type`; every access holds that lock.
struct HALVEX_EXPORT VimbaDeviceState {
    // The drivers share these shapes.
    using integration_times_t = baumer::Baumer2DeviceState::integration_times_t;
    using binning_t = baumer::Baumer2DeviceState::binning_t;

    /// Reads the device node. Throws exception_xml_error for a missing or unreadable "displayName", "model", "node"
    /// element, "flipX", "flipY", "color", "gain" or "sensor_type", exception_invalid_value for a pair of limits whose
    /// minimum is not below its maximum. Frame rate, integration times, gain, trigger mode, pixel format and running
    /// start pending; the software trigger request and the clock adjustment start answered.
    explicit VimbaDeviceState(const pugi::xml_node& device);

    std::string display_name;
    std::string model;
    std::optional<std::string> required_sensor_id;
    std::optional<std::string> serial_number_hint;
    double temperature = 0;
    common::relayed<common::clampy<double>> fps;
    common::relayed<integration_times_t> integration_times;
    common::relayed<common::clampy<double>> gain;
    common::relayed<data::TriggerMode::TriggerMode> trigger_mode;
    common::relayed<std::string> pixel_format;
    std::vector<std::string> available_pixel_formats;
    bool do_bayer_correction = false;
    common::relayed<bool> software_trigger_request;  ///< only its pending flag and answer carry meaning
    std::optional<std::string> trigger_out_source;
    std::optional<std::string> trigger_out_line;
    std::optional<std::string> trigger_in_activation;
    std::optional<std::string> trigger_in_line;
    bool allow_fragmentation = false;
    std::string channel_name;
    std::string sensor_type;
    std::string user_field;
    std::uint64_t last_frame_id = 0;
    std::uint64_t frame_id_offset = 0;
    std::uint64_t counting_offset = 1;  ///< added to every camera frame id
    std::uint32_t driver_queue_size = 64;
    common::relayed<bool> running;
    std::uint32_t bandwidth = 0;
    common::relayed<int> clock_adjustment;  ///< ms
    bool flip_x = false;
    bool flip_y = false;
    binning_t hardware_binning;
    std::optional<binning_t> software_binning;
    std::optional<std::uint32_t> device_throughput_limit;
    double balance_red_factor = 1.0;
    double balance_blue_factor = 1.0;
    bool color = false;
};

}  // namespace halvex::mods::vimba

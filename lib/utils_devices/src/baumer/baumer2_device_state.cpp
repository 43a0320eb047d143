/*
 * Fills the settings state of one camera from its XML device element. The constructor reads from
 * two places, the device element itself and its "node" child, and gives many properties a fallback
 * for files that leave them out. Values with limits get those limits before their final value is
 * assigned. Grouped settings are built in local structs and copied into the state near the end, so
 * a field set in a local after that copy would be lost. The initial trigger mode depends on an
 * earlier step, since its fallback comes from the mode names read just before it.
 */
#include <halvex/mods/baumer/baumer2_device_state.hpp>

#include <cstdlib>
#include <limits>

#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/factory/reference_ids.hpp>

#include "device_node_values.hpp"

namespace halvex::mods::baumer {
namespace {
using common::pugixml::evaluate_attribute;
using common::pugixml::evaluate_id;
using common::pugixml::evaluate_id_optional;
namespace reference_ids = halvex::factory::literals_factory_file::reference_ids;  // not halvex::mods::factory

}  // namespace

Baumer2DeviceState::Baumer2DeviceState(const pugi::xml_node& device)
{
    const pugi::xpath_node device_path(device);
    display_name = evaluate_attribute<std::string>(device.attribute("displayName"));
    // Until a sync overwrites it, the age of the last sync counts from construction, so
    // `synchronize_when_due` leaves a new state alone for its first ten seconds.
    sync_host_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    model = evaluate_id<std::string>(device_path, "model");
    const pugi::xml_node node = device.child("node");
    const pugi::xpath_node node_path(node);

    flip_x = evaluate_attribute<bool>(node.attribute("flipX"));
    flip_y = evaluate_attribute<bool>(node.attribute("flipY"));

    integration_times_t times;
    read_integration_time_factor(node, times.integration_time_factor);

    common::clampy<double> gain_value;
    gain_value = evaluate_attribute<double>(node.attribute("gain"));
    gain = gain_value;
    // Either bound may be absent from the file. The gain is stored once more afterwards, so the
    // state ends up with what `gain_value` holds after the narrowing.
    narrow_limits(gain_value, evaluate_id_optional<double>(node_path, "gain_min"),
                  evaluate_id_optional<double>(node_path, "gain_max"));
    gain = gain_value;

    channel_name = node.child("channel").attribute("id").as_string();
    roi_offset_y = evaluate_id_optional<unsigned int>(node_path, "ROIOffsetY");
    roi_height = evaluate_id_optional<unsigned int>(node_path, "ROIHeight");
    sensor_type = evaluate_id<std::string>(node_path, "sensor_type");
    user_field = evaluate_id<std::string>(node_path, "user_field", defaults::userField);
    required_sensor_id = evaluate_id_optional<std::string>(device_path, "requireSensorId");

    read_frame_rate(device_path, node_path, fps);

    const bool extended = evaluate_id<bool>(device_path, "extendedFunctionSet", false);
    // An explicit "allowFragmentation" wins; without one the answer is the opposite of
    // "extendedFunctionSet". A file with only extendedFunctionSet=true gives false, and a file
    // with neither gives true.
    allow_fragmentation = evaluate_id<bool>(device_path, "allowFragmentation", !extended);

    times.integration_time = evaluate_id<double>(device_path, "init_integrationTime", 1.0);
    // The limits go in before the product is assigned below, so that the assignment meets them.
    // With the fallback time of 1.0 and a factor of 2 the product is 2.0.
    narrow_limits(times.effective_integration_time, evaluate_id_optional<double>(node_path, "integrationTime_min"),
                  evaluate_id_optional<double>(node_path, "integrationTime_max"));
    // The time the camera will be given, so the state reads true before the first setter call.
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();

    variables_scope_stopped_t scope;
    scope.pixel_format = evaluate_id<std::string>(device_path, "init_pixelFormat", defaults::pixel_format);
    // Without a list of its own, the file offers just the initial format, so the list still has
    // that entry.
    scope.available_pixel_formats = split_list(
        evaluate_id<std::string>(device_path, "availpixelFormat", scope.pixel_format));
    variables_scope_stopped = scope;

    running = evaluate_id<bool>(device_path, "init_running", false);

    for (const auto& [name, mode] : data::TriggerMode::dict) {
        // The property key is the prefix plus the mode's name in `dict`. Modes without such a
        // property get no entry, so the map also tells which modes the file names.
        if (auto text = evaluate_id_optional<std::string>(device_path, "triggerMode_name_" + name)) {
            trigger_mode_names[mode] = *text;
        }
    }
    // `dict2` leads back from the mode to its name, because the lookup below starts from a name
    // again. A file that names no modes falls back to "Software".
    const std::string first_named = trigger_mode_names.empty()
                                        ? "Software"
                                        : data::TriggerMode::dict2.at(trigger_mode_names.begin()->first);
    const std::string initial_mode = evaluate_id<std::string>(device_path, "init_triggerMode", first_named);
    if (const auto found = data::TriggerMode::dict.find(initial_mode); found != data::TriggerMode::dict.end()) {
        scope.trigger_mode = found->second;
    } else {
        // An unknown name does not stop construction: it is logged, and `scope.trigger_mode` keeps
        // the value it had when `scope` was created.
        log_error(wformat(translate("Invalid factory file property value '{1}'.")) % to_wstr_replacing(initial_mode),
                  "vurex_libs");
    }

    // Stays empty when the setting is missing, which is worth a warning here; a missing
    // transmission delay below passes silently.
    packet_delay = setting_named_by<unsigned int>(device_path, reference_ids::packet_delay);
    if (!packet_delay) {
        log_warning(wformat(translate("Missing packed delay setting on device {1}. Check setting files. System "
                                      "performance propably distrubed.")) %
                        to_wstr_replacing(display_name),
                    "vurex_libs");
    }
    transmission_delay = setting_named_by<unsigned int>(device_path, reference_ids::transmission_delay);

    common::clampy<unsigned int> buffers_max;
    // The lower limit of 5 matches the fallback count of 5 used below, so that fallback fits the
    // range of a device that is not primary.
    buffers_max.set_limits(5, std::numeric_limits<unsigned int>::max());
    buffers_max = evaluate_id<unsigned int>(device_path, "deviceBuffers_max", 10);
    device_buffer_count.set_limits(1, std::numeric_limits<unsigned int>::max());
    // The range must be chosen before the count is assigned. A primary device gets 1 to 2, so the
    // fallback of 5 lies above its range; another device with the default maximum gets 1 to 10.
    if (evaluate_attribute<bool>(device.attribute("primary"), false)) {
        device_buffer_count.set_limits(1, 2);
    } else {
        device_buffer_count.set_limits(1, buffers_max.value());
    }
    device_buffer_count = setting_named_by<unsigned int>(device_path, reference_ids::device_buffer_count).value_or(5);

    trigger_out_source = evaluate_id_optional<std::string>(device_path, "TriggerOutSource");
    // An output line has meaning only with a source, so it is not even looked up without one. The
    // input pair below is read independently.
    if (trigger_out_source) {
        trigger_out_line = evaluate_id_optional<std::string>(device_path, "TriggerOutLine");
    }
    trigger_in_source = evaluate_id_optional<std::string>(device_path, "TriggerInSource");
    trigger_in_line = evaluate_id_optional<std::string>(device_path, "TriggerInLine");

    timestamp_mode = impl::derive_timestamp_mode(device, display_name);
    stream_driver_model = setting_named_by<std::string>(device_path, reference_ids::stream_driver_model);
    forced_packet_size = setting_named_by<long>(device_path, reference_ids::forced_packet_size);
    device_time_frequency = evaluate_id<unsigned long long>(device_path, "deviceTimeFreq");
    driver_queue_size = evaluate_id<unsigned int>(device_path, "maxBufHeld", 4096);
    integration_times = times;
    // Replaces the copy stored earlier, which was taken before the trigger mode was known.
    variables_scope_stopped = scope;

    clock_adjustment = 0;

    read_binning(device_path, display_name, software_binning, hardware_binning);
}

namespace impl {

Baumer2DeviceState::timestamp_mode_t derive_timestamp_mode(const pugi::xml_node& device,
                                                           const std::string& display_name)
{
    // A missing flag counts as false and so selects the standard mode.
    if (evaluate_id<bool>(pugi::xpath_node(device), "TimeStampLegacyReadoutStart", false)) {
        log_debug("activating legacy timestamp mode for device " + display_name);
        return Baumer2DeviceState::legacy_readout_start;
    }
    return Baumer2DeviceState::standard;
}

}  // namespace impl
}  // namespace halvex::mods::baumer

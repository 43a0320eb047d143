/*
 * Builds a device's initial settings from its XML description. Some values come from the device
 * element and others from its `node` child, with fallbacks for many of them. Order matters in
 * places: limits are narrowed before the final value is stored, and a trigger line is read only
 * once its source or activation is known. The link and the frame observer share the resulting
 * state through a locked wrapper.
 */
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include <cstdlib>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/factory/reference_ids.hpp>

#include "device_node_values.hpp"

namespace halvex::mods::vimba {
namespace {
using common::pugixml::evaluate_attribute;
using common::pugixml::evaluate_id;
using common::pugixml::evaluate_id_optional;
namespace reference_ids = halvex::factory::literals_factory_file::reference_ids;

/// Sets a relayed value whose change needs no work from the link: it stands answered.
template <class T>
void settle(common::relayed<T>& value, T initial)
{
    value = std::move(initial);
    value.answer(common::relayed_types::update_status::done);
}

}  // namespace

VimbaDeviceState::VimbaDeviceState(const pugi::xml_node& device)
{
    const pugi::xpath_node device_path(device);
    const pugi::xml_node node = device.child("node");
    const pugi::xpath_node node_path(node);

    display_name = evaluate_attribute<std::string>(device.attribute("displayName"));
    model = evaluate_id<std::string>(device_path, "model");
    required_sensor_id = evaluate_id_optional<std::string>(device_path, "requireSensorId");
    serial_number_hint = evaluate_id_optional<std::string>(device_path, "serialNumberHint");
    flip_x = evaluate_attribute<bool>(node.attribute("flipX"));
    flip_y = evaluate_attribute<bool>(node.attribute("flipY"));
    color = evaluate_attribute<bool>(node.attribute("color"));

    read_frame_rate(device_path, node_path, fps);

    integration_times_t times;
    read_integration_time_factor(node, times.integration_time_factor);
    times.integration_time = evaluate_id<double>(device_path, "init_integrationTime", 1.0);
    narrow_limits(times.effective_integration_time, evaluate_id_optional<double>(node_path, "integrationTime_min"),
                  evaluate_id_optional<double>(node_path, "integrationTime_max"));
    // The limits are already narrowed when the product is assigned. An integration time of 4.0
    // with a factor of 0.5 gives a product of 2.0.
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    integration_times = times;

    common::clampy<double> gain_value;
    gain_value = evaluate_attribute<double>(node.attribute("gain"));
    gain = gain_value;
    narrow_limits(gain_value, evaluate_id<double>(node_path, "gain_min", 0.0),
                  evaluate_id<double>(node_path, "gain_max", 50.0));
    // Narrowing changes the local only, so `gain` is assigned again to carry the limits, 0 to 50
    // where the node gives none.
    gain = gain_value;

    trigger_mode = data::TriggerMode::Software;
    settle(software_trigger_request, true);

    trigger_out_source = evaluate_id_optional<std::string>(device_path, "TriggerOutSource");
    // Without a source the line setting is not even read, so a lone TriggerOutLine has no effect;
    // the input line depends on the activation in the same way.
    if (trigger_out_source) {
        trigger_out_line = evaluate_id_optional<std::string>(device_path, "TriggerOutLine");
    }
    trigger_in_activation = evaluate_id_optional<std::string>(device_path, "triggerInActivation");
    if (trigger_in_activation) {
        trigger_in_line = evaluate_id_optional<std::string>(device_path, "TriggerInLine");
    }

    const auto format = evaluate_id<std::string>(device_path, "init_pixelFormat", defaults::pixel_format);
    pixel_format = format;
    // Falls back to the initial format, so without a list of its own the device still offers the
    // format it starts with.
    available_pixel_formats = split_list(evaluate_id<std::string>(device_path, "availpixelFormat", format));

    do_bayer_correction = evaluate_id<bool>(device_path, "doBayerCorrection", false);
    // The frame observer adds this to the camera's own frame id: with the default, camera frame 0
    // counts as 1.
    counting_offset = evaluate_id<unsigned int>(device_path, "countingOffset", 1);
    allow_fragmentation = evaluate_id<bool>(device_path, "allowFragmentation", false);
    // pugixml yields an empty string if the child or its attribute is absent.
    channel_name = node.child("channel").attribute("id").as_string();
    sensor_type = evaluate_id<std::string>(node_path, "sensor_type");
    user_field = evaluate_id<std::string>(node_path, "user_field", defaults::userField);
    driver_queue_size = evaluate_id<unsigned int>(device_path, "maxBufHeld", 64);
    running = false;
    bandwidth = 0;

    read_binning(device_path, display_name, software_binning, hardware_binning);

    device_throughput_limit = setting_named_by<unsigned int>(device_path, reference_ids::device_throughput_limit);
    balance_red_factor = evaluate_id<double>(device_path, "BalanceRedFactor", 1.0);
    balance_blue_factor = evaluate_id<double>(device_path, "BalanceBlueFactor", 1.0);
    // Matches the link's applied_clock_adjustment, which starts at 0 too, so there is nothing to
    // apply at first.
    settle(clock_adjustment, 0);
}

}  // namespace halvex::mods::vimba

#pragma once
// Helpers the drivers share for values of their calibration device nodes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/common/settings_file.hpp>

namespace halvex::mods {

/// Narrows a number's limits to the node's minimum and maximum, each where given, the minimum first. Throws as
/// `clampy::set_limits` does.
inline void narrow_limits(common::clampy<double>& number, std::optional<double> minimum, std::optional<double> maximum)
{
    if (minimum) {
        number.set_limits(*minimum, number.maximum());
    }
    if (maximum) {
        number.set_limits(number.minimum(), *maximum);
    }
}

/// The pieces of a ";"-separated list as they stand, empty ones between two separators included; an empty text
/// gives none and a trailing separator adds none.
inline std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, ';');) {
        pieces.push_back(piece);
    }
    return pieces;
}

/// The settings value that the device property `id` names, or nothing when the property is absent or empty, the
/// settings store lacks the key or its value does not read as T.
template <class T>
std::optional<T> setting_named_by(const pugi::xpath_node& device, const std::string& id)
{
    const auto key = common::pugixml::evaluate_id_optional<std::string>(device, id);
    if (!key || key->empty()) {
        return std::nullopt;
    }
    const auto property = common::settings_file::instance("").get_property(*key);
    return common::pugixml::evaluate_attribute_optional<T>(
        common::pugixml::property_node(property).get_value_attribute());
}

/// The frame rate of a device node: its "init_fps" (default 1), within the node's "fps_min" and "fps_max", each
/// where given. Throws as `narrow_limits` does.
inline void read_frame_rate(const pugi::xpath_node& device, const pugi::xpath_node& node,
                            common::relayed<common::clampy<double>>& fps)
{
    common::clampy<double> frame_rate;
    frame_rate = common::pugixml::evaluate_id<double>(device, "init_fps", 1.0);
    fps = frame_rate;
    narrow_limits(frame_rate, common::pugixml::evaluate_id_optional<double>(node, "fps_min"),
                  common::pugixml::evaluate_id_optional<double>(node, "fps_max"));
    fps = frame_rate;
}

/// The integration time factor of a device node: the text of its attribute "integrationTimeFact" read as a leading
/// number (a text without one reads as 0 and so ends at the minimum), within the node's "integrationTimeFact_min"
/// (default 0.01) and "integrationTimeFact_max" (default 100).
inline void read_integration_time_factor(const pugi::xml_node& node, common::clampy<double>& factor)
{
    const pugi::xpath_node node_path(node);
    factor = std::strtod(node.attribute("integrationTimeFact").as_string(), nullptr);
    factor.set_limits(common::pugixml::evaluate_id<double>(node_path, "integrationTimeFact_min", 0.01),
                      factor.maximum());
    factor.set_limits(factor.minimum(), static_cast<double>(common::pugixml::evaluate_id<int>(
                                            node_path, "integrationTimeFact_max", 100)));
}

/// Software binning ("xBinningSW", "yBinningSW", summed, only when a factor exceeds 1) and hardware binning
/// ("xBinningHW", "yBinningHW", never averaged) of a device node, with their debug lines.
template <class Binning>
void read_binning(const pugi::xpath_node& device, const std::string& display_name, std::optional<Binning>& software,
                  Binning& hardware)
{
    using common::pugixml::evaluate_id;
    const auto sw_x = evaluate_id<unsigned int>(device, "xBinningSW", 1);
    const auto sw_y = evaluate_id<unsigned int>(device, "yBinningSW", 1);
    if (sw_x > 1 || sw_y > 1) {
        software = Binning{sw_x, sw_y, true};
        log_debug(display_name + " sw binning: " + std::to_string(sw_x) + " / " + std::to_string(sw_y));
    }
    const auto hw_x = evaluate_id<unsigned int>(device, "xBinningHW", 1);
    const auto hw_y = evaluate_id<unsigned int>(device, "yBinningHW", 1);
    if (evaluate_id<bool>(device, "BinningHWAvg", false)) {
        log_debug("sensor mode remove. Using new default value");
    }
    hardware = Binning{hw_x, hw_y, false};
    log_debug(display_name + " hw binning: " + std::to_string(hw_x) + " / " + std::to_string(hw_y));
}

}  // namespace halvex::mods

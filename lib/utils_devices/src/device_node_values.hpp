#pragma once
// Helpers the drivers share for values of their calibration device nodes.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace halvex::mods

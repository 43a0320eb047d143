#pragma once
// Settings of the Baumer driver read by property id, with the default given where they are read.
#include <string>

#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>

namespace halvex::mods::baumer {

/// The settings property `key` as an int, or `fallback` when it is absent or not a number.
inline int settings_int(const std::string& key, int fallback)
{
    const auto property = common::settings_file::instance("").get_property(key);
    return common::pugixml::evaluate_attribute_optional<int>(
               common::pugixml::property_node(property).get_value_attribute())
        .value_or(fallback);
}

}  // namespace halvex::mods::baumer

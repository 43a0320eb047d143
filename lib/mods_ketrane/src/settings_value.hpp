#pragma once
#include <optional>
#include <string>

#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>

namespace halvex::mods::ketrane::detail {
/// The process settings' value of `key` as T; nothing when the key is absent or its value does not convert.
template <typename T>
std::optional<T> setting(const std::string& key)
{
    const auto node = common::settings_file::instance("").get_property(key);
    return common::pugixml::evaluate_attribute_optional<T>(node.node().attribute("value"));
}
}  // namespace halvex::mods::ketrane::detail

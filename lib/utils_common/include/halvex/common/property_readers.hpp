#pragma once
// Typed reads of XML attributes and of the "value" of property elements. The value texts convert by
// the rules of zzz_impl_string_to::string_to_optional. Instances exist for std::string, bool, int,
// unsigned int, unsigned short, long, unsigned long, unsigned long long, float, double and
// std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> (a "%Y-%m-%d" date).
// unsigned short accepts 0 to 65534: 65535 does not convert.
#include <chrono>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/xml_property.hpp>

namespace halvex::common::pugixml {
/// The attribute's text as T. Throws exception_xml_error ("xml error exception", after a debug line)
/// when the attribute is absent or its text does not convert. A present empty text is a valid string.
template <typename T>
HALVEX_EXPORT T evaluate_attribute(const pugi::xml_attribute& attribute);
/// The attribute's text as T, or `default_value` when it is absent or does not convert.
template <typename T>
HALVEX_EXPORT T evaluate_attribute(const pugi::xml_attribute& attribute, T default_value);
/// The attribute's text as T, or nothing when it is absent or does not convert.
template <typename T>
HALVEX_EXPORT std::optional<T> evaluate_attribute_optional(const pugi::xml_attribute& attribute);

/// The "value" attribute of a property node as T, or `default_value` when the node or the attribute
/// is absent or the text does not convert.
template <typename T>
HALVEX_EXPORT T evaluate_property(const property_node& node, T default_value);

/// The "value" of the child property of `node` with this id, as T. Throws exception_xml_error (after a
/// debug line) when the property or its value is absent or does not convert.
template <typename T>
HALVEX_EXPORT T evaluate_id(const pugi::xpath_node& node, const std::string& id);
/// The "value" of the child property with this id as T, or `default_value` (nothing logged) when the
/// property or its value is absent or does not convert.
template <typename T>
HALVEX_EXPORT T evaluate_id(const pugi::xpath_node& node, const std::string& id, T default_value);
/// The "value" of the child property with this id as T, or nothing.
template <typename T>
HALVEX_EXPORT std::optional<T> evaluate_id_optional(const pugi::xpath_node& node, const std::string& id);
}  // namespace halvex::common::pugixml

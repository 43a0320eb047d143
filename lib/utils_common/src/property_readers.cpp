/*
 * Reads typed values out of pugixml attributes, given directly, through a property node or by id
 * from an XPath node. Every reader goes through convert, which answers nullopt both for an absent
 * attribute and for text that does not convert. The readers differ in what they make of that:
 * throw, return a default, or hand on the empty optional. The templates are defined in this source
 * file, so the instantiations at the end decide which types callers can use.
 */
#include <halvex/common/property_readers.hpp>

#include <chrono>
#include <cstdint>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/xml_property.hpp>

namespace halvex::common::pugixml {
namespace {
template <typename T>
std::optional<T> convert(const pugi::xml_attribute& attribute)
{
    // An attribute present with the empty text is not absent: it converts like any other text.
    if (attribute.empty()) {
        return std::nullopt;
    }
    auto value = zzz_impl_string_to::string_to_optional<T>(attribute.value());
    if constexpr (std::is_same_v<T, unsigned short>) {
        // The calibration readers keep 65535 out of range: the largest value they accept is 65534.
        if (value == 65535) {
            return std::nullopt;
        }
    }
    // An empty optional compares unequal to 65535, so a failed conversion arrives here too and is
    // returned as it is.
    return value;
}

// Shared end of the throwing reader: an absent attribute and unconvertible text raise the same
// exception. Being noreturn, it lets the caller end without a return value.
[[noreturn]] void fail_empty_attribute()
{
    log_debug("halvex::pugixml::evaluate_attribute(..) received empty attribute");
    throw exception_xml_error(translate("xml error exception"), 1);
}

pugi::xml_attribute value_of(const pugi::xpath_node& node, const std::string& id)
{
    return property_node(node, id).get_value_attribute();
}
}  // namespace

template <typename T>
T evaluate_attribute(const pugi::xml_attribute& attribute)
{
    if (auto value = convert<T>(attribute)) {
        // Moves the content out of the optional, which spares a copy when T is a string.
        return *std::move(value);
    }
    fail_empty_attribute();
}

// The default replaces absent and unconvertible text alike. For unsigned short, text that converts
// to 65535 with a default of 8080 gives 8080.
template <typename T>
T evaluate_attribute(const pugi::xml_attribute& attribute, T default_value)
{
    return convert<T>(attribute).value_or(std::move(default_value));
}

template <typename T>
std::optional<T> evaluate_attribute_optional(const pugi::xml_attribute& attribute)
{
    return convert<T>(attribute);
}

template <typename T>
T evaluate_property(const property_node& node, T default_value)
{
    return convert<T>(node.get_value_attribute()).value_or(std::move(default_value));
}

template <typename T>
T evaluate_id(const pugi::xpath_node& node, const std::string& id)
{
    try {
        return evaluate_attribute<T>(value_of(node, id));
    } catch (const exception_parse_error& error) {
        log_debug("halvex::core::evaluate_id(..) failed for id==" + id + " with '" + error.pretty() + "'");
        throw exception_parse_error(translate("parse error exception"), 1);
    }
}

template <typename T>
T evaluate_id(const pugi::xpath_node& node, const std::string& id, T default_value)
{
    return convert<T>(value_of(node, id)).value_or(std::move(default_value));
}

template <typename T>
std::optional<T> evaluate_id_optional(const pugi::xpath_node& node, const std::string& id)
{
    return convert<T>(value_of(node, id));
}

// Lists the seven reader forms for one type. A reader added above needs its line here too, or
// callers in other files fail to link.
#define HALVEX_INSTANTIATE_PROPERTY_READERS(T)                                                                         \
    template HALVEX_EXPORT T evaluate_attribute<T>(const pugi::xml_attribute&);                                        \
    template HALVEX_EXPORT T evaluate_attribute<T>(const pugi::xml_attribute&, T);                                     \
    template HALVEX_EXPORT std::optional<T> evaluate_attribute_optional<T>(const pugi::xml_attribute&);                \
    template HALVEX_EXPORT T evaluate_property<T>(const property_node&, T);                                            \
    template HALVEX_EXPORT T evaluate_id<T>(const pugi::xpath_node&, const std::string&);                              \
    template HALVEX_EXPORT T evaluate_id<T>(const pugi::xpath_node&, const std::string&, T);                           \
    template HALVEX_EXPORT std::optional<T> evaluate_id_optional<T>(const pugi::xpath_node&, const std::string&);

// A new type needs its line here. unsigned long and unsigned long long are distinct types even
// where both have 64 bits, so both are listed.
HALVEX_INSTANTIATE_PROPERTY_READERS(std::string)
HALVEX_INSTANTIATE_PROPERTY_READERS(bool)
HALVEX_INSTANTIATE_PROPERTY_READERS(int)
HALVEX_INSTANTIATE_PROPERTY_READERS(unsigned int)
HALVEX_INSTANTIATE_PROPERTY_READERS(unsigned short)
HALVEX_INSTANTIATE_PROPERTY_READERS(long)
HALVEX_INSTANTIATE_PROPERTY_READERS(unsigned long)
HALVEX_INSTANTIATE_PROPERTY_READERS(unsigned long long)
HALVEX_INSTANTIATE_PROPERTY_READERS(float)
HALVEX_INSTANTIATE_PROPERTY_READERS(double)
HALVEX_INSTANTIATE_PROPERTY_READERS(time_point_ns)

#undef HALVEX_INSTANTIATE_PROPERTY_READERS
}  // namespace halvex::common::pugixml

/*
 * Checks sizes taken from calibration properties against an inclusive range and turns a violation
 * into an exception_corrupted_calibration that names the field, the value and what was allowed.
 * The evaluate_size overloads read a long and pass it through in_range, which also narrows it to
 * 32 bits; checked_calibration_size tests a 64-bit value the caller already has. The refuse
 * functions always throw, so the code after a call to them relies on a valid value.
 */
#include <halvex/common/calibration_sizes.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
namespace calibration_sizes_detail {
std::uint32_t in_range(const std::string& id, long value, std::uint64_t low, std::uint64_t high)
{
    // Capping the upper bound makes the final cast lossless: a high of 5000000000 becomes
    // 4294967295, and the error text shows the capped figure.
    high = std::min<std::uint64_t>(high, std::numeric_limits<std::uint32_t>::max());
    // The sign is tested before the casts, which would turn -1 into 18446744073709551615.
    if (value < 0 || static_cast<std::uint64_t>(value) < low || static_cast<std::uint64_t>(value) > high) {
        refuse_calibration_size(id, std::to_string(value), low, high);
    }
    return static_cast<std::uint32_t>(value);
}
}  // namespace calibration_sizes_detail

void refuse_calibration_size(const std::string& field, const std::string& value, std::uint64_t low, std::uint64_t high)
{
    throw exception_corrupted_calibration(translate_replacing("Calibration value '" + field + "' is " + value +
                                                              "; it must lie from " + std::to_string(low) + " to " +
                                                              std::to_string(high) + "."),
                                          1);
}

// For rules that are not a range; `expected` completes the sentence "it must be ...".
void refuse_calibration_value(const std::string& field, const std::string& value, const std::string& expected)
{
    throw exception_corrupted_calibration(
        translate_replacing("Calibration value '" + field + "' is " + value + "; it must be " + expected + "."), 1);
}

std::uint64_t checked_calibration_size(const std::string& field, std::uint64_t value, std::uint64_t low,
                                       std::uint64_t high)
{
    if (value < low || value > high) {
        refuse_calibration_size(field, std::to_string(value), low, high);
    }
    return value;
}

namespace pugixml {
std::uint32_t evaluate_size(const pugi::xpath_node& node, const std::string& id, std::uint64_t low, std::uint64_t high)
{
    return calibration_sizes_detail::in_range(id, evaluate_id<long>(node, id), low, high);
}

std::uint32_t evaluate_size(const pugi::xpath_node& node, const std::string& id, std::uint64_t low, std::uint64_t high,
                            std::uint32_t default_value)
{
    const std::optional<long> value = evaluate_id_optional<long>(node, id);
    // The default is returned without a range check, so it may lie outside low to high; a value
    // that was read and is out of range throws instead of falling back to it.
    return value ? calibration_sizes_detail::in_range(id, *value, low, high) : default_value;
}
}  // namespace pugixml
}  // namespace halvex::common
